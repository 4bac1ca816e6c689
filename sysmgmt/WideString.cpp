/*
 * Implements the UTF-16 text class on std::u16string, together with the UTF-8 codec that every
 * narrow conversion uses: char-pointer constructors and operators decode with DecodeUtf8, and
 * ToNarrow encodes with EncodeUtf8. The helpers return new values, except ReplaceAll, which edits
 * in place. Numbers are appended by formatting with snprintf into a stack buffer and decoding that
 * text back, once IsSingleIntegerFormat has matched the format to the value's width.
 */
#include "sysmgmt/WideString.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/text/TextCodec.h"
#include "sysmgmt/LibraryTexts.h"

namespace sysmgmt {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Writes one code point in its shortest form; e.g. U+00E9 gives 0xC3 0xA9, and the lead byte's top
// bits tell a decoder the sequence length.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether a runtime format holds exactly one integer conversion whose length
// modifier is one of the given ones; a wrong width would read garbage.
bool IsSingleIntegerFormat(const std::string& sFormat, const char* const* pModifiers) {
  int nConversions = 0;
  // Walks each conversion as flags, width, precision, modifier, type letter. E.g. "%08x" counts 1
  // with modifier "", and "%%%d" skips the literal percent and counts the d. "%*d", "%s", a
  // trailing lone "%" or a second conversion each answer false.
  for (std::size_t i = 0; i < sFormat.size(); ++i) {
    if (sFormat[i] != '%') continue;
    if (i + 1 < sFormat.size() && sFormat[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < sFormat.size() && std::strchr("-+ #0", sFormat[j])) ++j;
    while (j < sFormat.size() && sFormat[j] >= '0' && sFormat[j] <= '9') ++j;
    if (j < sFormat.size() && sFormat[j] == '.') {
      ++j;
      while (j < sFormat.size() && sFormat[j] >= '0' && sFormat[j] <= '9') ++j;
    }
    // The whole run of h, l, j, z, t is compared against the list, so for 32 bits, where only ""
    // is listed, "%ld" and "%hd" are refused.
    std::size_t nModifier = j;
    while (j < sFormat.size() && std::strchr("hljzt", sFormat[j])) ++j;
    if (j >= sFormat.size() || !std::strchr("diouxX", sFormat[j])) return false;
    std::string sModifier = sFormat.substr(nModifier, j - nModifier);
    bool bKnown = false;
    for (const char* const* pM = pModifiers; *pM; ++pM) bKnown = bKnown || sModifier == *pM;
    if (!bKnown) return false;
    ++nConversions;
    i = j;
  }
  return nConversions == 1;
}

// The length modifier inside PRId64 ("l" or "ll"), found once.
std::string Int64Modifier() {
  // PRId64 holds the letters for int64_t, such as "ld" or "lld"; dropping the final d leaves the
  // modifier.
  std::string s = PRId64;
  return s.substr(0, s.size() - 1);
}

}  // namespace

std::u16string DecodeUtf8(const char* pText, std::size_t nLength) {
  std::u16string out;
  // One unit per input byte is the most the output can need, since no sequence yields more units
  // than it has bytes.
  out.reserve(nLength);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
  std::size_t i = 0;
  while (i < nLength) {
    if (p[i] < 0x80) {
      out += static_cast<char16_t>(p[i++]);
      continue;
    }
    const platform::Utf8Sequence seq = platform::DecodeUtf8Sequence(p + i, nLength - i);
    i += seq.nBytes;
    if (seq.state != platform::Utf8State::kValid) {
      out += kReplacement;
      while (i < nLength && IsContinuation(p[i])) ++i;  // one mark per broken sequence
      continue;
    }
    char32_t cp = seq.cCode;
    // Code points above U+FFFF become a surrogate pair; e.g. U+1F600 less 0x10000 is 0xF600, whose
    // top ten bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (cp >> 10));
      out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string EncodeUtf8(const std::u16string& sText) {
  std::string out;
  out.reserve(sText.size() * 2);
  for (std::size_t i = 0; i < sText.size(); ++i) {
    char16_t c = sText[i];
    // A high unit followed by a low one joins into one code point: 0xD83D 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
    if (IsHighSurrogate(c) && i + 1 < sText.size() && IsLowSurrogate(sText[i + 1])) {
      char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (sText[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

WideString::WideString(const char16_t* pText) {
  if (pText) assign(pText);
}

WideString::WideString(const char* pText, int nEncoding) {
  if (!pText || !*pText) return;
  if (nEncoding == kEncodingUtf8) {
    assign(DecodeUtf8(pText, std::strlen(pText)));
  } else if (nEncoding == kEncodingBytes) {
    // Each byte is read as unsigned, so 0x80 to 0xFF become U+0080 to U+00FF instead of negative
    // numbers; an encoding other than the two selectors leaves the text empty.
    for (const char* p = pText; *p; ++p) push_back(static_cast<unsigned char>(*p));
  }
}

WideString::WideString(const WideString& other) : std::u16string(other.c_str()) {}

WideString& WideString::operator=(const WideString& other) {
  std::u16string::operator=(other);
  return *this;
}

std::string WideString::ToNarrow() const { return EncodeUtf8(*this); }

WideString WideString::Substring(size_type nStart, size_type nCount) const {
  // A start past the end answers empty instead of letting substr throw; a count past the end is
  // cut by substr.
  if (empty() || nStart > size()) return WideString();
  return WideString(substr(nStart, nCount));
}

bool WideString::ContainsAnyOf(const WideString& sSet, size_type nStart) const {
  if (sSet.empty()) return false;
  return find_first_of(sSet, nStart) != npos;
}

bool WideString::ContainsListedCharacter() const { return ContainsAnyOf(WideString(texts::kListedCharacters), 0); }

bool WideString::IsValidName() const {
  return !empty() && !ContainsAnyOf(WideString(texts::kInvalidNameCharacters), 0);
}

WideString& WideString::ReplaceAll(const WideString& sSearched, const WideString& sReplacement) {
  if (sSearched.empty()) return *this;
  // One pass from left to right into a new text: inserted text is never
  // searched again, so a replacement that forms the searched text with what
  // follows it cannot make the work grow without end.
  std::u16string sResult;
  size_type nFrom = 0;
  // E.g. "aXbX" with "X" replaced by "YY": matches at 1 and 3 copy "a", "YY", "b", "YY", nFrom
  // ends at 4, and the empty rest gives "aYYbYY".
  for (size_type nAt = find(sSearched); nAt != npos; nAt = find(sSearched, nFrom)) {
    sResult.append(*this, nFrom, nAt - nFrom);
    sResult.append(sReplacement);
    nFrom = nAt + sSearched.size();
  }
  // nFrom stays 0 only when nothing matched, since a match at 0 still moves it past the searched
  // text; the text is then left as it was.
  if (nFrom == 0) return *this;
  sResult.append(*this, nFrom, npos);
  assign(sResult);
  return *this;
}

bool WideString::Split(const WideString& sSeparators, std::vector<WideString>& pieces) const {
  if (sSeparators.empty()) return false;
  size_type nStart = 0;
  // Pieces are appended to what the vector already holds, and empty pieces are skipped, so "a,,b"
  // split on "," adds "a" and "b"; the loop ends once the start passes the end.
  while (nStart <= size()) {
    size_type nEnd = find_first_of(sSeparators, nStart);
    if (nEnd == npos) nEnd = size();
    if (nEnd > nStart) pieces.push_back(WideString(substr(nStart, nEnd - nStart)));
    nStart = nEnd + 1;
  }
  return true;
}

WideString WideString::Trim(const WideString& sStrip) const {
  // E.g. "  ab " stripped of " " gives "ab"; a text made only of stripped units gives empty.
  size_type nFirst = find_first_not_of(sStrip);
  if (nFirst == npos) return WideString();
  size_type nLast = find_last_not_of(sStrip);
  return WideString(substr(nFirst, nLast - nFirst + 1));
}

double WideString::ToDouble() const {
  std::istringstream in(ToNarrow());
  double d = 0;
  // Unreadable text answers 0, the same as "0"; reading stops at the first character that cannot
  // continue the number, so "12abc" gives 12.
  if (!(in >> d)) return 0;
  return d;
}

int WideString::ToInt(std::ios_base& (*pManipulator)(std::ios_base&)) const {
  std::istringstream in(ToNarrow());
  // A manipulator such as std::hex sets the base first, so "ff" gives 255; null reads decimal.
  if (pManipulator) in >> pManipulator;
  int n = 0;
  if (!(in >> n)) return 0;
  return n;
}

int WideString::CopyToBuffer(char* pBuffer, std::uint32_t* pSize) const {
  // 1 for a null buffer or size, or a size of zero, which leaves no room even for the terminating
  // NUL.
  if (!pBuffer || !pSize || *pSize == 0) return 1;
  std::string s = ToNarrow();
  // The caller's size bounds the copy: a text that does not fit is cut,
  // never written past the buffer.
  std::size_t nCopy = s.size() < *pSize ? s.size() : *pSize - 1;
  // E.g. size 4 and text "hello": "hel" is copied and NUL-terminated, and *pSize becomes 5, the
  // whole length, so the caller can tell the text was cut.
  std::memcpy(pBuffer, s.data(), nCopy);
  pBuffer[nCopy] = '\0';
  *pSize = static_cast<std::uint32_t>(s.size());
  return 0;
}

int WideString::AppendFormatted(std::int32_t nValue, const WideString& sFormat) {
  static const char* const kModifiers[] = {"", nullptr};
  std::string sNarrow = sFormat.ToNarrow();
  if (!IsSingleIntegerFormat(sNarrow, kModifiers)) return 1;
  char buffer[100];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The check has proved one conversion that takes an int, so the value matches it; the result is
  // then decoded as UTF-8 and appended.
  std::snprintf(buffer, sizeof(buffer), sNarrow.c_str(), nValue);
#pragma GCC diagnostic pop
  *this += buffer;
  return 0;
}

int WideString::AppendFormatted(std::int64_t nValue, const WideString& sFormat) {
  static const std::string sModifier = Int64Modifier();
  const char* const kModifiers[] = {sModifier.c_str(), nullptr};
  std::string sNarrow = sFormat.ToNarrow();
  if (!IsSingleIntegerFormat(sNarrow, kModifiers)) return 1;
  char buffer[1000];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof(buffer), sNarrow.c_str(), nValue);
#pragma GCC diagnostic pop
  *this += buffer;
  return 0;
}

int WideString::AppendNumber(std::int32_t nValue) {
  return AppendFormatted(nValue, WideString(texts::kDecimal32Format));
}
int WideString::AppendNumber(std::int64_t nValue) {
  return AppendFormatted(nValue, WideString(texts::kDecimal64Format));
}
int WideString::AppendHexNumber(std::int32_t nValue) {
  return AppendFormatted(nValue, WideString(texts::kHex32Format));
}
int WideString::AppendHexNumber(std::int64_t nValue) {
  return AppendFormatted(nValue, WideString(texts::kHex64Format));
}

bool operator==(const WideString& left, const char* pRight) {
  return static_cast<const std::u16string&>(left) == WideString(pRight, kEncodingUtf8);
}
bool operator==(const char* pLeft, const WideString& right) { return right == pLeft; }
bool operator==(const WideString& left, const char16_t* pRight) {
  return static_cast<const std::u16string&>(left) == WideString(pRight);
}
bool operator==(const char16_t* pLeft, const WideString& right) { return right == pLeft; }

WideString operator+(const WideString& left, const char* pRight) {
  WideString result;
  result.assign(left);
  result += pRight;
  return result;
}
WideString operator+(const char* pLeft, const WideString& right) {
  WideString result(pLeft, kEncodingUtf8);
  result.append(right);
  return result;
}
WideString operator+(const WideString& left, const char16_t* pRight) {
  WideString result;
  result.assign(left);
  if (pRight) result.append(pRight);
  return result;
}
WideString operator+(const char16_t* pLeft, const WideString& right) {
  WideString result(pLeft);
  result.append(right);
  return result;
}
WideString& operator+=(WideString& left, const char* pRight) {
  left.append(WideString(pRight, kEncodingUtf8));
  return left;
}

}  // namespace sysmgmt
