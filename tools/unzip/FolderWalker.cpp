/*
 * Keeps the path open now as a stack of levels (name, device, inode, list number) with a
 * descriptor on the deepest one. Open turns a path into wanted components, and Walk climbs to the
 * longest prefix shared with the held path, then descends the rest. Up checks each parent reached
 * by ".." against the device and inode recorded on the way down. Down opens, or lists and creates,
 * each folder and records it. Any failure drops the whole stack, so the next call starts again
 * from the root.
 */
#include "FolderWalker.h"

#include "CreatedList.h"
#include "EntryRules.h"
#include "UnzipTexts.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace unzip {

// Folders are made when this walker lists, or when no list is kept at all; a worker's walker under
// a kept list only opens them.
FolderWalker::FolderWalker(int nRootFd, bool bLists)
    : m_nRootFd(nRootFd), m_bLists(bLists), m_bMakes(bLists || !created::Keeping()) {}

int FolderWalker::Open(const std::string& sPath, std::string& sError) {
  m_vWanted.clear();
  // Splits on '/': "a/b" gives "a" and "b"; an empty path gives no components, and Walk then
  // returns the root descriptor.
  for (std::size_t nStart = 0; nStart < sPath.size();) {
    std::size_t nEnd = sPath.find('/', nStart);
    if (nEnd == std::string::npos) {
      nEnd = sPath.size();
    }
    m_vWanted.emplace_back(sPath.data() + nStart, nEnd - nStart);
    nStart = nEnd + 1;
  }
  return Walk(sError);
}

int FolderWalker::Open(const std::vector<std::string>& vParts, std::size_t nCount, std::string& sError) {
  m_vWanted.assign(vParts.begin(), vParts.begin() + static_cast<std::ptrdiff_t>(nCount));
  return Walk(sError);
}

int FolderWalker::Walk(std::string& sError) {
  std::size_t nCommon = 0;
  // Held a/b/c and wanted a/b/d give nCommon 2: one step up, then one step down.
  while (nCommon < m_vLevels.size() && nCommon < m_vWanted.size() && m_vLevels[nCommon].sName == m_vWanted[nCommon]) {
    ++nCommon;
  }
  // With nothing shared, the walk restarts from the root rather than climbing every level.
  if (!m_fd || nCommon == 0) {
    Drop();
  }
  while (m_vLevels.size() > nCommon) {
    if (!Up(sError)) {
      Drop();
      return -1;
    }
  }
  while (m_vLevels.size() < m_vWanted.size()) {
    if (!Down(m_vWanted[m_vLevels.size()], sError)) {
      Drop();
      return -1;
    }
  }
  return m_fd ? m_fd.Get() : m_nRootFd;
}

bool FolderWalker::Up(std::string& sError) {
  m_vLevels.pop_back();
  if (m_vLevels.empty()) {
    m_fd.Reset();
    return true;
  }
  // m_fd takes the parent even when the check fails; Walk then drops the whole stack.
  platform::UniqueFd parent(openat(m_fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  const bool bSame = parent && fstat(parent.Get(), &info) == 0 && info.st_dev == m_vLevels.back().nDevice &&
                     info.st_ino == m_vLevels.back().nInode;
  m_fd = std::move(parent);
  if (!bSame) {
    sError = Describe(kMsgLinkInTarget, ShownPath());
    return false;
  }
  return true;
}

bool FolderWalker::Down(std::string_view sName, std::string& sError) {
  const std::string sPart(sName);
  const int nParent = m_fd ? m_fd.Get() : m_nRootFd;
  const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Read before this step, while ListNumber still gives the parent's number.
  const std::uint64_t nParentNumber = ListNumber();
  std::uint64_t nNumber = 0;
  bool bCreated = false;
  bool bEntered = false;
  platform::UniqueFd folder(openat(nParent, sPart.c_str(), nFlags));
  // Only a missing name is created; any other failure falls through to the check below and is
  // reported there.
  if (!folder && errno == ENOENT && m_bMakes) {
    // Listed before it is made: a tool killed right after leaves no
    // folder the caller does not know of.
    if (m_bLists && !created::Folder(nParentNumber, sPart, true, nNumber)) {
      sError = Describe(kMsgCreatedList, ErrnoText(ShownPath(sPart)));
      return false;
    }
    bCreated = mkdirat(nParent, sPart.c_str(), kFolderMode) == 0;
    if (!bCreated && errno != EEXIST) {
      sError = Describe(kMsgCreateFolder, ErrnoText(ShownPath(sPart)));
      return false;
    }
    // EEXIST means the name appeared between the open and mkdirat, so the list is told the folder
    // was not made here.
    if (!bCreated && m_bLists) {
      created::FolderTaken(nNumber);
    }
    folder.Reset(openat(nParent, sPart.c_str(), nFlags));
  } else if (folder && m_bLists) {
    created::Folder(nParentNumber, sPart, false, nNumber);
    bEntered = true;
  }
  struct stat info;
  if (!folder || fstat(folder.Get(), &info) != 0) {
    // O_NOFOLLOW with O_DIRECTORY fails with ELOOP or ENOTDIR when the name is a link or not a
    // folder.
    sError = errno == ELOOP || errno == ENOTDIR ? Describe(kMsgLinkInTarget, ShownPath(sPart))
                                                : Describe(kMsgCreateFolder, ErrnoText(ShownPath(sPart)));
    return false;
  }
  // A folder that was there gets its times back when the extraction is
  // taken back; one made here is removed only while its name still holds
  // this very folder.
  if (m_bLists && bEntered) {
    created::FolderTimes(nNumber, info);
  } else if (m_bLists && bCreated) {
    created::FolderMade(nNumber, info);
  }
  // The mode is set exactly: under a umask of 000 a folder must not
  // become one that everybody can write.
  if (bCreated && fchmod(folder.Get(), kFolderMode) != 0) {
    sError = Describe(kMsgCreateFolder, ErrnoText(ShownPath(sPart)));
    return false;
  }
  m_fd = std::move(folder);
  m_vLevels.push_back(Level{sPart, info.st_dev, info.st_ino, nNumber});
  return true;
}

// Levels "a" and "b" with sLast "c" give "a/b/c".
std::string FolderWalker::ShownPath(const std::string& sLast) const {
  std::string sShown;
  for (const Level& level : m_vLevels) {
    sShown += (sShown.empty() ? "" : "/") + level.sName;
  }
  return sLast.empty() ? sShown : sShown + (sShown.empty() ? "" : "/") + sLast;
}

void FolderWalker::Drop() {
  m_fd.Reset();
  m_vLevels.clear();
}

}  // namespace unzip
