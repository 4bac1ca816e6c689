/*
 * Creates files and folders for the program's own use and resolves paths by hand. WriteNewFile and
 * WrittenFile::Create both go through WriteNewOpenFile, which refuses any existing entry or link
 * of that name and removes a half-written file. WrittenFile keeps the descriptor open so that
 * IsStillAtPath can compare its device and inode with what the path names now. GetCanonicalPath
 * walks a deque of pending components that SplitComponents fills, putting each link's target in
 * front of what follows the link.
 */
#include "platform/PrivateFiles.h"

#include "platform/ErrorCodes.h"
#include "platform/LastError.h"
#include "platform/TextCodec.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <deque>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string ToUtf8(const std::wstring& sText) { return WideToUtf8(sText); }

// The path's components, empty ones and "." left out.
void SplitComponents(const std::string& sPath, std::deque<std::string>& parts, bool bFront) {
  std::vector<std::string> vFound;
  std::size_t nStart = 0;
  // The <= lets the piece after the last slash be taken; afterwards nStart passes the end by one
  // and the loop stops, so "a//./b/" yields "a" and "b".
  while (nStart <= sPath.size()) {
    std::size_t nEnd = sPath.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = sPath.size();
    const std::string sPart = sPath.substr(nStart, nEnd - nStart);
    if (!sPart.empty() && sPart != ".") vFound.push_back(sPart);
    nStart = nEnd + 1;
  }
  // With bFront the pieces go in front of the pending ones, in their own order, so a link target
  // is walked before whatever followed the link.
  if (bFront) {
    parts.insert(parts.begin(), vFound.begin(), vFound.end());
  } else {
    parts.insert(parts.end(), vFound.begin(), vFound.end());
  }
}

// Applies ".." to the result so far: "/a/b" becomes "/a", "/a" becomes "/" (a slash at position 0
// is kept), and "/" stays "/", so ".." never climbs above the root.
void DropLastComponent(std::string& sPath) {
  const std::size_t nSlash = sPath.rfind('/');
  sPath.erase(nSlash == 0 ? 1 : nSlash);
}

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// EEXIST, which O_EXCL reports when anything (a dangling link included) already has the name,
// becomes kErrorFileExists; any other number goes through ErrorFromErrno.
std::uint32_t ErrnoResult(int nErrno) {
  return nErrno == EEXIST ? kErrorFileExists : ErrorFromErrno(nErrno);
}

}  // namespace

namespace {

// Writes the new file and leaves it open in nFd (closed and removed on a
// failure).
std::uint32_t WriteNewOpenFile(const std::string& sNarrow, const void* pData, std::size_t nSize, bool bExecutable,
                               int& nFd) {
  nFd = open(sNarrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bExecutable ? 0755 : 0644);
  if (nFd < 0) return ErrnoResult(errno);
  const char* pBytes = static_cast<const char*>(pData);
  std::size_t nLeft = nSize;
  int nError = 0;
  while (nLeft > 0) {
    const ssize_t nWritten = write(nFd, pBytes, nLeft);
    // A write interrupted by a signal is retried; a return of zero with bytes still left counts as
    // ENOSPC, so the loop cannot spin.
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) {
      nError = nWritten < 0 ? errno : ENOSPC;
      break;
    }
    pBytes += nWritten;
    nLeft -= static_cast<std::size_t>(nWritten);
  }
  // The descriptor is closed and nFd set to -1 before the unlink, so a caller such as WrittenFile
  // never keeps a descriptor to a removed partial file.
  if (nError != 0) {
    close(nFd);
    nFd = -1;
    unlink(sNarrow.c_str());
    return ErrorFromErrno(nError);
  }
  return kErrorSuccess;
}

}  // namespace

std::uint32_t WriteNewFile(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable) {
  const std::string sNarrow = ToUtf8(sPath);
  int nFd = -1;
  const std::uint32_t nResult = WriteNewOpenFile(sNarrow, pData, nSize, bExecutable, nFd);
  if (nResult != kErrorSuccess) return nResult;
  // close can report a deferred write error, so its failure also removes the file.
  if (close(nFd) != 0) {
    const int nError = errno;
    unlink(sNarrow.c_str());
    return ErrorFromErrno(nError);
  }
  return kErrorSuccess;
}

WrittenFile::~WrittenFile() {
  if (m_nFd >= 0) close(m_nFd);
}

std::uint32_t WrittenFile::Create(const std::wstring& sPath, const void* pData, std::size_t nSize,
                                  bool bExecutable) {
  // A second Create is refused while a file is held, so m_nFd is never overwritten.
  if (m_nFd >= 0) return kErrorInvalidParameter;
  const std::uint32_t nResult = WriteNewOpenFile(ToUtf8(sPath), pData, nSize, bExecutable, m_nFd);
  // The path is recorded only on success, so after a failed first Create, Path() stays empty.
  if (nResult == kErrorSuccess) m_sPath = sPath;
  return nResult;
}

bool WrittenFile::IsStillAtPath() const {
  struct stat held, named;
  // fstat describes the file held open, and lstat describes what the name points at now, without
  // following a link. A removed name, a rename over it, or a link or another kind of entry put in
  // its place gives false.
  if (m_nFd < 0 || fstat(m_nFd, &held) != 0 || lstat(ToUtf8(m_sPath).c_str(), &named) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::uint32_t CreateUniqueFolder(const std::wstring& sParent, const std::wstring& sPrefix, std::wstring& sFolder) {
  std::string sTemplate = ToUtf8(sParent);
  // With parent "/tmp" and prefix "upd", the template is "/tmp/updXXXXXX". mkdtemp fills in the
  // six X characters in the NUL-terminated copy and creates the folder with mode 0700.
  if (sTemplate.empty() || sTemplate.back() != '/') sTemplate += '/';
  sTemplate += ToUtf8(sPrefix) + "XXXXXX";
  std::vector<char> buffer(sTemplate.begin(), sTemplate.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return ErrnoResult(errno);
  sFolder = Utf8ToWide(std::string(buffer.data()));
  return kErrorSuccess;
}

bool GetCanonicalPath(const std::wstring& sPath, std::wstring& sCanonical) {
  if (sPath.empty()) return false;
  std::string sStart = ToUtf8(sPath);
  // A relative path is anchored at the current folder before the walk; false if getcwd fails.
  if (sStart[0] != '/') {
    char szCurrent[PATH_MAX];
    if (getcwd(szCurrent, sizeof szCurrent) == nullptr) return false;
    sStart = std::string(szCurrent) + "/" + sStart;
  }
  // Walked by hand rather than with realpath, so that a link whose target
  // does not exist yet (which creating the folders would follow) is resolved
  // too.
  std::deque<std::string> parts;
  SplitComponents(sStart, parts, false);
  std::string sResult = "/";
  int nHops = 0;
  while (!parts.empty()) {
    const std::string sPart = parts.front();
    parts.pop_front();
    // ".." removes the last resolved component after any link before it has been replaced by its
    // target. So "/l/.." with l pointing to "/x/y" gives "/x", not "/".
    if (sPart == "..") {
      DropLastComponent(sResult);
      continue;
    }
    const std::string sCandidate = (sResult == "/" ? "" : sResult) + "/" + sPart;
    struct stat status;
    // A component that is missing (lstat fails) or is not a link is appended as it stands, so the
    // tail that does not exist yet is kept lexically.
    if (lstat(sCandidate.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      sResult = sCandidate;
      continue;
    }
    // Counts every link expanded during the whole walk, so a cycle of links ends with false.
    if (++nHops > kMaxLinkHops) return false;
    char szTarget[PATH_MAX];
    // readlink does not add a NUL, so the returned length bounds the text.
    const ssize_t nLength = readlink(sCandidate.c_str(), szTarget, sizeof szTarget - 1);
    if (nLength < 0) return false;
    const std::string sTarget(szTarget, static_cast<std::size_t>(nLength));
    // An absolute target restarts from the root. A relative one is resolved against the folder
    // that holds the link, which sResult still is because the link's own name was not appended.
    if (!sTarget.empty() && sTarget[0] == '/') sResult = "/";
    SplitComponents(sTarget, parts, true);
  }
  sCanonical = Utf8ToWide(sResult);
  return true;
}

}  // namespace platform
