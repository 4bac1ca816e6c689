// The narrow-path calls of platform/system/FileSystem.h: the one
// implementation behind both the narrow and the wide forms.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/DescriptorCopy.h"
#include "platform/system/FileSystem.h"
#include "platform/system/HeldFolder.h"
#include "platform/system/UniqueFd.h"
#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"

namespace platform {

// Ties the header's constant to the system's limit, so buffers sized by it fit any path the system
// returns.
static_assert(kMaxPathBytes == PATH_MAX, "the longest path is the system's");

// Every failure is recorded as the last error: kErrorInvalidName for an empty path, otherwise the
// one mapped from errno. *pnSize is zeroed first, so a failure leaves 0.
EntryKind KindOf(const std::string& sPath, bool bFollowLink, std::uint64_t* pnSize) {
  if (pnSize) *pnSize = 0;
  struct stat st;
  if (sPath.empty() || (bFollowLink ? stat(sPath.c_str(), &st) : lstat(sPath.c_str(), &st)) != 0) {
    if (sPath.empty())
      SetLastError(kErrorInvalidName);
    else
      SetLastErrorFromErrno();
    return EntryKind::kNone;
  }
  if (pnSize) *pnSize = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

bool OpensForReading(const std::string& sPath) {
  // O_NONBLOCK keeps a named pipe with no writer from holding the caller; UniqueFd closes the
  // descriptor on every return.
  const UniqueFd fd(open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return FailFromErrno();
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return FailFromErrno();
  // A folder opens for reading too, but is answered with kErrorAccessDenied.
  return !S_ISDIR(st.st_mode) || FailWith(kErrorAccessDenied);
}

bool ListFolder(const std::string& sPath, std::vector<std::string>& names) {
  HeldFolder folder;
  return folder.Open(sPath, true) && folder.List(names);
}

bool CreateFolder(const std::string& sPath, unsigned nMode) {
  return CreateFolderModeAt(AT_FDCWD, sPath.c_str(), nMode);
}

bool CreateFolderOrUseExisting(const std::string& sPath) {
  if (CreateFolder(sPath)) return true;
  // Only an already-exists error goes on to the check; any other keeps the error CreateFolder
  // recorded.
  if (GetLastError() != kErrorAlreadyExists) return false;
  // Links are not followed, so a link to a folder is refused with kErrorAlreadyExists.
  return KindOf(sPath, false) == EntryKind::kFolder || FailWith(kErrorAlreadyExists);
}

bool RemoveFolder(const std::string& sPath) { return RemoveFolderAt(AT_FDCWD, sPath.c_str()); }

bool CreateEmptyFile(const std::string& sPath) {
  UniqueFd fd(open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return FailFromErrno();
  // fchmod sets 0644 whatever the umask, and Close's result counts, so an error that first shows
  // on closing fails the call.
  return (fchmod(fd.Get(), 0644) == 0 && fd.Close()) || FailFromErrno();
}

bool CreateUniqueFile(const std::string& sPathPrefix, std::string& sPath) {
  std::string sTemplate = sPathPrefix + "XXXXXX";
  // mkstemp fills the six X's in place; UniqueFd closes the file on return, leaving only its path.
  UniqueFd fd(mkstemp(&sTemplate[0]));
  if (!fd) return FailFromErrno();
  sPath = sTemplate;
  return true;
}

bool RemoveFile(const std::string& sPath) {
  struct stat st;
  if (lstat(sPath.c_str(), &st) != 0) return FailFromErrno();
  // lstat first, so a folder gets kErrorAccessDenied and a link is removed itself rather than its
  // target.
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  return unlink(sPath.c_str()) == 0 || FailFromErrno();
}

bool TouchLastWrite(const std::string& sPath) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  return utimensat(AT_FDCWD, sPath.c_str(), times, 0) == 0 || FailFromErrno();
}

bool CurrentFolder(std::string& sPath) {
  char szBuffer[kMaxPathBytes];
  if (!getcwd(szBuffer, sizeof(szBuffer))) return FailFromErrno();
  sPath = szBuffer;
  return true;
}

bool RenameNoReplace(const std::string& sFrom, const std::string& sTo) {
  return renameat2(AT_FDCWD, sFrom.c_str(), AT_FDCWD, sTo.c_str(), RENAME_NOREPLACE) == 0 || FailFromErrno();
}

bool CopyFile(const std::string& sSource, const std::string& sTarget, bool bFailIfExists) {
  const UniqueFd in(open(sSource.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return FailFromErrno();
  struct stat st;
  if (fstat(in.Get(), &st) != 0) return FailFromErrno();
  // A folder gives kErrorAccessDenied, any other non-regular source kErrorBadFileType.
  if (!S_ISREG(st.st_mode)) return FailWith(S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorBadFileType);
  // Emptied only once known to be another file: the same file under a
  // second name would otherwise lose its content.
  const int nFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (bFailIfExists ? O_EXCL : 0);
  // A new target stays owner-only while being written; the source's permission bits are applied
  // only after every byte is in.
  UniqueFd out(open(sTarget.c_str(), nFlags, 0600));
  // EEXIST arises only through O_EXCL with bFailIfExists, and is reported as kErrorFileExists.
  if (!out) return errno == EEXIST ? FailWith(kErrorFileExists) : FailFromErrno();
  struct stat target;
  if (fstat(out.Get(), &target) != 0) return FailFromErrno();
  // Same device and inode means one file under two names, and truncating would empty the source.
  if (!S_ISREG(target.st_mode) || (target.st_dev == st.st_dev && target.st_ino == st.st_ino))
    return FailWith(kErrorAccessDenied);
  bool bDone = ftruncate(out.Get(), 0) == 0 && CopyDescriptorBytes(in.Get(), out.Get()) &&
               fchmod(out.Get(), st.st_mode & 0777) == 0 && out.Close();
  if (bDone) return true;
  // The error is captured before unlink can change errno, so the caller sees why the copy failed.
  SetLastErrorFromErrno();
  const std::uint32_t nError = GetLastError();
  unlink(sTarget.c_str());  // no half-copied file stays
  return FailWith(nError);
}

bool CopySymbolicLink(const std::string& sSource, const std::string& sTarget, bool bFailIfExists) {
  std::vector<char> buffer(kMaxPathBytes);
  const ssize_t nLength = readlink(sSource.c_str(), buffer.data(), buffer.size());
  if (nLength < 0) return FailFromErrno();
  // readlink neither ends the text with a NUL nor reports a cut, so a result filling the whole
  // buffer may be cut and is refused.
  if (static_cast<std::size_t>(nLength) >= buffer.size()) return FailWith(kErrorFilenameExcedRange);
  const std::string sLinkText(buffer.data(), static_cast<std::size_t>(nLength));
  // Creation is tried first; only an existing name leads on to replacing it.
  if (symlink(sLinkText.c_str(), sTarget.c_str()) == 0) return true;
  if (errno != EEXIST) return FailFromErrno();
  if (bFailIfExists) return FailWith(kErrorFileExists);
  struct stat st;
  if (lstat(sTarget.c_str(), &st) != 0) return FailFromErrno();
  // A folder in the way is never removed.
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  return (unlink(sTarget.c_str()) == 0 && symlink(sLinkText.c_str(), sTarget.c_str()) == 0) || FailFromErrno();
}

bool ResolveExistingPath(const std::string& sPath, std::string& sResolved) {
  char* pResolved = realpath(sPath.c_str(), nullptr);
  if (!pResolved) return FailFromErrno();
  sResolved = pResolved;
  std::free(pResolved);
  return true;
}

bool MatchesPattern(const std::string& sPattern, const std::string& sName) {
  return fnmatch(sPattern.c_str(), sName.c_str(), 0) == 0;
}

}  // namespace platform
