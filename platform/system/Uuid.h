// New UUIDs for unique folder names, as the RPC runtime's UUID calls give
// them: random (version 4) from the kernel's random bytes. It never reports
// the "no network address" case, but callers keep its branch. UuidCreate
// keeps the RPC call's shape, a status rather than false and the last
// error, since a UUID unique on this machine only is still a UUID.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

constexpr std::uint32_t kRpcSuccess = 0;           // RPC_S_OK: a new UUID
constexpr std::uint32_t kRpcUuidNoAddress = 1739;  // RPC_S_UUID_NO_ADDRESS: no address to build it from
constexpr std::uint32_t kRpcUuidLocalOnly = 1824;  // RPC_S_UUID_LOCAL_ONLY: unique on this machine only

struct Uuid {
  unsigned char bytes[16] = {};
};

// A new random UUID, kRpcSuccess; kRpcUuidLocalOnly where the kernel gives
// no random bytes and the UUID is made from the clock, the process and a
// count instead.
std::uint32_t UuidCreate(Uuid& uuid);
// The canonical 36-character lower-case form.
std::wstring UuidToString(const Uuid& uuid);

}  // namespace platform
