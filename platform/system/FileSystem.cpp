#include "platform/system/FileSystem.h"

#include "platform/system/DescriptorCopy.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/windows/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/windows/LastError.h"
#include "platform/text/TextCodec.h"

namespace platform {

struct FindState {
  DIR* pDir = nullptr;
  std::string sPattern;  // UTF-8 pattern of the last component
};

struct FileObject {
  int nFd = -1;
};

namespace {

std::string Narrow(const wchar_t* pPath) { return pPath ? WideToUtf8(pPath, std::wcslen(pPath)) : std::string(); }

bool IsMountRoot(int nFolder, const char* pName, const struct stat& st) {
  struct statx stx;
  if (statx(nFolder, pName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // An older kernel: a folder on another device than its parent.
  std::string sParent = std::string(pName) + "/..";
  struct stat parent;
  return fstatat(nFolder, sParent.c_str(), &parent, AT_SYMLINK_NOFOLLOW) == 0 && parent.st_dev != st.st_dev;
}

}  // namespace

std::uint32_t AttributesAt(int nFolder, const char* pName, std::uint32_t* pTag) {
  if (pTag) *pTag = 0;
  if (!*pName) {
    SetLastError(kErrorFileNotFound);
    return kInvalidFileAttributes;
  }
  struct stat st;
  if (fstatat(nFolder, pName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    SetLastErrorFromErrno();
    return kInvalidFileAttributes;
  }
  std::uint32_t dwAttributes = 0;
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    dwAttributes |= kFileAttributeReparsePoint;
    if (fstatat(nFolder, pName, &target, 0) == 0 && S_ISDIR(target.st_mode)) dwAttributes |= kFileAttributeDirectory;
    if (pTag) *pTag = kReparseTagSymlink;
    return dwAttributes;
  }
  if ((st.st_mode & S_IWUSR) == 0) dwAttributes |= kFileAttributeReadOnly;
  if (S_ISDIR(st.st_mode)) {
    dwAttributes |= kFileAttributeDirectory;
    if (IsMountRoot(nFolder, pName, st)) {
      dwAttributes |= kFileAttributeReparsePoint;
      if (pTag) *pTag = kReparseTagMountPoint;
    }
  }
  return dwAttributes == 0 ? kFileAttributeNormal : dwAttributes;
}

namespace {

unsigned CreationMode(const SecurityAttributes* pAttributes) {
  if (pAttributes && pAttributes->pSecurityDescriptor) return pAttributes->pSecurityDescriptor->m_nMode;
  return 0755;
}

}  // namespace

// The mode is set exactly: a package run under umask 000 must not leave a
// folder that others can write. The folder is opened without following, so
// a swap cannot redirect the change.
bool CreateFolderModeAt(int nFolder, const char* pName, unsigned nMode) {
  if (!*pName) return FailWith(kErrorInvalidName);
  if (mkdirat(nFolder, pName, nMode) != 0) return FailFromErrno();
  int nNew = openat(nFolder, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nNew < 0 || fchmod(nNew, nMode) != 0) {
    int nErr = errno;
    if (nNew >= 0) close(nNew);
    unlinkat(nFolder, pName, AT_REMOVEDIR);
    errno = nErr;
    return FailFromErrno();
  }
  close(nNew);
  return true;
}

bool CreateFolderAt(int nFolder, const char* pName, const SecurityAttributes* pAttributes) {
  return CreateFolderModeAt(nFolder, pName, CreationMode(pAttributes));
}

bool RemoveFolderAt(int nFolder, const char* pName) {
  struct stat st;
  if (fstatat(nFolder, pName, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno();
  if (S_ISLNK(st.st_mode)) {
    if (unlinkat(nFolder, pName, 0) != 0) return FailFromErrno();
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
  if (unlinkat(nFolder, pName, AT_REMOVEDIR) != 0) return FailFromErrno();
  return true;
}

std::uint32_t GetFileAttributes(const wchar_t* pPath) {
  return AttributesAt(AT_FDCWD, Narrow(pPath).c_str(), nullptr);
}

bool SetFileAttributes(const wchar_t* pPath, std::uint32_t dwAttributes) {
  std::string sPath = Narrow(pPath);
  struct stat st;
  if (lstat(sPath.c_str(), &st) != 0) return FailFromErrno();
  if (S_ISLNK(st.st_mode)) return FailWith(kErrorAccessDenied);
  mode_t nMode = st.st_mode & 07777;
  if (dwAttributes & kFileAttributeReadOnly) nMode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else nMode |= S_IWUSR;
  if (fchmodat(AT_FDCWD, sPath.c_str(), nMode, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno();
  return true;
}

bool CreateDirectory(const wchar_t* pPath, const SecurityAttributes* pAttributes) {
  return CreateFolderAt(AT_FDCWD, Narrow(pPath).c_str(), pAttributes);
}

bool RemoveDirectory(const wchar_t* pPath) { return RemoveFolderAt(AT_FDCWD, Narrow(pPath).c_str()); }

bool DeleteFile(const wchar_t* pPath) {
  std::string sPath = Narrow(pPath);
  struct stat st;
  if (lstat(sPath.c_str(), &st) != 0) return FailFromErrno();
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (unlink(sPath.c_str()) != 0) return FailFromErrno();
  return true;
}


bool CopyFile(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists) {
  std::string sSource = Narrow(pSource), sTarget = Narrow(pTarget);
  int nIn = open(sSource.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nIn < 0) return FailFromErrno();
  struct stat st;
  if (fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
    int nErr = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(nIn);
    errno = nErr;
    return FailFromErrno();
  }
  int nFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (bFailIfExists ? O_EXCL : O_TRUNC);
  int nOut = open(sTarget.c_str(), nFlags, 0600);
  if (nOut < 0) {
    int nErr = errno;
    close(nIn);
    if (nErr == EEXIST) return FailWith(kErrorFileExists);
    errno = nErr;
    return FailFromErrno();
  }
  bool bCopied = CopyDescriptorBytes(nIn, nOut) && fchmod(nOut, st.st_mode & 0777) == 0;
  int nErr = errno;
  close(nIn);
  if (close(nOut) != 0 && bCopied) {
    bCopied = false;
    nErr = errno;
  }
  if (!bCopied) {
    errno = nErr;
    return FailFromErrno();
  }
  return true;
}

bool CopySymbolicLink(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists) {
  std::string sSource = Narrow(pSource), sTarget = Narrow(pTarget);
  std::vector<char> buffer(4096);
  ssize_t nLength = readlink(sSource.c_str(), buffer.data(), buffer.size());
  if (nLength < 0) return FailFromErrno();
  if (static_cast<std::size_t>(nLength) >= buffer.size()) return FailWith(kErrorFilenameExcedRange);
  std::string sLinkText(buffer.data(), static_cast<std::size_t>(nLength));
  if (symlink(sLinkText.c_str(), sTarget.c_str()) == 0) return true;
  if (errno != EEXIST) return FailFromErrno();
  if (bFailIfExists) return FailWith(kErrorFileExists);
  struct stat st;
  if (lstat(sTarget.c_str(), &st) != 0) return FailFromErrno();
  if (S_ISDIR(st.st_mode)) return FailWith(kErrorAccessDenied);
  if (unlink(sTarget.c_str()) != 0 || symlink(sLinkText.c_str(), sTarget.c_str()) != 0) return FailFromErrno();
  return true;
}

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool NextMatch(FindState* pState, FindData* pData) {
  for (;;) {
    errno = 0;
    struct dirent* pEntry = readdir(pState->pDir);
    if (!pEntry) return FailWith(errno ? ErrorFromErrno(errno) : kErrorNoMoreFiles);
    if (fnmatch(pState->sPattern.c_str(), pEntry->d_name, 0) != 0) continue;
    std::uint32_t dwTag = 0;
    std::uint32_t dwAttributes = AttributesAt(dirfd(pState->pDir), pEntry->d_name, &dwTag);
    if (dwAttributes == kInvalidFileAttributes) continue;  // gone since it was listed
    pData->dwFileAttributes = dwAttributes;
    pData->dwReserved0 = dwTag;
    pData->cFileName = Utf8ToWide(pEntry->d_name);
    return true;
  }
}

}  // namespace

FindHandle FindFirstFile(const wchar_t* pPattern, FindData* pData) {
  std::string sPattern = Narrow(pPattern);
  std::size_t nSlash = sPattern.rfind('/');
  std::string sFolder = nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : sPattern.substr(0, nSlash));
  std::string sName = nSlash == std::string::npos ? sPattern : sPattern.substr(nSlash + 1);
  if (!pData || sName.empty()) {
    SetLastError(sName.empty() ? kErrorFileNotFound : kErrorInvalidParameter);
    return nullptr;
  }
  if (!HasWildcard(sName)) {
    std::uint32_t dwTag = 0;
    std::uint32_t dwAttributes = AttributesAt(AT_FDCWD, sPattern.c_str(), &dwTag);
    if (dwAttributes == kInvalidFileAttributes) return nullptr;
    pData->dwFileAttributes = dwAttributes;
    pData->dwReserved0 = dwTag;
    pData->cFileName = Utf8ToWide(sName);
    return new FindState();  // a one-entry search: no folder stream
  }
  int nFolder = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nFolder < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  std::unique_ptr<FindState> pState(new FindState());
  pState->pDir = fdopendir(nFolder);
  if (!pState->pDir) {
    SetLastErrorFromErrno();
    close(nFolder);
    return nullptr;
  }
  pState->sPattern = sName;
  if (!NextMatch(pState.get(), pData)) {
    closedir(pState->pDir);
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return pState.release();
}

bool FindNextFile(FindHandle hFind, FindData* pData) {
  if (!hFind || !pData) return FailWith(kErrorInvalidHandle);
  if (!hFind->pDir) return FailWith(kErrorNoMoreFiles);
  return NextMatch(hFind, pData);
}

bool FindClose(FindHandle hFind) {
  if (!hFind) return FailWith(kErrorInvalidHandle);
  bool bClosed = !hFind->pDir || closedir(hFind->pDir) == 0;
  if (!bClosed) SetLastErrorFromErrno();
  delete hFind;
  return bClosed;
}

namespace {

// Copies a result into a caller's buffer by the Windows length rules.
std::uint32_t CopyOut(const std::wstring& sResult, wchar_t* pBuffer, std::uint32_t nBufferLength) {
  if (sResult.size() + 1 > nBufferLength || !pBuffer) return static_cast<std::uint32_t>(sResult.size() + 1);
  std::wmemcpy(pBuffer, sResult.c_str(), sResult.size() + 1);
  return static_cast<std::uint32_t>(sResult.size());
}

}  // namespace

std::uint32_t GetFullPathName(const wchar_t* pPath, std::uint32_t nBufferLength, wchar_t* pBuffer,
                              wchar_t** ppFilePart) {
  if (ppFilePart) *ppFilePart = nullptr;
  if (!pPath || !*pPath) {
    SetLastError(kErrorInvalidName);
    return 0;
  }
  std::error_code error;
  std::filesystem::path path(Narrow(pPath));
  if (path.is_relative()) {
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
      SetLastError(ErrorFromErrno(error.value()));
      return 0;
    }
    path = current / path;
  }
  std::wstring sFull = Utf8ToWide(path.lexically_normal().string());
  std::uint32_t nResult = CopyOut(sFull, pBuffer, nBufferLength);
  if (nResult == sFull.size() && ppFilePart && sFull.back() != L'/') {
    *ppFilePart = pBuffer + sFull.rfind(L'/') + 1;
  }
  return nResult;
}

std::uint32_t GetShortPathName(const wchar_t* pPath, wchar_t* pBuffer, std::uint32_t nBufferLength) {
  if (!pPath) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  struct stat st;
  if (lstat(Narrow(pPath).c_str(), &st) != 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  return CopyOut(pPath, pBuffer, nBufferLength);
}

FileHandle OpenFileForRead(const wchar_t* pPath) {
  // Never through a final link, and never waiting on a FIFO for a writer.
  int nFd = open(Narrow(pPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (nFd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  struct stat st;
  if (fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nFd);
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return new FileObject{nFd};
}

FileHandle CreateNewFile(const wchar_t* pPath) {
  int nFd = open(Narrow(pPath).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (nFd < 0) {
    if (errno == EEXIST) SetLastError(kErrorFileExists);
    else SetLastErrorFromErrno();
    return nullptr;
  }
  return new FileObject{nFd};
}

bool ReadFile(FileHandle hFile, void* pBuffer, std::uint32_t nToRead, std::uint32_t* pRead) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  ssize_t nRead;
  do {
    nRead = read(hFile->nFd, pBuffer, nToRead);
  } while (nRead < 0 && errno == EINTR);
  if (nRead < 0) return FailFromErrno();
  if (pRead) *pRead = static_cast<std::uint32_t>(nRead);
  return true;
}

bool GetFileSize(FileHandle hFile, std::uint64_t& nSize) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  struct stat st;
  if (fstat(hFile->nFd, &st) != 0) return FailFromErrno();
  nSize = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool CloseHandle(FileHandle hFile) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  bool bClosed = close(hFile->nFd) == 0;
  if (!bClosed) SetLastErrorFromErrno();
  delete hFile;
  return bClosed;
}

bool PathStatusExists(const std::string& sPath) {
  struct stat st;
  return stat(sPath.c_str(), &st) == 0;
}

bool RemoveTree(const std::wstring& sPath, std::vector<std::wstring>* pMounts) {
  const std::size_t nSlash = sPath.rfind(L'/');
  if (sPath.empty() || sPath[0] != L'/' || nSlash == std::wstring::npos || nSlash + 1 == sPath.size()) {
    return FailWith(kErrorInvalidParameter);
  }
  HeldFolder cursor;
  if (!cursor.Start(true)) return false;
  std::size_t nPos = 1;
  while (nPos <= nSlash) {
    std::size_t nEnd = sPath.find(L'/', nPos);
    const std::wstring sComponent = sPath.substr(nPos, nEnd - nPos);
    if (!sComponent.empty() && sComponent != L"." && !cursor.Enter(sComponent)) return false;
    nPos = nEnd + 1;
  }
  return cursor.RemoveChildTree(sPath.substr(nSlash + 1), pMounts);
}

namespace {

std::vector<std::string> PathComponents(const std::wstring& sPath) {
  std::vector<std::string> vParts;
  const std::string sNarrow = WideToUtf8(sPath);
  std::size_t nStart = 0;
  while (nStart <= sNarrow.size()) {
    std::size_t nEnd = sNarrow.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = sNarrow.size();
    std::string sPart = sNarrow.substr(nStart, nEnd - nStart);
    if (!sPart.empty() && sPart != ".") vParts.push_back(sPart);
    nStart = nEnd + 1;
  }
  return vParts;
}

constexpr int kMaxWalkRetries = 40;  // links followed, or entries looked at again; as the kernel's link limit

bool Refuse(FolderRefusal& refusal, const std::string& sFolder, FolderTrust nTrust, std::uint32_t nOwner) {
  refusal.sFolder = Utf8ToWide(sFolder.empty() ? "/" : sFolder);
  refusal.nTrust = nTrust;
  refusal.nOwner = nOwner;
  return FailWith(kErrorAccessDenied);
}

}  // namespace

bool OpenTrustedFolder(const std::wstring& sBase, const std::wstring& sSub, unsigned nMode, HeldFolder& cursor,
                       FolderRefusal& refusal, bool bCreate) {
  refusal = FolderRefusal();
  if (sBase.empty() || sBase[0] != L'/') return FailWith(kErrorInvalidParameter);
  const std::vector<std::string> vBase = PathComponents(sBase), vSub = PathComponents(sSub);
  for (const std::string& sPart : vSub) {
    if (sPart == "..") return FailWith(kErrorInvalidParameter);
  }
  if (!cursor.Start(true)) return false;
  std::uint32_t nOwner = 0;
  std::string sSoFar;
  FolderTrust nTrust = cursor.Trust(false, &nOwner);
  if (nTrust != FolderTrust::Trusted && !(nTrust == FolderTrust::PassThrough && !vBase.empty())) {
    return Refuse(refusal, sSoFar, nTrust, nOwner);
  }
  const std::size_t nCount = vBase.size() + vSub.size();
  for (std::size_t i = 0; i < nCount; ++i) {
    const bool bBelowBase = i >= vBase.size();
    const std::string& sPart = bBelowBase ? vSub[i - vBase.size()] : vBase[i];
    if (sPart == "..") return FailWith(kErrorInvalidParameter);
    sSoFar += "/" + sPart;
    const std::wstring sName = Utf8ToWide(sPart);
    if (cursor.ChildAttributes(sName, nullptr) == kInvalidFileAttributes &&
        GetLastError() == kErrorFileNotFound && (!bCreate || !cursor.CreateChildFolderMode(sName, nMode)) &&
        GetLastError() != kErrorAlreadyExists) {
      return false;
    }
    if (!cursor.Enter(sName)) return false;
    nTrust = cursor.Trust(bBelowBase, &nOwner);
    // The data folder itself, and what is below it, is used, not passed.
    const bool bPassing = i + 1 < vBase.size();
    if (nTrust != FolderTrust::Trusted && !(nTrust == FolderTrust::PassThrough && bPassing)) {
      return Refuse(refusal, sSoFar, nTrust, nOwner);
    }
  }
  return true;
}

namespace {

// A link is followed only where nobody but root could have put it or can
// change it: root owns it, and root owns its folder with no write for others.
bool IsTrustedLinkAt(int nFolder, const struct stat& link) {
  struct stat folder;
  return link.st_uid == 0 && fstat(nFolder, &folder) == 0 && folder.st_uid == 0 &&
         (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool OpenFolderPath(const std::wstring& sPath, unsigned nMode, const std::vector<std::wstring>& vProtected,
                    HeldFolder& cursor, bool* pbProtected) {
  if (pbProtected) *pbProtected = false;
  if (sPath.empty()) return FailWith(kErrorPathNotFound);
  std::deque<std::string> parts;
  for (std::string& sPart : PathComponents(sPath)) parts.push_back(std::move(sPart));
  if (!cursor.Start(sPath[0] == L'/')) return false;
  int nHops = 0, nRetries = 0;
  while (!parts.empty()) {
    const std::string sName = parts.front();
    parts.pop_front();
    const std::wstring sWide = Utf8ToWide(sName);
    if (sName == "..") {
      if (!cursor.Enter(sWide)) return false;
      continue;
    }
    struct stat st;
    if (fstatat(cursor.Descriptor(), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return FailFromErrno();
      if (cursor.IsAtOrBelowAny(vProtected)) {
        if (pbProtected) *pbProtected = true;
        return FailWith(kErrorAccessDenied);
      }
      if (!cursor.CreateChildFolderMode(sWide, nMode) && GetLastError() != kErrorAlreadyExists) return false;
      if (++nRetries > kMaxWalkRetries) return FailWith(kErrorCantResolveFilename);
      parts.push_front(sName);  // looked at again, as whatever stands there now
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (!IsTrustedLinkAt(cursor.Descriptor(), st) || ++nHops > kMaxWalkRetries) {
        return FailWith(kErrorCantResolveFilename);
      }
      std::vector<char> buffer(4096);
      const ssize_t nLength = readlinkat(cursor.Descriptor(), sName.c_str(), buffer.data(), buffer.size());
      if (nLength <= 0 || static_cast<std::size_t>(nLength) >= buffer.size()) return FailWith(kErrorCantResolveFilename);
      const std::string sTarget(buffer.data(), static_cast<std::size_t>(nLength));
      std::vector<std::string> vTarget = PathComponents(Utf8ToWide(sTarget));
      parts.insert(parts.begin(), vTarget.begin(), vTarget.end());
      if (sTarget[0] == '/' && !cursor.Start(true)) return false;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return FailWith(kErrorDirectory);
    if (!cursor.Enter(sWide)) {
      // Swapped for a link since it was looked at: looked at again.
      if (GetLastError() != kErrorCantResolveFilename || ++nRetries > kMaxWalkRetries) return false;
      parts.push_front(sName);
    }
  }
  return true;
}

}  // namespace platform
