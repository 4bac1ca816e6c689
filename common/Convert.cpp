/*
 * Converts text between wide, narrow UTF-8 and CString forms, and reads a leading decimal int.
 * Each converter stops at the first NUL inside its input, either by measuring with strlen or
 * wcslen before the codec call or by rebuilding through c_str. The map overloads convert each key
 * and value in turn, so two keys that become equal after conversion leave one entry, and the one
 * later in source key order wins. ParseValue builds the number in 64 bits so that overflow is
 * caught before any narrowing.
 */
#include "common/Convert.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>

#include "platform/text/TextCodec.h"
#include "platform/text/TextPieces.h"

namespace {
// Rebuilding from c_str drops everything from the first embedded NUL on, so "12", a NUL, then "34"
// gives just "12".
std::string UpToNul(const std::string& sText) { return std::string(sText.c_str()); }
std::wstring UpToNul(const std::wstring& sText) { return std::wstring(sText.c_str()); }
}  // namespace

std::wstring ToWide(const std::string& sText) {
  const char* p = sText.c_str();
  return platform::Utf8ToWide(p, std::strlen(p));
}

std::wstring ToWide(const CString& sText) { return std::wstring(sText.GetString()); }

std::wstring ToWide(const std::wstring& sText) { return sText; }

std::map<std::wstring, std::wstring> ToWide(const std::map<std::string, std::string>& source) {
  std::map<std::wstring, std::wstring> result;
  for (const auto& entry : source) result[ToWide(entry.first)] = ToWide(entry.second);
  return result;
}

std::string ToNarrow(const std::wstring& sText) {
  const wchar_t* p = sText.c_str();
  return platform::WideToUtf8(p, std::wcslen(p));
}

std::string ToNarrow(const CStringA& sText) { return std::string(sText.GetString()); }

std::string ToNarrow(const std::string& sText) { return sText; }

std::map<std::string, std::string> ToNarrow(const std::map<std::wstring, std::wstring>& source) {
  std::map<std::string, std::string> result;
  for (const auto& entry : source) result[ToNarrow(entry.first)] = ToNarrow(entry.second);
  return result;
}

CString ToCString(const std::string& sText) { return CString(ToWide(sText)); }

CString ToCString(const std::wstring& sText) { return CString(UpToNul(sText)); }

void ParseValue(const std::string& sText, int& nValue) {
  const std::string sUsed = UpToNul(sText);
  std::size_t i = 0;
  while (i < sUsed.size() && platform::IsAsciiBlank(sUsed[i])) ++i;
  bool bNegative = false;
  // The sign is consumed here, so a lone "-" then finds no digits and returns at the digit check
  // below.
  if (i < sUsed.size() && (sUsed[i] == '+' || sUsed[i] == '-')) bNegative = sUsed[i++] == '-';
  // Gathered wider than an int, and given up once past any int's size, so
  // an overflowing number leaves the caller's value as it was.
  constexpr std::int64_t kLimit = -static_cast<std::int64_t>(std::numeric_limits<int>::min());
  std::int64_t nRead = 0;
  const std::size_t nFirstDigit = i;
  for (; i < sUsed.size() && sUsed[i] >= '0' && sUsed[i] <= '9'; ++i) {
    nRead = nRead * 10 + (sUsed[i] - '0');
    if (nRead > kLimit) return;
  }
  // Nothing numeric after the blanks and sign, as in "  -x", leaves nValue as it was.
  if (i == nFirstDigit) return;
  if (bNegative) nRead = -nRead;
  // Only the positive side can still be one past int's range here, because a negated value of at
  // most kLimit always fits.
  if (nRead > std::numeric_limits<int>::max()) return;
  nValue = static_cast<int>(nRead);
}
