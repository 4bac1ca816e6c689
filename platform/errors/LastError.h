// The calling thread's last error: the Windows error number of the platform
// layer's most recent failed call (platform/errors/ErrorCodes.h).
//
// Each failing stand-in sets it; a successful call leaves it as it was, as
// the calls it stands in for do. It is thread-local.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t GetLastError();
void SetLastError(std::uint32_t nCode);

// The Windows error number of a C library errno value.
std::uint32_t ErrorFromErrno(int nErrno);
// SetLastError(ErrorFromErrno(errno)) for the errno just set.
void SetLastErrorFromErrno();

// A stand-in's failure: the error set, false returned.
inline bool FailWith(std::uint32_t nCode) {
  SetLastError(nCode);
  return false;
}
inline bool FailFromErrno() {
  SetLastErrorFromErrno();
  return false;
}

}  // namespace platform
