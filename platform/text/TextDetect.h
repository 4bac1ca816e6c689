// Whether a buffer of bytes is likely UTF-16LE text: a little-endian
// byte-order mark, or (without one) an even length whose odd bytes are mostly
// zero while its even bytes are not, as in text of Latin letters. A reversed
// byte-order mark, an odd length or an empty buffer is not.
#pragma once

#include <cstddef>

namespace platform {

bool IsTextUnicode(const void* pBuffer, std::size_t nSize);

}  // namespace platform
