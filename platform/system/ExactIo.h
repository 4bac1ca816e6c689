// The one loop of every exact read and write of an open descriptor: going
// on after short counts and interruptions, so no caller gives up on a
// signal or takes part of its bytes for all of them. False with errno set.
//
// Header-only and free of the rest of the platform layer, like UniqueFd.h:
// the unzip tool, which carries no platform layer, reads and writes with it
// as it is; the platform's own callers go through platform/system/
// WholeFiles.h, which adds the last error.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace platform {
namespace exact {

// Reads exactly nSize bytes at nOffset; a file that ends first fails with
// EIO.
inline bool ReadAt(int nFd, std::uint64_t nOffset, void* pBuffer, std::size_t nSize) {
  char* p = static_cast<char*>(pBuffer);
  while (nSize > 0) {
    const ssize_t nDone = ::pread(nFd, p, nSize, static_cast<off_t>(nOffset));
    if (nDone < 0 && errno == EINTR) continue;
    // The file ends too soon: no call failed, so errno says nothing yet.
    if (nDone == 0) errno = EIO;
    if (nDone <= 0) return false;
    p += nDone;
    nOffset += static_cast<std::uint64_t>(nDone);
    nSize -= static_cast<std::size_t>(nDone);
  }
  return true;
}

namespace detail {

constexpr std::uint64_t kAtPosition = UINT64_MAX;

// Both writes: at nOffset, or at the file's position when nOffset is
// kAtPosition; at most nPiece bytes a call.
inline bool WriteEvery(int nFd, const void* pData, std::size_t nSize, std::uint64_t nOffset, std::size_t nPiece) {
  const char* p = static_cast<const char*>(pData);
  while (nSize > 0) {
    const std::size_t nWant = std::min(nSize, nPiece);
    const ssize_t nDone =
        nOffset == kAtPosition ? ::write(nFd, p, nWant) : ::pwrite(nFd, p, nWant, static_cast<off_t>(nOffset));
    if (nDone < 0 && errno == EINTR) continue;
    // A write that takes nothing leaves no errno of its own.
    if (nDone == 0) errno = ENOSPC;
    if (nDone <= 0) return false;
    p += nDone;
    nSize -= static_cast<std::size_t>(nDone);
    if (nOffset != kAtPosition) nOffset += static_cast<std::uint64_t>(nDone);
  }
  return true;
}

}  // namespace detail

// Writes every byte at the file's position, at most nPiece bytes a call; a
// write that takes nothing fails with ENOSPC.
inline bool WriteAll(int nFd, const void* pData, std::size_t nSize, std::size_t nPiece = SIZE_MAX) {
  return detail::WriteEvery(nFd, pData, nSize, detail::kAtPosition, nPiece);
}

// The same at nOffset (pwrite), the file's position left as it is.
inline bool WriteAllAt(int nFd, std::uint64_t nOffset, const void* pData, std::size_t nSize,
                       std::size_t nPiece = SIZE_MAX) {
  return detail::WriteEvery(nFd, pData, nSize, nOffset, nPiece);
}

}  // namespace exact
}  // namespace platform
