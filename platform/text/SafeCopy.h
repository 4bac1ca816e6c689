// The runtime library's bounded string copies (strcpy_s, wcscpy_s): copy a
// whole text with its NUL into a buffer of a given size, or copy nothing.
// Result 0, or 22 (a null argument or zero size; the buffer, when there is
// one, gets an empty text) or 34 (the text does not fit; the buffer gets an
// empty text). No handler is called.
#pragma once

#include <cstddef>

namespace platform {

constexpr int kCopyInvalidArgument = 22;
constexpr int kCopyOutOfRange = 34;

int StrCpyS(char* pTarget, std::size_t nSize, const char* pSource);
int WcsCpyS(wchar_t* pTarget, std::size_t nSize, const wchar_t* pSource);

}  // namespace platform
