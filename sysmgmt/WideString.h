// The library's wide text: UTF-16 in a std::u16string, with the library's own
// UTF-8 conversions and the few text helpers its other classes use.
//
// Every narrow text the library exchanges is UTF-8. Sizes and positions count
// UTF-16 units. The class adds no state to the standard string, only a
// virtual destructor and helpers; it is not meant to be shared between
// threads. Nothing here throws of its own (exhausted memory aside).
#pragma once

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

namespace sysmgmt {

// Encoding selectors of the narrow constructor.
constexpr int kEncodingBytes = 0;  // each byte becomes one unit (Latin-1)
constexpr int kEncodingUtf8 = 1;   // UTF-8, as every caller in the library uses

class WideString : public std::u16string {
 public:
  WideString() = default;
  WideString(const std::u16string& sText) : std::u16string(sText) {}
  WideString(const char16_t* pText);
  WideString(const char* pText, int nEncoding);
  // Copies stop at the first NUL unit, as a C-string copy would.
  WideString(const WideString& other);
  WideString& operator=(const WideString& other);
  virtual ~WideString() = default;

  std::string ToNarrow() const;
  std::u16string ToStdWString() const { return *this; }

  WideString Substring(size_type nStart, size_type nCount) const;
  bool ContainsAnyOf(const WideString& sSet, size_type nStart) const;
  bool ContainsListedCharacter() const;
  bool IsValidName() const;
  // Replaces every occurrence in one pass from the left; text already
  // inserted is never searched again.
  WideString& ReplaceAll(const WideString& sSearched, const WideString& sReplacement);
  bool Split(const WideString& sSeparators, std::vector<WideString>& pieces) const;
  WideString Trim(const WideString& sStrip) const;
  double ToDouble() const;
  int ToInt(std::ios_base& (*pManipulator)(std::ios_base&)) const;
  int CopyToBuffer(char* pBuffer, std::uint32_t* pSize) const;
  // The format must hold exactly one integer conversion that fits the
  // value's width (%d, %u, %x ... for 32 bits; PRId64 and kin for 64 bits);
  // any other format appends nothing and answers 1. 0 when appended.
  int AppendFormatted(std::int32_t nValue, const WideString& sFormat);
  int AppendFormatted(std::int64_t nValue, const WideString& sFormat);
  int AppendNumber(std::int32_t nValue);
  int AppendNumber(std::int64_t nValue);
  int AppendHexNumber(std::int32_t nValue);
  int AppendHexNumber(std::int64_t nValue);
  static int NotFound() { return -1; }
};

// UTF-8 codec of the library. Invalid input (a stray continuation byte, a
// truncated or overlong sequence, an encoded surrogate, a value past
// U+10FFFF, a byte 0xF8 or above) and unpaired surrogates on output become
// U+FFFD, so neither direction hides or forges a character.
std::u16string DecodeUtf8(const char* pText, std::size_t nLength);
std::string EncodeUtf8(const std::u16string& sText);

bool operator==(const WideString& left, const char* pRight);
bool operator==(const char* pLeft, const WideString& right);
bool operator==(const WideString& left, const char16_t* pRight);
bool operator==(const char16_t* pLeft, const WideString& right);
WideString operator+(const WideString& left, const char* pRight);
WideString operator+(const char* pLeft, const WideString& right);
WideString operator+(const WideString& left, const char16_t* pRight);
WideString operator+(const char16_t* pLeft, const WideString& right);
WideString& operator+=(WideString& left, const char* pRight);

}  // namespace sysmgmt
