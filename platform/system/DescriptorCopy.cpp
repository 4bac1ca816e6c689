#include "platform/system/DescriptorCopy.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace platform {

bool CopyDescriptorBytes(int nIn, int nOut) {
  char buffer[65536];
  for (;;) {
    ssize_t nRead = read(nIn, buffer, sizeof(buffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) return false;
    if (nRead == 0) return true;
    for (ssize_t nDone = 0; nDone < nRead;) {
      ssize_t nWritten = write(nOut, buffer + nDone, static_cast<std::size_t>(nRead - nDone));
      if (nWritten < 0 && errno == EINTR) continue;
      if (nWritten == 0) errno = ENOSPC;
      if (nWritten <= 0) return false;
      nDone += nWritten;
    }
  }
}

}  // namespace platform
