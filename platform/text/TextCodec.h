// UTF-8 and UTF-16 conversions of wide text.
//
// Wide text holds code points (wchar_t is 32 bits here). Narrow text is UTF-8,
// independent of the process locale. Invalid input bytes decode to U+FFFD; a
// wide character that UTF-8 cannot carry (a lone surrogate, a value past
// U+10FFFF) encodes to the default character '?', as a code-page conversion
// would. Nothing here throws short of exhausted memory.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

constexpr char kDefaultNarrowChar = '?';
constexpr wchar_t kReplacementChar = 0xFFFD;

std::wstring Utf8ToWide(const char* pText, std::size_t nLength);
std::wstring Utf8ToWide(const std::string& sText);
// Decodes one UTF-8 sequence at p (at most n bytes, n > 0) into cOut, U+FFFD
// when it is not valid, and answers the bytes it takes, at least one: an
// invalid sequence takes the bytes up to the one that broke it, so that byte
// is read again as the start of the next.
std::size_t DecodeUtf8Sequence(const unsigned char* p, std::size_t n, char32_t& cOut);
std::string WideToUtf8(const wchar_t* pText, std::size_t nLength);
std::string WideToUtf8(const std::wstring& sText);

// UTF-16LE bytes of a wide text: surrogate pairs above U+FFFF, U+FFFD for a
// value that UTF-16 cannot carry.
std::string WideToUtf16Le(const std::wstring& sText);
// The same appended to sOut, for a writer that keeps one buffer.
void AppendUtf16Le(std::string& sOut, const wchar_t* pText, std::size_t nLength);
// Wide text from UTF-16LE bytes; an odd trailing byte and unpaired surrogates
// become U+FFFD.
std::wstring Utf16LeToWide(const char* pBytes, std::size_t nBytes);

}  // namespace platform
