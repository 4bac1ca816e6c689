// The one owner of an open descriptor: move-only, closed in one place.
//
// Every descriptor that lives beyond the call that opened it (a member, a
// value handed back, one kept across an early return) is held by one of
// these, so no path forgets to close it and none closes it twice. Closing
// keeps errno, so a failure path can close what it opened and still report
// why it failed. Header-only and free of the rest of the platform layer, so
// the unzip tool, which carries no platform layer, uses the same owner.
#pragma once

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int nFd) noexcept : m_nFd(nFd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_nFd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  int Get() const { return m_nFd; }
  bool IsValid() const { return m_nFd >= 0; }
  explicit operator bool() const { return IsValid(); }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(m_nFd, -1); }
  // Closes what is held and tells whether the system took the close well:
  // a write the file system could not keep may only show here.
  bool Close() {
    const int nOld = std::exchange(m_nFd, -1);
    return nOld < 0 || ::close(nOld) == 0;
  }
  // Closes what is held (errno kept) and holds nFd from now on. A close
  // interrupted by a signal is not tried again: Linux has let the
  // descriptor go either way, and a second close could hit a new one.
  void Reset(int nFd = -1) {
    const int nOld = std::exchange(m_nFd, nFd);
    if (nOld < 0 || nOld == nFd) return;
    const int nSaved = errno;
    ::close(nOld);
    errno = nSaved;
  }

 private:
  int m_nFd = -1;
};

}  // namespace platform
