/*
 * Creates UUIDs through libuuid and renders them as lowercase wide text.
 */
#include "platform/Uuid.h"

#include <uuid/uuid.h>

namespace platform {

std::uint32_t UuidCreate(Uuid& uuid) {
  uuid_generate(uuid.bytes);
  return kRpcSuccess;
}

std::wstring UuidToString(const Uuid& uuid) {
  // Holds the 36 characters plus the terminating NUL that uuid_unparse_lower writes.
  char szText[37] = {};
  uuid_unparse_lower(uuid.bytes, szText);
  return std::wstring(szText, szText + 36);
}

}  // namespace platform
