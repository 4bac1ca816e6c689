// Hexadecimal texts of whole numbers, narrow and wide, without leading zeros
// and without a prefix, in the letter case asked for: the forms the log and
// the messages give codes, masks and identifiers in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

inline std::string HexText(std::uint64_t nValue, bool bUpper = false) {
  char szText[24];
  std::snprintf(szText, sizeof szText, bUpper ? "%llX" : "%llx", static_cast<unsigned long long>(nValue));
  return szText;
}

inline std::wstring WideHexText(std::uint64_t nValue, bool bUpper = false) {
  const std::string sText = HexText(nValue, bUpper);
  return std::wstring(sText.begin(), sText.end());
}

}  // namespace platform
