// Replacing a name that is taken: the file that has it goes, or, with a list
// of changes, is renamed aside under a name of the tool's own, never over
// another name, so that the caller can put it back. The new file is then
// linked in its place; a name made again meanwhile is cleared again, never
// written through. A folder of that name is never moved.
#include "FileWriter.h"

#include "CreatedList.h"
#include "platform/system/CreatedListRecords.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace unzip {

// With a list for the caller, the file that has the name sLeaf is not
// removed but renamed aside in its folder, never over another name, and
// listed first, so that the caller can put it back when the extraction must
// be taken back (or remove it when not). True when the name is free now.
bool FileWriter::MoveAside(const Place& place, const std::string& sLeaf) {
  struct stat st {};
  if (fstatat(place.nFolderFd, sLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  for (;;) {
    const std::string sKept = FreshName(platform::listrecord::kKeptPrefix);
    if (!m_records.Kept(place.nFolder, st, sKept, sLeaf)) {
      return false;
    }
    int nResult = renameat2(place.nFolderFd, sLeaf.c_str(), place.nFolderFd, sKept.c_str(), RENAME_NOREPLACE);
    // A file system without the flag: a second link, then the name
    // goes; linkat never replaces either.
    if (nResult != 0 && errno == EINVAL) {
      nResult = linkat(place.nFolderFd, sLeaf.c_str(), place.nFolderFd, sKept.c_str(), 0);
      if (nResult == 0 && unlinkat(place.nFolderFd, sLeaf.c_str(), 0) != 0 && errno != ENOENT) {
        unlinkat(place.nFolderFd, sKept.c_str(), 0);
        return false;
      }
    }
    if (nResult == 0 || errno == ENOENT) {
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
}

// The file that has the name sLeaf goes (or is kept aside, see MoveAside),
// and, with a list, the inode of nFd is recorded as about to take the name;
// true when the name is free now.
bool FileWriter::ClearName(const Place& place, int nFd, const std::string& sLeaf) {
  if (!m_bKeepReplaced) {
    return unlinkat(place.nFolderFd, sLeaf.c_str(), 0) == 0 || errno == ENOENT;
  }
  struct stat info;
  return MoveAside(place, sLeaf) && fstat(nFd, &info) == 0 && m_records.Naming(place.nFolder, info, sLeaf);
}

// Gives the unnamed file nFd the name sLeaf, in place of the file that has
// it. No call puts a file over an existing name without a second name for
// it, and a second name is what a kill could leave behind; so the old file
// goes first (or aside) and the new one is linked in its place: a kill
// between the two leaves the name missing, as if the entry had not been
// reached, never a stray file. A name made again meanwhile is cleared again,
// never written through.
bool FileWriter::LinkInPlace(int nFd, const Place& place, const std::string& sLeaf) {
  constexpr int kTries = 100;
  const std::string sSelf = "/proc/self/fd/" + std::to_string(nFd);
  for (int nTry = 0; nTry < kTries; ++nTry) {
    if (!ClearName(place, nFd, sLeaf)) {
      return false;
    }
    if (linkat(AT_FDCWD, sSelf.c_str(), place.nFolderFd, sLeaf.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    // Without /proc the descriptor is linked itself, which the kernel
    // grants to a process that may read any file.
    if (errno == ENOENT && linkat(nFd, "", place.nFolderFd, sLeaf.c_str(), AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

}  // namespace unzip
