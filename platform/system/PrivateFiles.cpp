#include "platform/system/PrivateFiles.h"

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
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

// Fails with the Windows error for nErrno; a name taken is "the file
// exists", as the Windows calls these stand in for say.
bool FailWithErrno(int nErrno) { return FailWith(nErrno == EEXIST ? kErrorFileExists : ErrorFromErrno(nErrno)); }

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
// with no other name, that nobody else may write. Taken over (opened, mode
// set exactly); anything else is left alone and the result is empty.
UniqueFd TakeOwnLeftover(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize, mode_t nMode) {
  UniqueFd file(openat(nFolder, sNarrow.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (file && fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<std::size_t>(st.st_size) == nSize &&
      HoldsExactly(file.Get(), pData, nSize) && fchmod(file.Get(), nMode) == 0) {
    return file;
  }
  return UniqueFd();
}

// Writes the file unnamed and gives it its name only once it is whole, so a
// process killed while writing leaves nothing behind. nError gets -1 when
// the file system cannot (no unnamed files, no /proc to name it by): the
// caller writes it in place instead; else 0 or the errno of the failure.
UniqueFd WriteUnnamedThenLink(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize,
                              mode_t nMode, int& nError) {
  const std::size_t nSlash = sNarrow.rfind('/');
  const std::string sDir = nSlash == std::string::npos ? std::string(".")
                           : nSlash == 0               ? std::string("/")
                                                       : sNarrow.substr(0, nSlash);
  UniqueFd file(openat(nFolder, sDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, nMode));
  if (!file) {
    nError = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -1 : errno;
    return file;
  }
  nError = fchmod(file.Get(), nMode) == 0 && WriteAllBytes(file.Get(), pData, nSize) ? 0 : errno;
  if (nError == 0) {
    const std::string sSelf = "/proc/self/fd/" + std::to_string(file.Get());
    if (linkat(AT_FDCWD, sSelf.c_str(), nFolder, sNarrow.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      nError = errno == ENOENT && access("/proc/self/fd", F_OK) != 0 ? -1 : errno;
    }
  }
  if (nError != 0) file.Reset();
  return file;
}

// Writes the new file in place, for a file system without unnamed files;
// nothing is left on a failure.
UniqueFd WriteInPlace(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize, mode_t nMode,
                      int& nError) {
  UniqueFd file(openat(nFolder, sNarrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode));
  if (!file) {
    nError = errno;
    return file;
  }
  nError = fchmod(file.Get(), nMode) == 0 && WriteAllBytes(file.Get(), pData, nSize) ? 0 : errno;
  if (nError != 0) {
    file.Reset();
    unlinkat(nFolder, sNarrow.c_str(), 0);
  }
  return file;
}

// Writes the new file and hands it back open (empty, the last error set,
// with nothing left on a failure). With bTakeOwnLeftover a leftover of our
// own (TakeOwnLeftover) counts as written.
UniqueFd WriteNewOpenFile(int nFolder, const std::string& sNarrow, const void* pData, std::size_t nSize,
                          bool bExecutable, bool bTakeOwnLeftover = false) {
  const mode_t nMode = bExecutable ? 0755 : 0644;
  int nError = 0;
  UniqueFd file = WriteUnnamedThenLink(nFolder, sNarrow, pData, nSize, nMode, nError);
  if (nError < 0) file = WriteInPlace(nFolder, sNarrow, pData, nSize, nMode, nError);
  if (nError == EEXIST && bTakeOwnLeftover) {
    file = TakeOwnLeftover(nFolder, sNarrow, pData, nSize, nMode);
    if (file) return file;
  }
  if (nError != 0) FailWithErrno(nError);
  return file;
}

}  // namespace

bool WriteNewFileAt(int nFolder, const std::string& sName, const void* pData, std::size_t nSize, bool bExecutable) {
  UniqueFd file = WriteNewOpenFile(nFolder, sName, pData, nSize, bExecutable);
  if (!file) return false;
  if (file.Close()) return true;
  const int nError = errno;
  unlinkat(nFolder, sName.c_str(), 0);
  return FailWithErrno(nError);
}

bool WriteNewFile(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable) {
  return WriteNewFileAt(AT_FDCWD, ToUtf8(sPath), pData, nSize, bExecutable);
}

bool WrittenFile::Create(const std::wstring& sPath, const void* pData, std::size_t nSize, bool bExecutable) {
  if (m_file) return FailWith(kErrorInvalidParameter);
  m_file = WriteNewOpenFile(AT_FDCWD, ToUtf8(sPath), pData, nSize, bExecutable);
  if (!m_file) return false;
  m_sPath = sPath;
  return true;
}

bool WrittenFile::CreateAt(const HeldFolder& folder, const std::wstring& sName, const void* pData, std::size_t nSize,
                           bool bExecutable, bool bTakeOwnLeftover) {
  if (m_file || sName.empty() || sName.find(L'/') != std::wstring::npos) return FailWith(kErrorInvalidParameter);
  if (!m_folder.StartAtDescriptor(folder.Descriptor())) return false;
  m_file = WriteNewOpenFile(m_folder.Descriptor(), ToUtf8(sName), pData, nSize, bExecutable, bTakeOwnLeftover);
  if (!m_file) {
    const std::uint32_t nError = GetLastError();
    m_folder.Close();
    return FailWith(nError);
  }
  m_sPath = sName;
  return true;
}

int WrittenFile::FolderDescriptor() const { return m_folder.IsOpen() ? m_folder.Descriptor() : AT_FDCWD; }

bool WrittenFile::IsStillAtPath() const {
  struct stat held, named;
  if (!m_file || fstat(m_file.Get(), &held) != 0) return false;
  if (fstatat(FolderDescriptor(), ToUtf8(m_sPath).c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool WrittenFile::RemoveIfStillThere() {
  if (!IsStillAtPath()) return true;
  return unlinkat(FolderDescriptor(), ToUtf8(m_sPath).c_str(), 0) == 0 || FailFromErrno();
}

namespace {

// Opens sNarrow for appending, created with exactly nMode when missing;
// empty, with the last error and errno set, when it is not a regular file
// of this user's with one name. bRetry asks for another round (a link or
// a name that came and went meanwhile).
UniqueFd OpenAppendOnce(int nFolder, const std::string& sNarrow, unsigned nMode, bool& bCreated, bool& bRetry) {
  const int nFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bRetry = false;
  bCreated = true;
  UniqueFd file(openat(nFolder, sNarrow.c_str(), nFlags | O_CREAT | O_EXCL, nMode));
  if (!file && errno == EEXIST) {
    bCreated = false;
    file.Reset(openat(nFolder, sNarrow.c_str(), nFlags));
  }
  if (!file) {
    bRetry = errno == ELOOP || errno == ENOENT || errno == EEXIST;
    // A FIFO without a reader, or a device without its device.
    if (errno == ENXIO)
      SetLastError(kErrorBadFileType);
    else
      SetLastErrorFromErrno();
    return file;
  }
  struct stat st;
  if (fstat(file.Get(), &st) != 0) {
    SetLastErrorFromErrno();
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(kErrorBadFileType);
    return UniqueFd();
  }
  if ((bCreated && fchmod(file.Get(), nMode) != 0) || fcntl(file.Get(), F_SETFL, O_APPEND) != 0) {
    SetLastErrorFromErrno();
    return UniqueFd();
  }
  // A second name of the file may be one its owner never meant us to
  // write to (a hard link to another file is enough for that).
  const int nRefusal = st.st_nlink > 1 ? EMLINK : st.st_uid != geteuid() ? EPERM : 0;
  if (nRefusal == 0) return file;
  file.Reset();
  SetLastError(kErrorAccessDenied);
  errno = nRefusal;
  return file;
}

}  // namespace

UniqueFd OpenAppendFileAt(const HeldFolder& folder, const std::wstring& sName, unsigned nMode, bool bReplaceLink,
                          bool* pExisted) {
  const std::string sNarrow = ToUtf8(sName);
  const int nFolder = folder.Descriptor();
  // A few rounds: a link planted again after its removal is removed again,
  // but a race is not run forever.
  for (int nRound = 0; nRound < 8; ++nRound) {
    struct stat st;
    if (fstatat(nFolder, sNarrow.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      if (!bReplaceLink) break;
      if (unlinkat(nFolder, sNarrow.c_str(), 0) != 0 && errno != ENOENT) {
        SetLastErrorFromErrno();
        return UniqueFd();
      }
    }
    bool bCreated = false, bRetry = false;
    UniqueFd file = OpenAppendOnce(nFolder, sNarrow, nMode, bCreated, bRetry);
    if (bRetry) continue;
    if (file && pExisted) *pExisted = !bCreated;
    return file;
  }
  SetLastError(kErrorCantResolveFilename);
  return UniqueFd();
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
  UniqueFd file = OpenAppendFileAt(folder, sName, nMode, false, nullptr);
  if (!file) return nullptr;
  std::FILE* pStream = bAppend || ftruncate(file.Get(), 0) == 0 ? fdopen(file.Get(), "a") : nullptr;
  if (pStream) file.Release();  // the stream owns it now
  return pStream;
}

}  // namespace platform
