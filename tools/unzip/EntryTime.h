// The modification time an entry stores, and setting it on what was made
// from it. A time that cannot be set costs the file or folder nothing else,
// so setting one reports nothing.
#pragma once

#include "ZipLayout.h"

#include <climits>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace unzip {

constexpr std::int64_t kNoTime = INT64_MIN;

// The entry's time (its extended timestamp where it has one, else its
// MS-DOS time), kNoTime when it stores none.
inline std::int64_t TimeOf(const ziplayout::DirectoryEntry& entry) {
  std::int64_t nTime = 0;
  return ziplayout::StoredTime(entry, nTime) ? nTime : kNoTime;
}

// The access time is left as it is.
inline void SetTime(int nFd, std::int64_t nTime) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(nTime), 0}};
  futimens(nFd, times);
}

}  // namespace unzip
