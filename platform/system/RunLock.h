// Advisory locks that end with the process holding them.
//
// Models the two locks a run needs: one on a folder it owns for the whole
// run (so a later run can tell a folder whose run is gone from one in use),
// and one on a lock file named after a package (so two runs of the package
// never overlap). A lock is held on an open descriptor and released when
// the object is destroyed or the process ends, however it ends. It
// deliberately does not guard against programs that ignore the locks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/HeldFolder.h"

namespace platform {

class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens the lock file sName inside a held folder. A lock file must be this user's own private plain file
  // with one name: created owner-only when missing, and anything else there
  // (a link, a pipe, a file of another user's, one that group or others may
  // open) is replaced by a new private file in one rename, one run at a
  // time. A folder in its place cannot be replaced, and a run that cannot
  // have its lock file refuses: false with the last error.
  bool OpenFileIn(const HeldFolder& folder, const std::wstring& sName);
  // Opens the folder held as folder through a duplicate of its descriptor,
  // opening nothing by path: the folder locked is the one held, whatever
  // its path names meanwhile. With bSharedWithChildren the programs this
  // process starts hold the lock too, so it lasts while any of them runs.
  bool OpenHeld(const HeldFolder& folder, bool bSharedWithChildren = false);

  // Takes the lock: exclusive or shared; without waiting (false when another
  // holds it) or waiting at most nMilliseconds (kWaitInfinite: no limit). A
  // lock file's lock counts only while its name still names the file locked;
  // a file replaced meanwhile is opened again by its name and locked.
  bool TryLock(bool bExclusive);
  bool Lock(bool bExclusive, std::uint32_t nMilliseconds);
  void Unlock();
  // Lets the lock and the descriptor go.
  void Close();
  // Removes the lock file's name while the lock is held, so that no file is
  // left once the lock has served: whoever opened the file before and takes
  // the lock after it is let go finds the name no longer names it and locks
  // the file the name holds then. Only a lock file's own name goes, and only
  // while it still names the file held.
  void RemoveFile();

  bool IsOpen() const { return m_fd.IsValid(); }

 private:
  // True unless the lock file's name now names another file.
  bool IsStillNamed() const;

  UniqueFd m_fd;
  HeldFolder m_folder;  // the lock file's folder (a lock file only)
  std::string m_sName;  // its name there
};

// Takes the exclusive lock of an open file that is no lock file of its own
// (the log file other runs write too), waiting at most nMilliseconds; false
// when another holds it all that time (errno EWOULDBLOCK) or the file takes
// no lock.
bool LockOpenFile(int nFd, std::uint32_t nMilliseconds);
void UnlockOpenFile(int nFd);

}  // namespace platform
