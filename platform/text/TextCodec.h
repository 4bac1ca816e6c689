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
// How one UTF-8 sequence at the start of a byte range decodes. Every UTF-8
// reader of the program and its library goes through this one decoder, so a
// name or text means the same code points wherever it is read.
enum class Utf8State : unsigned char {
  kValid,
  // Not UTF-8: a stray or unknown lead byte, an overlong form, an encoded
  // surrogate, a value past U+10FFFF, or a lead whose sequence breaks off
  // before a byte that is no continuation byte.
  kInvalid,
  // The range ends inside the sequence, every byte after the lead so far a
  // continuation byte: a reader of a stream waits for the next piece; a
  // reader of a whole text takes it as invalid.
  kCut,
};
struct Utf8Sequence {
  char32_t cCode;      // U+FFFD unless kValid
  std::size_t nBytes;  // at least one; an invalid sequence ends before the
                       // byte that broke it, so that byte starts the next
  Utf8State state;
};
// p holds n > 0 bytes.
Utf8Sequence DecodeUtf8Sequence(const unsigned char* p, std::size_t n);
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
