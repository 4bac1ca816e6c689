// The program's one tree removal (HeldFolder::RemoveChildTree): a child
// folder of a held folder goes with everything below it, walked one open
// folder at a time, never through a link and never across a mount.
//
// Only the folder being worked in is held open; the way back up is its
// "..", checked by device and inode to be the folder that was come from, so
// a folder renamed away meanwhile stops the walk instead of letting it act
// somewhere else. A folder that is a mount of its own is never entered:
// emptying it would empty the file system or folder mounted there. It
// stays, and so do the folders above it.
#include "platform/system/HeldFolder.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

// One folder on the way down a tree being removed.
struct RemovalLevel {
  std::string sName;  // its name in the folder above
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

UniqueFd OpenLevel(int nParent, RemovalLevel& level) {
  UniqueFd fd(openat(nParent, level.sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.Get(), &st) != 0) return UniqueFd();
  level.nDevice = st.st_dev;
  level.nInode = st.st_ino;
  return fd;
}

class TreeRemoval {
 public:
  TreeRemoval(int nHeld, std::string sName) : m_nHeld(nHeld) {
    m_vLevels.emplace_back();
    m_vLevels[0].sName = std::move(sName);
  }

  bool Run(std::vector<std::string>* pMounts);

 private:
  bool Walk();
  bool ClearFolder();
  bool StepDown(RemovalLevel& level);
  bool StepUpAndRemove(bool& bFinished);
  // The path of the deepest level, relative to the held folder, with a
  // separator at its end.
  std::string Place() const;

  const int m_nHeld;
  std::vector<RemovalLevel> m_vLevels;
  UniqueFd m_current;
  bool m_bListed = false;
  std::vector<std::string> m_vMounts;
};

bool TreeRemoval::Run(std::vector<std::string>* pMounts) {
  const bool bDone = Walk();
  const int nErr = errno;
  if (pMounts) pMounts->insert(pMounts->end(), m_vMounts.begin(), m_vMounts.end());
  if (!m_vMounts.empty()) return FailWith(kErrorBusy);
  if (bDone) return true;
  errno = nErr;
  return FailFromErrno();
}

bool TreeRemoval::Walk() {
  m_current = OpenLevel(m_nHeld, m_vLevels[0]);
  if (!m_current) return false;
  if (IsMountBelow(m_nHeld, m_current.Get())) {
    m_vMounts.push_back(m_vLevels[0].sName);
    return false;
  }
  for (;;) {
    RemovalLevel& level = m_vLevels.back();
    if (level.vFolders.empty() && !m_bListed && !ClearFolder()) return false;
    m_bListed = true;
    if (!level.vFolders.empty()) {
      if (!StepDown(level)) return false;
      continue;
    }
    // Empty now, or holding only what stays: step up and remove it.
    bool bFinished = false;
    if (!StepUpAndRemove(bFinished)) return false;
    if (bFinished) return true;
  }
}

// Removes every entry of the current folder that is not a folder (links
// included) and lists its sub-folders. A file that is itself a mount point
// cannot go and is kept, with the rest cleared around it.
bool TreeRemoval::ClearFolder() {
  RemovalLevel& level = m_vLevels.back();
  const std::string sPlace = Place();
  const int nFolder = m_current.Get();
  UniqueFd list(dup(nFolder));
  DIR* pDir = list ? fdopendir(list.Get()) : nullptr;
  if (!pDir) return false;
  list.Release();
  bool bCleared = true;
  while (const dirent* pEntry = readdir(pDir)) {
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
      m_vMounts.push_back(sPlace + pName);
    }
  }
  const int nErr = errno;
  closedir(pDir);
  errno = nErr;
  return bCleared;
}

// Enters the level's next sub-folder, unless it is a mount of its own,
// which is kept.
bool TreeRemoval::StepDown(RemovalLevel& level) {
  RemovalLevel child;
  child.sName = level.vFolders.back();
  level.vFolders.pop_back();
  UniqueFd childFd = OpenLevel(m_current.Get(), child);
  if (!childFd) return false;
  if (IsMountBelow(m_current.Get(), childFd.Get())) {
    m_vMounts.push_back(Place() + child.sName);
    level.kept.insert(child.sName);
    return true;
  }
  m_current = std::move(childFd);
  m_vLevels.push_back(std::move(child));
  m_bListed = false;
  return true;
}

// Leaves the current folder for the one above (checked to be the folder
// come from) and removes it there, unless it keeps a mount.
bool TreeRemoval::StepUpAndRemove(bool& bFinished) {
  const std::string sDone = m_vLevels.back().sName;
  const bool bKept = !m_vLevels.back().kept.empty();
  m_vLevels.pop_back();
  UniqueFd parent;
  if (!m_vLevels.empty()) {
    parent.Reset(openat(m_current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!parent || fstat(parent.Get(), &st) != 0 || st.st_dev != m_vLevels.back().nDevice ||
        st.st_ino != m_vLevels.back().nInode) {
      errno = ENOENT;
      return false;
    }
  }
  m_current.Reset();
  const int nParent = parent ? parent.Get() : m_nHeld;
  if (!bKept && !RemoveEntryAt(nParent, sDone.c_str(), AT_REMOVEDIR)) return false;
  if (m_vLevels.empty()) {
    bFinished = true;
    return true;
  }
  m_current = std::move(parent);
  if (bKept) m_vLevels.back().kept.insert(sDone);
  // The folder above is listed again once its known sub-folders are gone,
  // for anything that appeared meanwhile.
  m_bListed = !m_vLevels.back().vFolders.empty();
  return true;
}

std::string TreeRemoval::Place() const {
  std::string sPlace;
  for (const RemovalLevel& level : m_vLevels) sPlace += level.sName + "/";
  return sPlace;
}

}  // namespace

bool HeldFolder::RemoveChildTree(const std::string& sName, std::vector<std::string>* pMounts) const {
  if (!IsOpen()) return FailWith(kErrorInvalidHandle);
  return TreeRemoval(Descriptor(), sName).Run(pMounts);
}

bool HeldFolder::RemoveChildTree(const std::wstring& sName, std::vector<std::wstring>* pMounts) const {
  std::vector<std::string> vMounts;
  const bool bDone = RemoveChildTree(WideToUtf8(sName), &vMounts);
  const std::uint32_t nError = GetLastError();
  if (pMounts) {
    for (const std::string& sMount : vMounts) pMounts->push_back(Utf8ToWide(sMount));
  }
  if (!bDone) SetLastError(nError);
  return bDone;
}

}  // namespace platform
