// Builds SMBIOS structure tables for the tests: structures with their
// formatted area and string set, one after the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sysmgmt {
namespace test {

// One structure: type, the formatted bytes after the 4-byte header, and
// its strings (none: the two-NUL empty set).
inline std::string Structure(std::uint8_t nType, const std::vector<std::uint8_t>& body,
                             const std::vector<std::string>& strings = {}, std::uint16_t nHandle = 0) {
  std::string s;
  s += static_cast<char>(nType);
  s += static_cast<char>(4 + body.size());
  s += static_cast<char>(nHandle & 0xFF);
  s += static_cast<char>(nHandle >> 8);
  for (std::uint8_t b : body) s += static_cast<char>(b);
  if (strings.empty()) return s + std::string(2, '\0');
  for (const std::string& sText : strings) s += sText + '\0';
  return s + '\0';
}

inline std::string EndOfTable() { return Structure(127, {}); }

// An OEM Strings structure with the given strings and count.
inline std::string OemStrings(const std::vector<std::string>& strings, std::uint8_t nCount) {
  return Structure(11, {nCount}, strings);
}

}  // namespace test
}  // namespace sysmgmt
