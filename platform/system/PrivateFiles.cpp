#include "platform/system/PrivateFiles.h"

#include "platform/windows/ErrorCodes.h"
#include "platform/windows/LastError.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstring>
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
  while (nStart <= sPath.size()) {
    std::size_t nEnd = sPath.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = sPath.size();
    const std::string sPart = sPath.substr(nStart, nEnd - nStart);
    if (!sPart.empty() && sPart != ".") vFound.push_back(sPart);
    nStart = nEnd + 1;
  }
  if (bFront) {
    parts.insert(parts.begin(), vFound.begin(), vFound.end());
  } else {
    parts.insert(parts.end(), vFound.begin(), vFound.end());
  }
}

void DropLastComponent(std::string& sPath) {
  const std::size_t nSlash = sPath.rfind('/');
  sPath.erase(nSlash == 0 ? 1 : nSlash);
}

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

std::uint32_t ErrnoResult(int nErrno) {
  return nErrno == EEXIST ? kErrorFileExists : ErrorFromErrno(nErrno);
}

}  // namespace

namespace {

// Writes the whole buffer; 0 or the errno of the failure.
int WriteAll(int nFd, const void* pData, std::size_t nSize) {
  return WriteAllBytes(nFd, pData, nSize) ? 0 : errno;
}

// True when the open file holds exactly the data.
bool HoldsExactly(int nFd, const void* pData, std::size_t nSize) {
  const char* pBytes = static_cast<const char*>(pData);
  char buffer[65536];
  std::size_t nDone = 0;
  for (;;) {
    const ssize_t nRead = pread(nFd, buffer, sizeof buffer, static_cast<off_t>(nDone));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return false;
    if (nRead == 0) return nDone == nSize;
    const std::size_t nGot = static_cast<std::size_t>(nRead);
    if (nGot > nSize - nDone || std::memcmp(buffer, pBytes + nDone, nGot) != 0) return false;
    nDone += nGot;
  }
}

// The file a run of ours left at sNarrow when it was killed before it could
// remove it: the very bytes we would write, in a plain file of this user's
// with no other name, that nobody else may write. Taken over (opened into
// nFd, mode set exactly); anything else is left alone.
bool TakeOwnLeftover(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize, mode_t nMode,
                     int& nFd) {
  const int nFile = openat(nFolder, sNarrow.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (nFile < 0) return false;
  struct stat st {};
  if (fstat(nFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<std::size_t>(st.st_size) == nSize &&
      HoldsExactly(nFile, pData, nSize) && fchmod(nFile, nMode) == 0) {
    nFd = nFile;
    return true;
  }
  close(nFile);
  return false;
}

// Writes the file unnamed and gives it its name only once it is whole, so a
// process killed while writing leaves nothing behind. -1 when the file
// system cannot (no unnamed files, no /proc to name it by): the caller
// writes it in place instead.
int WriteUnnamedThenLink(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize,
                         mode_t nMode, int& nFd) {
  const std::size_t nSlash = sNarrow.rfind('/');
  const std::string sDir =
      nSlash == std::string::npos ? std::string(".") : nSlash == 0 ? std::string("/") : sNarrow.substr(0, nSlash);
  const int nFile = openat(nFolder, sDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, nMode);
  if (nFile < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : errno;
  int nError = fchmod(nFile, nMode) == 0 ? 0 : errno;
  if (nError == 0) nError = WriteAll(nFile, pData, nSize);
  if (nError == 0) {
    const std::string sSelf = "/proc/self/fd/" + std::to_string(nFile);
    if (linkat(AT_FDCWD, sSelf.c_str(), nFolder, sNarrow.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      nError = errno == ENOENT && access("/proc/self/fd", F_OK) != 0 ? -1 : errno;
    }
  }
  if (nError != 0) {
    close(nFile);
    return nError;
  }
  nFd = nFile;
  return 0;
}

// Writes the new file and leaves it open in nFd (nothing is left on a
// failure). With bTakeOwnLeftover a leftover of our own (TakeOwnLeftover)
// counts as written.
std::uint32_t WriteNewOpenFile(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize,
                               bool bExecutable, int& nFd, bool bTakeOwnLeftover = false) {
  const mode_t nMode = bExecutable ? 0755 : 0644;
  nFd = -1;
  int nError = WriteUnnamedThenLink(nFolder, sNarrow, pData, nSize, nMode, nFd);
  if (nError < 0) {
    nFd = openat(nFolder, sNarrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
    nError = nFd < 0 ? errno : fchmod(nFd, nMode) == 0 ? WriteAll(nFd, pData, nSize) : errno;
    if (nError != 0 && nFd >= 0) {
      close(nFd);
      nFd = -1;
      unlinkat(nFolder, sNarrow.c_str(), 0);
    }
  }
  if (nError == EEXIST && bTakeOwnLeftover && TakeOwnLeftover(nFolder, sNarrow, pData, nSize, nMode, nFd)) {
    return kErrorSuccess;
  }
  return nError == 0 ? kErrorSuccess : ErrnoResult(nError);
}

}  // namespace

std::uint32_t WriteNewFileAt(int nFolder, const std::string& sName, const void* pData, std::size_t nSize,
                             bool bExecutable) {
  int nFd = -1;
  const std::uint32_t nResult = WriteNewOpenFile(nFolder, sName, pData, nSize, bExecutable, nFd);
  if (nResult != kErrorSuccess) return nResult;
  if (close(nFd) != 0) {
    const int nError = errno;
    unlinkat(nFolder, sName.c_str(), 0);
    return ErrorFromErrno(nError);
  }
  return kErrorSuccess;
}

std::uint32_t WriteNewFile(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable) {
  return WriteNewFileAt(AT_FDCWD, ToUtf8(sPath), pData, nSize, bExecutable);
}

WrittenFile::~WrittenFile() {
  if (m_nFd >= 0) close(m_nFd);
  if (m_nFolder >= 0) close(m_nFolder);
}

std::uint32_t WrittenFile::Create(const std::wstring& sPath, const void* pData, std::size_t nSize,
                                  bool bExecutable) {
  if (m_nFd >= 0) return kErrorInvalidParameter;
  const std::uint32_t nResult = WriteNewOpenFile(AT_FDCWD, ToUtf8(sPath), pData, nSize, bExecutable, m_nFd);
  if (nResult == kErrorSuccess) m_sPath = sPath;
  return nResult;
}

std::uint32_t WrittenFile::CreateAt(const HeldFolder& folder, const std::wstring& sName, const void* pData,
                                    std::size_t nSize, bool bExecutable, bool bTakeOwnLeftover) {
  if (m_nFd >= 0 || sName.empty() || sName.find(L'/') != std::wstring::npos) return kErrorInvalidParameter;
  const int nFolder = fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (nFolder < 0) return ErrnoResult(errno);
  const std::uint32_t nResult =
      WriteNewOpenFile(nFolder, ToUtf8(sName), pData, nSize, bExecutable, m_nFd, bTakeOwnLeftover);
  if (nResult != kErrorSuccess) {
    close(nFolder);
    return nResult;
  }
  m_nFolder = nFolder;
  m_sPath = sName;
  return kErrorSuccess;
}

bool WrittenFile::IsStillAtPath() const {
  struct stat held, named;
  if (m_nFd < 0 || fstat(m_nFd, &held) != 0) return false;
  if (fstatat(m_nFolder >= 0 ? m_nFolder : AT_FDCWD, ToUtf8(m_sPath).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool WrittenFile::RemoveIfStillThere() {
  if (!IsStillAtPath()) return true;
  if (unlinkat(m_nFolder >= 0 ? m_nFolder : AT_FDCWD, ToUtf8(m_sPath).c_str(), 0) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

int OpenAppendFileAt(const HeldFolder& folder, const std::wstring& sName, unsigned nMode, bool bReplaceLink,
                     bool* pExisted) {
  const std::string sNarrow = ToUtf8(sName);
  const int nFolder = folder.Descriptor();
  const int nFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // A few rounds: a link planted again after its removal is removed again,
  // but a race is not run forever.
  for (int nRound = 0; nRound < 8; ++nRound) {
    struct stat st;
    if (fstatat(nFolder, sNarrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (!bReplaceLink) break;
      if (unlinkat(nFolder, sNarrow.c_str(), 0) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        return -1;
      }
    }
    bool bCreated = true;
    int nFd = openat(nFolder, sNarrow.c_str(), nFlags | O_CREAT | O_EXCL, nMode);
    if (nFd < 0 && errno == EEXIST) {
      bCreated = false;
      nFd = openat(nFolder, sNarrow.c_str(), nFlags);
    }
    if (nFd < 0) {
      if (errno == ELOOP || errno == ENOENT || errno == EEXIST) continue;
      SetLastErrorFromErrno();
      return -1;
    }
    if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || (bCreated && fchmod(nFd, nMode) != 0) ||
        fcntl(nFd, F_SETFL, O_APPEND) != 0) {
      close(nFd);
      SetLastError(kErrorAccessDenied);
      return -1;
    }
    // A second name of the file may be one its owner never meant us to
    // write to (a hard link to another file is enough for that).
    if (st.st_nlink > 1) {
      close(nFd);
      SetLastError(kErrorAccessDenied);
      errno = EMLINK;
      return -1;
    }
    if (st.st_uid != geteuid()) {
      close(nFd);
      SetLastError(kErrorAccessDenied);
      errno = EPERM;
      return -1;
    }
    if (pExisted) *pExisted = !bCreated;
    return nFd;
  }
  SetLastError(kErrorCantResolveFilename);
  return -1;
}

std::uint32_t CreateUniqueFolder(const std::wstring& sParent, const std::wstring& sPrefix, std::wstring& sFolder) {
  std::string sTemplate = ToUtf8(sParent);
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
    if (sPart == "..") {
      DropLastComponent(sResult);
      continue;
    }
    const std::string sCandidate = (sResult == "/" ? "" : sResult) + "/" + sPart;
    struct stat status;
    if (lstat(sCandidate.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      sResult = sCandidate;
      continue;
    }
    if (++nHops > kMaxLinkHops) return false;
    char szTarget[PATH_MAX];
    const ssize_t nLength = readlink(sCandidate.c_str(), szTarget, sizeof szTarget - 1);
    if (nLength < 0) return false;
    const std::string sTarget(szTarget, static_cast<std::size_t>(nLength));
    if (!sTarget.empty() && sTarget[0] == '/') sResult = "/";
    SplitComponents(sTarget, parts, true);
  }
  sCanonical = Utf8ToWide(sResult);
  return true;
}

std::FILE* OpenLogStreamAt(const HeldFolder& folder, const std::wstring& sName, unsigned nMode, bool bAppend) {
  const int nFd = OpenAppendFileAt(folder, sName, nMode, false, nullptr);
  if (nFd < 0) return nullptr;
  std::FILE* pStream = bAppend || ftruncate(nFd, 0) == 0 ? fdopen(nFd, "a") : nullptr;
  if (!pStream) close(nFd);
  return pStream;
}

}  // namespace platform
