// Little-endian fields of the binary records the programs read and write
// (the zip records, the SMBIOS structures): read from bytes whatever their
// alignment, and appended to a string. Header-only and free of the rest of
// the platform layer, so the unzip tool, which carries no platform layer,
// reads its records with it too.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The nBytes (at most 8) bytes at p as a little-endian number.
inline std::uint64_t ReadLe(const void* p, int nBytes) {
  const unsigned char* pBytes = static_cast<const unsigned char*>(p);
  std::uint64_t v = 0;
  for (int i = nBytes - 1; i >= 0; --i) v = (v << 8) | pBytes[i];
  return v;
}

inline std::uint16_t ReadLe16(const void* p) { return static_cast<std::uint16_t>(ReadLe(p, 2)); }
inline std::uint32_t ReadLe32(const void* p) { return static_cast<std::uint32_t>(ReadLe(p, 4)); }

// Appends the low nBytes bytes of v, the lowest first.
inline void AppendLe(std::string& s, std::uint64_t v, int nBytes) {
  for (int i = 0; i < nBytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace platform
