#include "platform/system/Uuid.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

namespace {

// The kernel's random bytes; blocks only until its pool is first seeded,
// early in boot.
bool FillRandom(unsigned char* pBytes, std::size_t nSize) {
  std::size_t nDone = 0;
  while (nDone < nSize) {
    const ssize_t nGot = getrandom(pBytes + nDone, nSize - nDone, 0);
    if (nGot < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    nDone += static_cast<std::size_t>(nGot);
  }
  return true;
}

void PutBigEndian(unsigned char* pBytes, std::uint64_t nValue, int nCount) {
  for (int n = nCount - 1; n >= 0; --n, nValue >>= 8) pBytes[n] = static_cast<unsigned char>(nValue);
}

}  // namespace

std::uint32_t UuidCreate(Uuid& uuid) {
  std::uint32_t nStatus = kRpcSuccess;
  if (!FillRandom(uuid.bytes, sizeof uuid.bytes)) {
    // A kernel without getrandom: the clock, the process and a count still
    // tell this machine's names apart.
    static std::atomic<std::uint32_t> nCount{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    PutBigEndian(uuid.bytes,
                 static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec), 8);
    PutBigEndian(uuid.bytes + 8, nCount.fetch_add(1, std::memory_order_relaxed), 4);
    PutBigEndian(uuid.bytes + 12, static_cast<std::uint32_t>(getpid()), 4);
    nStatus = kRpcUuidLocalOnly;
  }
  // Version 4 (random), RFC 4122 variant.
  uuid.bytes[6] = static_cast<unsigned char>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<unsigned char>((uuid.bytes[8] & 0x3f) | 0x80);
  return nStatus;
}

std::wstring UuidToString(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::wstring sText;
  sText.reserve(36);
  for (std::size_t n = 0; n < sizeof uuid.bytes; ++n) {
    if (n == 4 || n == 6 || n == 8 || n == 10) sText += L'-';
    sText += static_cast<wchar_t>(kHex[uuid.bytes[n] >> 4]);
    sText += static_cast<wchar_t>(kHex[uuid.bytes[n] & 0x0f]);
  }
  return sText;
}

}  // namespace platform
