/*
 * Carries out the narrow file and folder calls directly on POSIX system calls, reporting failure
 * only through the return value (false, kNone or a ChildCopy answer) and never as a last error.
 * Path-based calls act on the path as given. OpenFolder instead holds a folder descriptor, so a
 * tree walk examines, creates, copies and removes children relative to it without following links,
 * and CopyChildFileAs reaches that descriptor as a friend. A copy between held folders runs under
 * a byte budget and a deadline read from SteadyMilliseconds, and it removes its target whenever
 * the result is anything but kCopied.
 */
#include "platform/system/NarrowFiles.h"

#include "platform/system/DescriptorCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/FileSystem.h"
#include "platform/system/FolderTrust.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace narrow {

// Ties the header's constant to the system's limit, so a system with another PATH_MAX fails to
// build rather than sizing buffers wrong.
static_assert(kMaxPathBytes == PATH_MAX, "the longest path is the system's");

namespace {

// kLink can come only from lstat or fstatat with AT_SYMLINK_NOFOLLOW, because a followed stat
// never reports a link.
EntryKind KindOfMode(mode_t nMode) {
  if (S_ISREG(nMode)) return EntryKind::kFile;
  if (S_ISDIR(nMode)) return EntryKind::kFolder;
  if (S_ISLNK(nMode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Lists the folder open as nFolder, which stays open.
bool ListAt(int nFolder, std::vector<std::string>& names) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is listed and the caller's
  // nFolder stays open.
  int nOwn = dup(nFolder);
  if (nOwn < 0) return false;
  DIR* pDir = fdopendir(nOwn);
  if (!pDir) {
    close(nOwn);
    return false;
  }
  // The duplicate shares nFolder's file offset, so an earlier listing would leave this one
  // starting at the end; rewinding makes every listing whole.
  rewinddir(pDir);
  bool bDone = true;
  for (;;) {
    // readdir returns null both at the end and on error, and sets errno only on error, so errno is
    // cleared before each call to tell the two apart.
    errno = 0;
    struct dirent* pEntry = readdir(pDir);
    if (!pEntry) {
      bDone = errno == 0;  // an error, not the end of the list
      break;
    }
    if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
    names.push_back(pEntry->d_name);
  }
  closedir(pDir);
  return bDone;
}


}  // namespace

bool QueryEntry(const std::string& sPath, bool bFollowLink, EntryInfo& info) {
  // Reset first, so a failure leaves kind kNone and size 0, which KindOf relies on when it ignores
  // the result.
  info = EntryInfo();
  if (sPath.empty()) return false;
  struct stat st;
  if ((bFollowLink ? stat(sPath.c_str(), &st) : lstat(sPath.c_str(), &st)) != 0) return false;
  info.nKind = KindOfMode(st.st_mode);
  info.nSize = static_cast<std::uint64_t>(st.st_size);
  return true;
}

EntryKind KindOf(const std::string& sPath, bool bFollowLink) {
  EntryInfo info;
  QueryEntry(sPath, bFollowLink, info);
  return info.nKind;
}

bool OpensForReading(const std::string& sPath) {
  // O_NONBLOCK makes opening a named pipe with no writer return at once; the descriptor is only
  // examined, never read.
  int fd = open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A folder also opens read-only, so the kind is checked on the open descriptor, the very object
  // that was opened.
  bool bFile = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return bFile;
}

bool ListFolder(const std::string& sPath, std::vector<std::string>& names) {
  int fd = open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool bDone = ListAt(fd, names);
  close(fd);
  return bDone;
}

bool CreateFolder(const std::string& sPath) { return mkdir(sPath.c_str(), 0777) == 0; }

bool CreateFolderOrUseExisting(const std::string& sPath) {
  // errno is read before lstat can change it; lstat rather than stat means a link to a folder is
  // refused.
  if (mkdir(sPath.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && lstat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveEmptyFolder(const std::string& sPath) { return rmdir(sPath.c_str()) == 0; }

bool CreateNewFile(const std::string& sPath) {
  // O_EXCL with O_NOFOLLOW fails on any existing name, a dangling link included, instead of
  // writing through it.
  int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The open's mode is reduced by the umask; fchmod then sets exactly 0644.
  const bool bDone = fchmod(fd, 0644) == 0;
  close(fd);
  return bDone;
}

bool CreateUniqueFile(const std::string& sPathPrefix, std::string& sPath) {
  std::string sTemplate = sPathPrefix + "XXXXXX";
  // mkstemp replaces the six X's in place, so the string's own buffer is passed; the file is
  // closed at once and only its path kept.
  int fd = mkstemp(&sTemplate[0]);
  if (fd < 0) return false;
  close(fd);
  sPath = sTemplate;
  return true;
}

bool RemoveFile(const std::string& sPath) { return unlink(sPath.c_str()) == 0; }

bool TouchLastWrite(const std::string& sPath) {
  struct timespec times[2];
  // UTIME_OMIT keeps the access time and UTIME_NOW sets the modification time; tv_sec is ignored
  // for both.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  return utimensat(AT_FDCWD, sPath.c_str(), times, 0) == 0;
}

bool RenameNoReplace(const std::string& sFrom, const std::string& sTo) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, so nothing can appear at
  // sTo in between.
  return renameat2(AT_FDCWD, sFrom.c_str(), AT_FDCWD, sTo.c_str(), RENAME_NOREPLACE) == 0;
}

bool CopyFileBytes(const std::string& sSource, const std::string& sTarget, bool bFailIfExists) {
  int nIn = open(sSource.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (nIn < 0) return false;
  struct stat st;
  if (fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nIn);
    return false;
  }
  // Emptied only once known to be another file: the same file under a
  // second name would otherwise lose its content.
  int nFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (bFailIfExists ? O_EXCL : 0);
  // Without O_TRUNC the target keeps its bytes until it is known to be another regular file; the
  // source's permission bits (less the umask) apply only when the file is created.
  int nOut = open(sTarget.c_str(), nFlags, st.st_mode & 0777);
  if (nOut < 0) {
    close(nIn);
    return false;
  }
  struct stat stTarget;
  if (fstat(nOut, &stTarget) != 0 || !S_ISREG(stTarget.st_mode) ||
      (stTarget.st_dev == st.st_dev && stTarget.st_ino == st.st_ino)) {
    close(nOut);
    close(nIn);
    return false;
  }
  bool bDone = ftruncate(nOut, 0) == 0 && CopyDescriptorBytes(nIn, nOut);
  // close's result counts too, since a write error may first show there.
  bDone = close(nOut) == 0 && bDone;
  close(nIn);
  if (!bDone) unlink(sTarget.c_str());  // no half-copied file stays
  return bDone;
}

bool CopyLink(const std::string& sSource, const std::string& sTarget) {
  char buffer[PATH_MAX];
  // readlink does not end the text with a NUL, so one byte is kept free for it.
  ssize_t n = readlink(sSource.c_str(), buffer, sizeof(buffer) - 1);
  if (n < 0) return false;
  buffer[n] = '\0';
  // The result is ignored: a missing target is fine, and anything still in the way makes symlink
  // fail.
  unlink(sTarget.c_str());
  return symlink(buffer, sTarget.c_str()) == 0;
}

bool ResolveExistingPath(const std::string& sPath, std::string& sResolved) {
  char* pResolved = realpath(sPath.c_str(), nullptr);
  if (!pResolved) return false;
  sResolved = pResolved;
  std::free(pResolved);
  return true;
}

bool MatchesPattern(const std::string& sPattern, const std::string& sName) {
  return fnmatch(sPattern.c_str(), sName.c_str(), 0) == 0;
}

// OpenFolder

OpenFolder::~OpenFolder() { Close(); }

bool OpenFolder::Open(const std::string& sPath) {
  // The new descriptor is taken before the old one is closed, as in OpenChild; on failure the
  // object holds nothing.
  int nFolder = open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Close();
  m_nFolder = nFolder;
  return m_nFolder >= 0;
}

bool OpenFolder::OpenChild(const OpenFolder& parent, const std::string& sName) {
  // Opening before Close lets parent be this same object, since its descriptor is still open for
  // the lookup.
  int nFolder = openat(parent.m_nFolder, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Close();
  m_nFolder = nFolder;
  return m_nFolder >= 0;
}

bool OpenFolder::OpenWalking(const std::string& sPath, bool bCreate) {
  Close();
  if (sPath.empty() || sPath[0] != '/') return false;
  // Only the root is opened plainly; every later component goes through openat with O_NOFOLLOW, so
  // no link anywhere on the path is followed, not just the last.
  int nFolder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t nPos = 1;
  while (nFolder >= 0 && nPos < sPath.size()) {
    std::size_t nEnd = sPath.find('/', nPos);
    if (nEnd == std::string::npos) nEnd = sPath.size();
    const std::string sName = sPath.substr(nPos, nEnd - nPos);
    nPos = nEnd + 1;
    // Repeated slashes and "." name nothing, so "/a//b/./c" walks a, b, c; a trailing slash ends
    // the loop because nPos then passes the end.
    if (sName.empty() || sName == ".") continue;
    // The result is ignored: an existing folder is fine, and any real failure shows in the openat
    // that follows.
    if (bCreate) mkdirat(nFolder, sName.c_str(), 0700);
    int nChild = openat(nFolder, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Each parent is closed as the walk descends; a failed openat leaves -1, which ends the loop
    // and the walk.
    close(nFolder);
    nFolder = nChild;
  }
  m_nFolder = nFolder;
  return m_nFolder >= 0;
}

bool IsTrustedPath(const std::string& sPath, std::string& sWhy) {
  if (sPath.empty() || sPath[0] != '/') {
    sWhy = sPath + ": not an absolute path";
    return false;
  }
  // The resolved path holds no links: every entry checked is what is used.
  std::string sEntry;
  // realpath resolves every link, so the checks below see the real entries; errno from its failure
  // supplies the message.
  if (!ResolveExistingPath(sPath, sEntry)) {
    sWhy = sPath + ": " + std::strerror(errno);
    return false;
  }
  // nLevel 0 is the entry itself and 1 its own folder; each pass moves one folder up.
  for (int nLevel = 0;; ++nLevel) {
    struct stat st;
    if (lstat(sEntry.c_str(), &st) != 0) {
      sWhy = sEntry + ": " + std::strerror(errno);
      return false;
    }
    // PassThrough is accepted only from level 2 up: for /tmp/x/y, /tmp sits at level 2 and may be
    // passed, but for /tmp/y it is the entry's own folder and the path is refused.
    const FolderTrust nTrust = JudgeEntry(st, false);
    if (nTrust == FolderTrust::ForeignOwner) {
      sWhy = sEntry + ": owned by user " + std::to_string(st.st_uid);
      return false;
    }
    // A sticky folder of the administrator's (/tmp) may only be passed
    // above the entry's own folder: in its own folder others could put a
    // file of theirs in its place.
    if (nTrust == FolderTrust::OthersCanWrite || (nTrust == FolderTrust::PassThrough && nLevel < 2)) {
      sWhy = sEntry + ": writable by group or others";
      return false;
    }
    if (sEntry == "/") return true;
    std::size_t nSlash = sEntry.rfind('/');
    // "/usr/bin" gives "/usr", and "/usr" has its slash at 0 and so gives "/", where the climb
    // ends.
    sEntry = nSlash == 0 ? std::string("/") : sEntry.substr(0, nSlash);
  }
}

void OpenFolder::Close() {
  // Setting -1 makes a second Close, and the destructor after it, do nothing.
  if (m_nFolder >= 0) close(m_nFolder);
  m_nFolder = -1;
}

bool OpenFolder::List(std::vector<std::string>& names) const { return ListAt(m_nFolder, names); }

EntryKind OpenFolder::ChildKind(const std::string& sName) const {
  struct stat st;
  // Any failure, a missing name included, gives kNone.
  if (fstatat(m_nFolder, sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kNone;
  return KindOfMode(st.st_mode);
}

// Flag 0 makes unlinkat refuse a folder.
bool OpenFolder::RemoveChild(const std::string& sName) const { return unlinkat(m_nFolder, sName.c_str(), 0) == 0; }

bool OpenFolder::RemoveChildFolder(const std::string& sName) const {
  return unlinkat(m_nFolder, sName.c_str(), AT_REMOVEDIR) == 0;
}

bool OpenFolder::CreateChildFolder(const std::string& sName) const {
  return mkdirat(m_nFolder, sName.c_str(), 0700) == 0;
}

void OpenFolder::GrantOwnerFullAccess() const {
  struct stat st;
  if (fstat(m_nFolder, &st) != 0 || (st.st_mode & S_IRWXU) == S_IRWXU) return;
  // 07777 keeps the set-id and sticky bits; only S_IRWXU is added.
  fchmod(m_nFolder, (st.st_mode & 07777) | S_IRWXU);
}

std::uint64_t SteadyMilliseconds() {
  struct timespec now {};
  // The monotonic clock does not jump when the wall clock is set, so a deadline measured on it
  // holds.
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 12 s and 345 678 901 ns give 12 000 + 345 = 12 345 ms.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

namespace {

bool AllZero(const char* pBytes, std::size_t nCount) {
  for (std::size_t i = 0; i < nCount; ++i)
    if (pBytes[i]) return false;
  return true;
}

ChildCopy CopyOpenFile(int nIn, int nOut, std::uint64_t nBudget, std::uint64_t nDeadlineMs, std::uint64_t& nCopied) {
  char buffer[65536];
  nCopied = 0;
  for (;;) {
    // Checked before each read, so a copy stops within one read of passing the deadline.
    if (SteadyMilliseconds() >= nDeadlineMs) return ChildCopy::kTimedOut;
    ssize_t nRead = read(nIn, buffer, sizeof(buffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return ChildCopy::kFailed;
    if (nRead == 0) break;
    // Checked per read because the file can grow after its size was checked; nCopied never exceeds
    // nBudget, so the subtraction cannot underflow. With a budget of 100 and 80 copied, a read of
    // 30 exceeds the 20 left.
    if (static_cast<std::uint64_t>(nRead) > nBudget - nCopied) return ChildCopy::kTooLarge;
    nCopied += static_cast<std::uint64_t>(nRead);
    // A hole stays a hole: a sparse file takes no more room here than there.
    if (AllZero(buffer, static_cast<std::size_t>(nRead))) {
      if (lseek(nOut, nRead, SEEK_CUR) < 0) return ChildCopy::kFailed;
      continue;
    }
    if (!WriteAllBytes(nOut, buffer, static_cast<std::size_t>(nRead))) return ChildCopy::kFailed;
  }
  // A final zero block only moved the offset, so the length is set here: 64 KiB of data then 64
  // KiB of zeros stays 65 536 bytes until ftruncate makes it 131 072.
  return ftruncate(nOut, static_cast<off_t>(nCopied)) == 0 ? ChildCopy::kCopied : ChildCopy::kFailed;
}

}  // namespace

ChildCopy CopyChildFile(const OpenFolder& source, const std::string& sName, const OpenFolder& target,
                        std::uint64_t nBudget, std::uint64_t nDeadlineMs, std::uint64_t& nCopied) {
  return CopyChildFileAs(source, sName, target, sName, nBudget, nDeadlineMs, nCopied);
}

ChildCopy CopyChildFileAs(const OpenFolder& source, const std::string& sName, const OpenFolder& target,
                          const std::string& sTargetName, std::uint64_t nBudget, std::uint64_t nDeadlineMs,
                          std::uint64_t& nCopied) {
  nCopied = 0;
  int nIn = openat(source.m_nFolder, sName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW fails with ELOOP on a link, which counts as kNotAFile rather than a failure.
  if (nIn < 0) return errno == ELOOP ? ChildCopy::kNotAFile : ChildCopy::kFailed;
  struct stat st;
  if (fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nIn);
    return ChildCopy::kNotAFile;
  }
  // A file already over the budget is refused before any target exists.
  if (static_cast<std::uint64_t>(st.st_size) > nBudget) {
    close(nIn);
    return ChildCopy::kTooLarge;
  }
  int nOut =
      openat(target.m_nFolder, sTargetName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (nOut < 0) {
    close(nIn);
    return ChildCopy::kFailed;
  }
  ChildCopy nResult = CopyOpenFile(nIn, nOut, nBudget, nDeadlineMs, nCopied);
  // A close error changes only a successful result; an earlier failure keeps its reason.
  if (close(nOut) != 0 && nResult == ChildCopy::kCopied) nResult = ChildCopy::kFailed;
  close(nIn);
  // The target removed here is always one this call created through O_EXCL.
  if (nResult != ChildCopy::kCopied) unlinkat(target.m_nFolder, sTargetName.c_str(), 0);
  return nResult;
}

bool CurrentFolder(std::string& sPath) {
  char szBuffer[kMaxPathBytes];
  if (!getcwd(szBuffer, sizeof(szBuffer))) return false;
  sPath = szBuffer;
  return true;
}

}  // namespace narrow
}  // namespace platform
