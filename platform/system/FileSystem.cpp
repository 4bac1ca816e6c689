/*
 * Gives Windows-style file calls over POSIX: attributes, folders, searches, full and short path
 * names, and read handles. Wide paths are narrowed to UTF-8 and failures become the platform's
 * last error. Attributes come from a stat that never follows the final link, so a link reports as
 * a reparse point and a mount root as a mount-point reparse point. A search either stats one named
 * entry or opens the folder's stream and filters its entries with fnmatch against the last
 * component. A handle from FindFirstFile goes to FindNextFile and then to FindClose, which frees
 * it; CloseHandle frees a FileHandle and its descriptor.
 */
#include "platform/system/FileSystem.h"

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

#include "platform/errors/ErrorCodes.h"
#include "platform/system/HeldFolder.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"
#include "platform/system/UniqueFd.h"

namespace platform {

// The state behind a FindHandle. A null pDir marks a one-entry search, which FindNextFile ends at
// once. Otherwise pDir is the open folder stream, which FindClose closes, and sPattern is matched
// against each entry.
struct FindState {
  DIR* pDir = nullptr;
  std::string sPattern;  // UTF-8 pattern of the last component
};

// The object behind a FileHandle; CloseHandle closes its descriptor and deletes it.
struct FileObject {
  UniqueFd fd;
};

namespace {

// A null path narrows to the empty string rather than failing here.
std::string Narrow(const wchar_t* pPath) { return pPath ? WideToUtf8(pPath, std::wcslen(pPath)) : std::string(); }

// Uses statx's mount-root attribute when the kernel marks it as supported in the mask. Otherwise
// it compares the device of the entry's ".." with the entry's own.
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

// Maps one entry, never followed, to attribute bits. A link is a reparse point with the symlink
// tag, plus Directory when its target is a folder. Anything else gets ReadOnly when the owner
// cannot write, Directory for a folder, and a mount-point tag for a mount root. No bit at all
// gives Normal, so a writable regular file returns kFileAttributeNormal.
std::uint32_t AttributesAt(int nFolder, const char* pName, std::uint32_t* pTag) {
  if (pTag) *pTag = 0;
  // An empty name is reported as not found before any stat.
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
    // Only this second stat follows the link; a dangling link just lacks the Directory bit.
    if (fstatat(nFolder, pName, &target, 0) == 0 && S_ISDIR(target.st_mode)) dwAttributes |= kFileAttributeDirectory;
    if (pTag) *pTag = kReparseTagSymlink;
    return dwAttributes;
  }
  // Only the owner's write bit decides ReadOnly; the group and other bits are ignored.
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

// CreateFolderModeAt sets this mode exactly, whatever the umask.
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
  const UniqueFd made(openat(nFolder, pName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made && fchmod(made.Get(), nMode) == 0) return true;
  // The error is taken before unlinkat, which may change errno, so the caller sees why the open or
  // fchmod failed. The new folder is then removed so that none is left with the wrong mode.
  SetLastErrorFromErrno();
  const std::uint32_t nError = GetLastError();
  unlinkat(nFolder, pName, AT_REMOVEDIR);
  return FailWith(nError);
}

bool CreateFolderAt(int nFolder, const char* pName, const SecurityAttributes* pAttributes) {
  return CreateFolderModeAt(nFolder, pName, CreationMode(pAttributes));
}

// A link at the name is removed itself, never the folder it points to. Any other non-folder fails
// with kErrorDirectory, and a folder goes only when empty.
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

std::uint32_t GetFileAttributes(const wchar_t* pPath) { return AttributesAt(AT_FDCWD, Narrow(pPath).c_str(), nullptr); }

// Only ReadOnly is honoured: setting it clears all three write bits, and clearing it restores only
// the owner's. Other permission, setuid and sticky bits are kept, and a link is refused.
bool SetFileAttributes(const wchar_t* pPath, std::uint32_t dwAttributes) {
  std::string sPath = Narrow(pPath);
  struct stat st;
  if (lstat(sPath.c_str(), &st) != 0) return FailFromErrno();
  if (S_ISLNK(st.st_mode)) return FailWith(kErrorAccessDenied);
  mode_t nMode = st.st_mode & 07777;
  if (dwAttributes & kFileAttributeReadOnly)
    nMode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    nMode |= S_IWUSR;
  if (fchmodat(AT_FDCWD, sPath.c_str(), nMode, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno();
  return true;
}

// These wide-path calls only narrow their paths and hand over to the narrow versions.
bool CreateDirectory(const wchar_t* pPath, const SecurityAttributes* pAttributes) {
  return CreateFolderAt(AT_FDCWD, Narrow(pPath).c_str(), pAttributes);
}

bool RemoveDirectory(const wchar_t* pPath) { return RemoveFolder(Narrow(pPath)); }

bool DeleteFile(const wchar_t* pPath) { return RemoveFile(Narrow(pPath)); }

bool CopyFile(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists) {
  return CopyFile(Narrow(pSource), Narrow(pTarget), bFailIfExists);
}

bool CopySymbolicLink(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists) {
  return CopySymbolicLink(Narrow(pSource), Narrow(pTarget), bFailIfExists);
}

namespace {

// Only '*' and '?' turn a search into a folder scan; a name holding '[' is looked up literally.
bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// errno is cleared first because a null readdir means either the end (errno untouched, reported as
// kErrorNoMoreFiles) or a read error. With no fnmatch flags, '*' also matches ".", ".." and hidden
// names. Entries whose attributes cannot be read are skipped.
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
  // Without a wildcard the whole pattern is stat'ed relative to the current folder. The handle
  // then has a null pDir, so the next FindNextFile reports no more files.
  if (!HasWildcard(sName)) {
    std::uint32_t dwTag = 0;
    std::uint32_t dwAttributes = AttributesAt(AT_FDCWD, sPattern.c_str(), &dwTag);
    if (dwAttributes == kInvalidFileAttributes) return nullptr;
    pData->dwFileAttributes = dwAttributes;
    pData->dwReserved0 = dwTag;
    pData->cFileName = Utf8ToWide(sName);
    return new FindState();  // a one-entry search: no folder stream
  }
  UniqueFd folder(open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::unique_ptr<FindState> pState(new FindState());
  pState->pDir = folder ? fdopendir(folder.Get()) : nullptr;
  // If fdopendir fails, folder still owns the descriptor and closes it on return.
  if (!pState->pDir) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  folder.Release();  // the folder stream owns it now
  pState->sPattern = sName;
  // A search with no match is reported as file-not-found, whatever NextMatch set. The stream is
  // closed here because the state is dropped.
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
  // A one-entry search has no stream to close, and the state is deleted even when closedir fails.
  bool bClosed = !hFind->pDir || closedir(hFind->pDir) == 0;
  if (!bClosed) SetLastErrorFromErrno();
  delete hFind;
  return bClosed;
}

namespace {

// Copies a result into a caller's buffer by the Windows length rules.
std::uint32_t CopyOut(const std::wstring& sResult, wchar_t* pBuffer, std::uint32_t nBufferLength) {
  // With a null buffer or one too small, it returns the size needed, terminator included.
  // Otherwise it copies with the terminator and returns the length without it. For example, "abc"
  // into 4 slots returns 3; into 3 slots it returns 4.
  if (sResult.size() + 1 > nBufferLength || !pBuffer) return static_cast<std::uint32_t>(sResult.size() + 1);
  std::wmemcpy(pBuffer, sResult.c_str(), sResult.size() + 1);
  return static_cast<std::uint32_t>(sResult.size());
}

}  // namespace

// A relative path is joined to the current folder. "." and ".." are then resolved lexically, so no
// link is followed and the path need not exist.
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
  // The file part is set only when the result fitted and does not end in a slash; it points just
  // after the last slash in the caller's buffer.
  if (nResult == sFull.size() && ppFilePart && sFull.back() != L'/') {
    *ppFilePart = pBuffer + sFull.rfind(L'/') + 1;
  }
  return nResult;
}

// Short names do not exist here: once lstat shows the entry exists, the path comes back unchanged
// under CopyOut's length rules.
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
  UniqueFd fd(open(Narrow(pPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  struct stat st;
  // A failed fstat, or anything but a regular file, is reported as access denied, and fd closes
  // the descriptor on return.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  return new FileObject{std::move(fd)};
}

FileHandle CreateNewFile(const wchar_t* pPath) {
  // O_EXCL fails on any existing name, a dangling link included, and O_NOFOLLOW keeps the call
  // from writing through one. The mode 0666 is narrowed by the umask.
  UniqueFd fd(open(Narrow(pPath).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST)
      SetLastError(kErrorFileExists);
    else
      SetLastErrorFromErrno();
    return nullptr;
  }
  return new FileObject{std::move(fd)};
}

// One read call, retried only on interruption. It may return fewer than nToRead bytes, and a
// *pRead of 0 marks the end of the file.
bool ReadFile(FileHandle hFile, void* pBuffer, std::uint32_t nToRead, std::uint32_t* pRead) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  ssize_t nRead;
  do {
    nRead = read(hFile->fd.Get(), pBuffer, nToRead);
  } while (nRead < 0 && errno == EINTR);
  if (nRead < 0) return FailFromErrno();
  if (pRead) *pRead = static_cast<std::uint32_t>(nRead);
  return true;
}

bool GetFileSize(FileHandle hFile, std::uint64_t& nSize) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  struct stat st;
  if (fstat(hFile->fd.Get(), &st) != 0) return FailFromErrno();
  nSize = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// The FileObject is deleted even when close fails, so the handle must not be used again either
// way.
bool CloseHandle(FileHandle hFile) {
  if (!hFile) return FailWith(kErrorInvalidHandle);
  bool bClosed = hFile->fd.Close();
  if (!bClosed) SetLastErrorFromErrno();
  delete hFile;
  return bClosed;
}

}  // namespace platform
