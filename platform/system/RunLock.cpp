#include "platform/system/RunLock.h"

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/system/Process.h"
#include "platform/text/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::chrono::milliseconds kRetryStep(20);

}  // namespace

bool RunLock::OpenHeld(const HeldFolder& folder, bool bSharedWithChildren) {
  Close();
  if (!folder.IsOpen()) return FailWith(kErrorInvalidHandle);
  m_fd.Reset(fcntl(folder.Descriptor(), bSharedWithChildren ? F_DUPFD : F_DUPFD_CLOEXEC, 0));
  return m_fd || FailFromErrno();
}

namespace {

// How long a run waits for another that is replacing a lock file.
constexpr std::uint32_t kReplaceWaitMs = 2000;

// Opens the lock file sName in nFolder, created owner-only when missing,
// never through a link and never waiting on a pipe: the descriptor, or -1
// when what has the name is not this user's own private plain file with one
// name. Whoever else can open it could take the lock and hold the run up,
// and a pipe, a link or a folder is no lock file at all.
UniqueFd OpenPrivateLockFile(int nFolder, const std::string& sName) {
  UniqueFd fd(openat(nFolder, sName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  struct stat st {};
  if (fd && (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
             (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_nlink != 1)) {
    fd.Reset();
  }
  return fd;
}

// Puts a new private file in the place of sName, whatever non-folder is
// there, in one rename: the name never lacks a file, so no run takes a lock
// on a file another has just replaced by name.
bool ReplaceWithPrivateFile(int nFolder, const std::string& sName) {
  const std::string sTemporary = "." + sName + ".new." + std::to_string(getpid());
  unlinkat(nFolder, sTemporary.c_str(), 0);
  const UniqueFd fd(openat(nFolder, sTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  const bool bPlaced =
      fchmod(fd.Get(), 0600) == 0 && renameat(nFolder, sTemporary.c_str(), nFolder, sName.c_str()) == 0;
  if (!bPlaced) unlinkat(nFolder, sTemporary.c_str(), 0);
  return bPlaced;
}

}  // namespace

// Most locks are let go within a step: the first retries come soon.
bool LockOpenFile(int nFd, std::uint32_t nMilliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
  std::chrono::milliseconds step(1);
  while (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, kRetryStep);
  }
  return true;
}

void UnlockOpenFile(int nFd) { flock(nFd, LOCK_UN); }

bool RunLock::OpenFileIn(const HeldFolder& folder, const std::wstring& sName) {
  Close();
  const std::string sNarrow = WideToUtf8(sName);
  if (!folder.IsOpen() || sNarrow.empty() || sNarrow.find('/') != std::string::npos) {
    return FailWith(kErrorInvalidName);
  }
  m_fd = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
  if (!m_fd) {
    // Anything else is replaced by a private file, one run at a time: the
    // replacing run holds the folder's own lock, checks the name again under
    // it (another may have replaced it meanwhile) and replaces it by one
    // rename. A run that gets neither refuses: without its lock file, runs
    // of the package would overlap.
    const UniqueFd guard(openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (guard && LockOpenFile(guard.Get(), kReplaceWaitMs)) {
      m_fd = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
      if (!m_fd && ReplaceWithPrivateFile(folder.Descriptor(), sNarrow)) {
        m_fd = OpenPrivateLockFile(folder.Descriptor(), sNarrow);
      }
    }
    if (!m_fd) return FailWith(kErrorAccessDenied);
  }
  if (!m_folder.StartAtDescriptor(folder.Descriptor())) {
    m_fd.Reset();
    return false;
  }
  m_sName = sNarrow;
  return true;
}

bool RunLock::IsStillNamed() const {
  if (!m_folder.IsOpen()) return true;
  struct stat held {
  }, named{};
  return fstat(m_fd.Get(), &held) == 0 &&
         fstatat(m_folder.Descriptor(), m_sName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool RunLock::TryLock(bool bExclusive) {
  if (!m_fd) return FailWith(kErrorInvalidHandle);
  int nResult;
  do {
    nResult = flock(m_fd.Get(), (bExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (nResult != 0 && errno == EINTR);
  if (nResult != 0) {
    const int nErrno = errno;
    SetLastErrorFromErrno();
    errno = nErrno;
    return false;
  }
  // A lock on a file whose name was given to a new file meanwhile keeps
  // nobody out: the lock is taken again on the file the name holds now.
  if (!IsStillNamed()) {
    flock(m_fd.Get(), LOCK_UN);
    m_fd = OpenPrivateLockFile(m_folder.Descriptor(), m_sName);
    if (!m_fd) {
      SetLastError(kErrorAccessDenied);
      errno = EACCES;
      return false;
    }
    return TryLock(bExclusive);
  }
  return true;
}

bool RunLock::Lock(bool bExclusive, std::uint32_t nMilliseconds) {
  if (!m_fd) return FailWith(kErrorInvalidHandle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMilliseconds);
  for (;;) {
    if (TryLock(bExclusive)) return true;
    if (errno != EWOULDBLOCK || (nMilliseconds != kWaitInfinite && std::chrono::steady_clock::now() >= deadline)) {
      return false;
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

void RunLock::Unlock() {
  if (m_fd) flock(m_fd.Get(), LOCK_UN);
}

void RunLock::RemoveFile() {
  if (m_fd && m_folder.IsOpen() && IsStillNamed()) unlinkat(m_folder.Descriptor(), m_sName.c_str(), 0);
}

void RunLock::Close() {
  m_fd.Reset();
  m_folder.Close();
  m_sName.clear();
}

}  // namespace platform
