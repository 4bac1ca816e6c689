#include "platform/system/HeldFolder.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/windows/ErrorCodes.h"
#include "platform/system/DescriptorCopy.h"
#include "platform/system/FileSystem.h"
#include "platform/system/FolderTrust.h"
#include "platform/windows/LastError.h"
#include "platform/system/PrivateFiles.h"
#include "platform/text/TextCodec.h"
#include "platform/system/WholeFiles.h"

namespace platform {

HeldFolder::~HeldFolder() { Close(); }

void HeldFolder::Close() {
  if (m_nFd >= 0) close(m_nFd);
  m_nFd = -1;
  m_sPath.clear();
}

void HeldFolder::Take(int nFd) {
  Close();
  m_nFd = nFd;
}

std::uint32_t HeldFolder::OpenOwn(const std::wstring& sPath) {
  Close();
  const int nFd = open(WideToUtf8(sPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return ErrorFromErrno(errno);
  struct stat st {};
  if (fstat(nFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(nFd);
    return kErrorAccessDenied;
  }
  m_nFd = nFd;
  m_sPath = sPath;
  return kErrorSuccess;
}

int HeldFolder::OpenBeneath(int nFolder, const std::string& sName, int nFlags) {
#ifdef SYS_openat2
  open_how how {};
  how.flags = static_cast<std::uint64_t>(nFlags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long nFd = syscall(SYS_openat2, nFolder, sName.c_str(), &how, sizeof(how));
  if (nFd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(nFd);
#endif
  // Older kernels: at least the last component is no link.
  return openat(nFolder, sName.c_str(), nFlags | O_NOFOLLOW | O_CLOEXEC);
}

std::uint32_t HeldFolder::OpenInside(const HeldFolder& parent, const std::wstring& sRelative,
                                     const std::wstring& sPath) {
  Close();
  if (!parent.IsOpen()) return kErrorInvalidHandle;
  std::string sName = RelativeName(sRelative);
  if (sName.empty()) sName = ".";
  const int nFd = OpenBeneath(parent.m_nFd, sName, O_RDONLY | O_DIRECTORY);
  if (nFd < 0) return ErrorFromErrno(errno);
  m_nFd = nFd;
  m_sPath = sPath;
  return kErrorSuccess;
}

std::string HeldFolder::RelativeName(const std::wstring& sName) {
  const std::size_t nStart = sName.find_first_not_of(L'/');
  return nStart == std::wstring::npos ? std::string() : WideToUtf8(sName.substr(nStart));
}

bool HeldFolder::RemoveFile(const std::wstring& sName) const {
  return m_nFd >= 0 && unlinkat(m_nFd, RelativeName(sName).c_str(), 0) == 0;
}

std::uint32_t HeldFolder::WriteNewFile(const std::wstring& sName, const void* pData, std::size_t nSize,
                                       bool bExecutable) const {
  if (m_nFd < 0) return kErrorInvalidHandle;
  return WriteNewFileAt(m_nFd, RelativeName(sName), pData, nSize, bExecutable);
}

bool HeldFolder::ReadFileStart(const std::wstring& sName, std::size_t nLimit, std::string& sData) const {
  sData.clear();
  if (m_nFd < 0) return false;
  const int nFd = openat(m_nFd, RelativeName(sName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return false;
  sData.resize(nLimit);
  std::size_t nHave = 0;
  ReadUpTo(nFd, &sData[0], nLimit, nHave);  // a failed read keeps what came before it
  close(nFd);
  sData.resize(nHave);
  return true;
}

bool HeldFolder::HasTrustedFile(const std::wstring& sName) const {
  struct stat st;
  return m_nFd >= 0 && fstatat(m_nFd, RelativeName(sName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && JudgeEntry(st, false) == FolderTrust::Trusted;
}

std::uint32_t HeldFolder::CopyFileTo(const std::wstring& sName, const HeldFolder& target,
                                     const std::wstring& sTargetName, unsigned nMode) const {
  if (m_nFd < 0 || target.m_nFd < 0) return kErrorInvalidHandle;
  const int nIn = OpenBeneath(m_nFd, RelativeName(sName), O_RDONLY | O_NONBLOCK);
  if (nIn < 0) return ErrorFromErrno(errno);
  struct stat st;
  if (fstat(nIn, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(nIn);
    return kErrorAccessDenied;
  }
  const std::string sTarget = RelativeName(sTargetName);
  const int nOut = openat(target.m_nFd, sTarget.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, nMode);
  if (nOut < 0) {
    const int nErr = errno;
    close(nIn);
    return ErrorFromErrno(nErr);
  }
  bool bDone = fchmod(nOut, nMode) == 0 && CopyDescriptorBytes(nIn, nOut);
  bDone = close(nOut) == 0 && bDone;
  const int nErr = errno;
  close(nIn);
  if (bDone) return kErrorSuccess;
  unlinkat(target.m_nFd, sTarget.c_str(), 0);
  return ErrorFromErrno(nErr);
}

bool HeldFolder::Start(bool bAtRoot) {
  int nFd = open(bAtRoot ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nFd < 0) return FailFromErrno();
  Take(nFd);
  return true;
}

std::uint32_t HeldFolder::ChildAttributes(const std::wstring& sName, std::uint32_t* pTag) const {
  return AttributesAt(m_nFd, WideToUtf8(sName).c_str(), pTag);
}

bool HeldFolder::CreateChildFolder(const std::wstring& sName, const SecurityAttributes* pAttributes) const {
  return CreateFolderAt(m_nFd, WideToUtf8(sName).c_str(), pAttributes);
}

bool HeldFolder::CreateChildFolderMode(const std::wstring& sName, unsigned nMode) const {
  return CreateFolderModeAt(m_nFd, WideToUtf8(sName).c_str(), nMode);
}

bool HeldFolder::RemoveChildFolder(const std::wstring& sName) const {
  return RemoveFolderAt(m_nFd, WideToUtf8(sName).c_str());
}

namespace {

// One folder on the way down a tree being removed.
struct RemovalLevel {
  std::string sName;                  // its name in the folder above
  dev_t nDevice = 0;
  ino_t nInode = 0;
  std::vector<std::string> vFolders;  // its sub-folders not yet removed
  std::set<std::string> kept;         // its entries that stay (mounts, folders holding one)
};

// Calls the removal; when the folder refuses it for want of the write bit,
// gives the folder the owner's write bit and tries once more.
bool RemoveEntryAt(int nFolder, const char* pName, int nFlags) {
  if (unlinkat(nFolder, pName, nFlags) == 0) return true;
  struct stat st;
  if ((errno != EACCES && errno != EPERM) || fstat(nFolder, &st) != 0 || (st.st_mode & S_IWUSR) ||
      fchmod(nFolder, (st.st_mode & 07777) | S_IWUSR) != 0) {
    return false;
  }
  return unlinkat(nFolder, pName, nFlags) == 0;
}

// Which mount an open entry belongs to, and whether it is that mount's root.
struct MountIdentity {
  bool bKnown = false;
  std::uint64_t nMountId = 0;
  bool bRoot = false;
  dev_t nDevice = 0;
};

MountIdentity MountOf(int nFd) {
  MountIdentity identity;
  struct statx sx {};
  if (statx(nFd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0) {
    identity.bKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
    identity.nMountId = sx.stx_mnt_id;
    identity.bRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    identity.nDevice = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  } else {
    struct stat st;
    if (fstat(nFd, &st) == 0) identity.nDevice = st.st_dev;
  }
  return identity;
}

// True when the open folder nChild is a mount of its own below nParent: a
// bind mount of the same file system has the same device, so the mount's
// identity decides, the device only where the system cannot tell it.
bool IsMountBelow(int nParent, int nChild) {
  const MountIdentity parent = MountOf(nParent), child = MountOf(nChild);
  if (child.bRoot) return true;
  if (parent.bKnown && child.bKnown && parent.nMountId != child.nMountId) return true;
  return parent.nDevice != child.nDevice;
}

// Removes every entry of the folder that is not a folder (links included)
// and lists its sub-folders. A file that is itself a mount point cannot go
// and is kept, with the rest cleared around it.
bool ClearFolder(int nFolder, RemovalLevel& level, const std::string& sPlace, std::vector<std::string>& vMounts) {
  int nList = dup(nFolder);
  DIR* pDir = nList < 0 ? nullptr : fdopendir(nList);
  if (!pDir) {
    if (nList >= 0) close(nList);
    return false;
  }
  bool bCleared = true;
  while (dirent* pEntry = readdir(pDir)) {
    const char* pName = pEntry->d_name;
    if (std::strcmp(pName, ".") == 0 || std::strcmp(pName, "..") == 0 || level.kept.count(pName)) continue;
    struct stat st;
    if (fstatat(nFolder, pName, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      level.vFolders.push_back(pName);
    } else if (!RemoveEntryAt(nFolder, pName, 0)) {
      if (errno != EBUSY) {
        bCleared = false;
        break;
      }
      level.kept.insert(pName);
      vMounts.push_back(sPlace + pName);
    }
  }
  const int nErr = errno;
  closedir(pDir);
  errno = nErr;
  return bCleared;
}

bool OpenLevel(int nParent, RemovalLevel& level, int& nFd) {
  nFd = openat(nParent, level.sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (nFd < 0 || fstat(nFd, &st) != 0) return false;
  level.nDevice = st.st_dev;
  level.nInode = st.st_ino;
  return true;
}

// The path of the deepest level, relative to the held folder, with a
// separator at its end.
std::string PlaceOf(const std::vector<RemovalLevel>& vLevels) {
  std::string sPlace;
  for (const RemovalLevel& level : vLevels) sPlace += level.sName + "/";
  return sPlace;
}

}  // namespace

bool HeldFolder::RemoveChildTree(const std::wstring& sName, std::vector<std::wstring>* pMounts) const {
  // Only the folder being worked in is held open; the way back up is its
  // "..", checked to be the folder that was come from. A folder that is a
  // mount of its own is never entered: emptying it would empty the file
  // system or folder mounted there. It stays, and so do the folders above
  // it.
  std::vector<std::string> vMounts;
  std::vector<RemovalLevel> vLevels(1);
  vLevels[0].sName = WideToUtf8(sName);
  int nCurrent = -1;
  bool bDone = false;
  auto finish = [&]() {
    const int nErr = errno;
    if (nCurrent >= 0) close(nCurrent);
    if (pMounts) {
      for (const std::string& sMount : vMounts) pMounts->push_back(Utf8ToWide(sMount));
    }
    if (bDone && vMounts.empty()) return true;
    if (!vMounts.empty()) return FailWith(kErrorBusy);
    errno = nErr;
    return FailFromErrno();
  };
  if (!OpenLevel(m_nFd, vLevels[0], nCurrent)) return finish();
  if (IsMountBelow(m_nFd, nCurrent)) {
    vMounts.push_back(vLevels[0].sName);
    return finish();
  }
  bool bListed = false;
  for (;;) {
    RemovalLevel& level = vLevels.back();
    if (level.vFolders.empty() && !bListed &&
        !ClearFolder(nCurrent, level, PlaceOf(vLevels), vMounts)) {
      break;
    }
    bListed = true;
    if (!level.vFolders.empty()) {
      RemovalLevel child;
      child.sName = level.vFolders.back();
      level.vFolders.pop_back();
      int nChild = -1;
      if (!OpenLevel(nCurrent, child, nChild)) {
        if (nChild >= 0) close(nChild);
        break;
      }
      if (IsMountBelow(nCurrent, nChild)) {
        close(nChild);
        vMounts.push_back(PlaceOf(vLevels) + child.sName);
        level.kept.insert(child.sName);
        continue;
      }
      close(nCurrent);
      nCurrent = nChild;
      vLevels.push_back(child);
      bListed = false;
      continue;
    }
    // Empty now, or holding only what stays: step up and remove it.
    const std::string sDone = level.sName;
    const bool bKept = !level.kept.empty();
    vLevels.pop_back();
    int nParent = m_nFd;
    if (!vLevels.empty()) {
      nParent = openat(nCurrent, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (nParent < 0 || fstat(nParent, &st) != 0 || st.st_dev != vLevels.back().nDevice ||
          st.st_ino != vLevels.back().nInode) {
        if (nParent >= 0) close(nParent);
        errno = ENOENT;
        break;
      }
    }
    close(nCurrent);
    nCurrent = -1;
    if (!bKept && !RemoveEntryAt(nParent, sDone.c_str(), AT_REMOVEDIR)) {
      const int nErr = errno;
      if (nParent != m_nFd) close(nParent);
      errno = nErr;
      return finish();
    }
    if (vLevels.empty()) {
      bDone = true;
      return finish();
    }
    nCurrent = nParent;
    if (bKept) vLevels.back().kept.insert(sDone);
    // The folder above is listed again once its known sub-folders are gone,
    // for anything that appeared meanwhile.
    bListed = !vLevels.back().vFolders.empty();
  }
  return finish();
}

bool HeldFolder::Enter(const std::wstring& sName) {
  std::string sChild = WideToUtf8(sName);
  int nFd = openat(m_nFd, sChild.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) {
    // A link fails as "not a folder" or as a loop, depending on the kernel.
    int nErr = errno;
    struct stat st;
    if (nErr == ELOOP || (fstatat(m_nFd, sChild.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))) {
      return FailWith(kErrorCantResolveFilename);
    }
    errno = nErr;
    return FailFromErrno();
  }
  Take(nFd);
  return true;
}

FolderTrust HeldFolder::Trust(bool bOwnedByUs, std::uint32_t* pOwner) const {
  struct stat st;
  if (fstat(m_nFd, &st) != 0) return FolderTrust::ForeignOwner;
  if (pOwner) *pOwner = st.st_uid;
  return JudgeEntry(st, bOwnedByUs);
}

bool HeldFolder::StartAtDescriptor(int nFolder) {
  int nFd = fcntl(nFolder, F_DUPFD_CLOEXEC, 0);
  if (nFd < 0) return FailFromErrno();
  Take(nFd);
  return true;
}

bool HeldFolder::IsAtOrBelowAny(const std::vector<std::wstring>& vFolders) const {
  std::vector<std::pair<dev_t, ino_t>> vIds;
  for (const std::wstring& sFolder : vFolders) {
    struct stat st;
    if (stat(WideToUtf8(sFolder).c_str(), &st) == 0) vIds.emplace_back(st.st_dev, st.st_ino);
  }
  // Up through "..", which the kernel resolves from where the folder really
  // is, until the root folder (whose ".." is itself).
  int nCurrent = fcntl(m_nFd, F_DUPFD_CLOEXEC, 0);
  bool bFound = false;
  for (int nLevel = 0; nCurrent >= 0 && nLevel < 4096 && !bFound; ++nLevel) {
    struct stat st, parent;
    if (fstat(nCurrent, &st) != 0) break;
    for (const auto& id : vIds) bFound = bFound || (id.first == st.st_dev && id.second == st.st_ino);
    int nParent = openat(nCurrent, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(nCurrent);
    nCurrent = nParent;
    if (nCurrent < 0 || fstat(nCurrent, &parent) != 0 || (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino)) {
      break;
    }
  }
  if (nCurrent >= 0) close(nCurrent);
  return bFound;
}

bool HeldFolder::IsRootFolder() const {
  struct stat st, root;
  return fstat(m_nFd, &st) == 0 && stat("/", &root) == 0 && st.st_dev == root.st_dev &&
         st.st_ino == root.st_ino;
}

bool HeldFolder::CanCreateIn() const {
  if (faccessat(m_nFd, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  return FailFromErrno();
}

std::wstring HeldFolder::KernelPath() const {
  const std::string sLink = "/proc/self/fd/" + std::to_string(m_nFd);
  std::vector<char> buffer(8192);
  const ssize_t nLength = readlink(sLink.c_str(), buffer.data(), buffer.size());
  if (nLength <= 0 || static_cast<std::size_t>(nLength) >= buffer.size() || buffer[0] != '/') return std::wstring();
  return Utf8ToWide(std::string(buffer.data(), static_cast<std::size_t>(nLength)));
}

std::wstring HeldFolder::HeldPath() const {
  // By process id rather than "self", so that a child started meanwhile
  // reaches this process's descriptor without inheriting it.
  return Utf8ToWide("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_nFd));
}

}  // namespace platform
