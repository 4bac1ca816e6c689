/*
 * A heuristic for UTF-16LE: a byte-order mark, or else counts of zero bytes in the even and odd
 * positions.
 */
#include "platform/text/TextDetect.h"

namespace platform {

bool IsTextUnicode(const void* pBuffer, std::size_t nSize) {
  const unsigned char* p = static_cast<const unsigned char*>(pBuffer);
  if (!p || nSize < 2) return false;
  if (p[0] == 0xFF && p[1] == 0xFE) return true;
  if ((p[0] == 0xFE && p[1] == 0xFF) || nSize % 2 != 0) return false;
  std::size_t nPairs = nSize / 2, nHighZero = 0, nLowZero = 0;
  for (std::size_t i = 0; i < nPairs; ++i) {
    if (p[2 * i] == 0) ++nLowZero;
    if (p[2 * i + 1] == 0) ++nHighZero;
  }
  // At least half of the high bytes must be zero, and zero low bytes may be at most an eighth of
  // that count. For example, "41 00 42 00" gives 2 zero high bytes and none low, so it is true.
  return nHighZero * 2 >= nPairs && nLowZero * 8 <= nHighZero;
}

}  // namespace platform
