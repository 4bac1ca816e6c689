/*
 * Copies everything left in one open descriptor into another through a 64 KiB stack buffer,
 * retrying interrupted reads; end of input is success, any failure stops.
 */
#include "platform/system/DescriptorCopy.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

#include "platform/system/WholeFiles.h"

namespace platform {

bool CopyDescriptorBytes(int nIn, int nOut) {
  char buffer[65536];
  for (;;) {
    ssize_t nRead = read(nIn, buffer, sizeof(buffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return false;
    if (nRead == 0) return true;
    if (!WriteAllBytes(nOut, buffer, static_cast<std::size_t>(nRead))) return false;
  }
}

}  // namespace platform
