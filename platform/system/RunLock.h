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
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Opens a folder (a final link is refused) or the lock file sName inside
  // a held folder (created owner-only when missing; a link, anything but a
  // plain file, and a file of another user's or one that group or others
  // may open are refused). False with the last error.
  bool OpenFolder(const std::wstring& sPath);
  bool OpenFileIn(const HeldFolder& folder, const std::wstring& sName);
  // Opens the folder held as folder through a duplicate of its descriptor,
  // opening nothing by path: the folder locked is the one held, whatever
  // its path names meanwhile. With bSharedWithChildren the programs this
  // process starts hold the lock too, so it lasts while any of them runs.
  bool OpenHeld(const HeldFolder& folder, bool bSharedWithChildren = false);

  // Takes the lock: exclusive or shared; without waiting (false when another
  // holds it) or waiting at most nMilliseconds (kWaitInfinite: no limit).
  bool TryLock(bool bExclusive);
  bool Lock(bool bExclusive, std::uint32_t nMilliseconds);
  void Unlock();
  // Lets the lock and the descriptor go.
  void Close();

  bool IsOpen() const { return m_nDescriptor >= 0; }

 private:
  int m_nDescriptor = -1;
};

}  // namespace platform
