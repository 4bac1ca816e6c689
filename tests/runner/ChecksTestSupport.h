// Shared helpers of the checks' tests: a machine profile of its own per test
// (UPDPKG_MACHINE points at it), SMBIOS structure tables built byte by byte,
// and a sink that catches what is logged.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/Trace.h"
#include "tests/common/TempFolder.h"

namespace checkstest {

using Bytes = std::vector<std::uint8_t>;

class MachineProfile {
 public:
  MachineProfile() { setenv("UPDPKG_MACHINE", m_folder.Path().c_str(), 1); }
  ~MachineProfile() { unsetenv("UPDPKG_MACHINE"); }
  MachineProfile(const MachineProfile&) = delete;
  MachineProfile& operator=(const MachineProfile&) = delete;

  void Write(const std::string& sName, const std::string& sText) const {
    std::ofstream(m_folder.Sub(sName), std::ios::binary) << sText;
  }
  void WriteTable(const Bytes& table) const { Write("smbios.bin", std::string(table.begin(), table.end())); }
  const std::string& Path() const { return m_folder.Path(); }

 private:
  TempFolder m_folder;
};

// A structure: type, length (header + formatted bytes), handle, the
// formatted bytes after the header, then the string set.
inline Bytes Structure(std::uint8_t nType, const Bytes& formatted, const std::vector<std::string>& vStrings,
                       std::uint16_t nHandle = 0x0100) {
  Bytes bytes = {nType, static_cast<std::uint8_t>(4 + formatted.size()), static_cast<std::uint8_t>(nHandle & 0xFF),
                 static_cast<std::uint8_t>(nHandle >> 8)};
  bytes.insert(bytes.end(), formatted.begin(), formatted.end());
  for (const std::string& s : vStrings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  if (vStrings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The maker's OEM structure of the given length: byte 6 and the word at 8.
inline Bytes OemStructure(std::uint8_t nLength, std::uint8_t nByte6, std::uint16_t nWord8 = 0) {
  Bytes formatted(nLength - 4, 0);
  if (nLength > 6) formatted[2] = nByte6;
  if (nLength > 9) {
    formatted[4] = static_cast<std::uint8_t>(nWord8 & 0xFF);
    formatted[5] = static_cast<std::uint8_t>(nWord8 >> 8);
  }
  return Structure(208, formatted, {});
}

// System Information: manufacturer string 1, product-name string number.
inline Bytes SystemInformation(std::uint8_t nProductString, const std::vector<std::string>& vStrings,
                               std::uint8_t nLength = 8) {
  Bytes formatted(nLength - 4, 0);
  formatted[0] = 1;
  if (nLength > 5) formatted[1] = nProductString;
  return Structure(1, formatted, vStrings);
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes table;
  for (const Bytes& part : parts) table.insert(table.end(), part.begin(), part.end());
  return table;
}

inline const Bytes& EndOfTable() {
  static const Bytes bytes = Structure(127, {}, {});
  return bytes;
}

// Catches every line logged while it lives (a verbose sink at the end of
// the registry).
class LogCapture {
 public:
  LogCapture() { GetTraceSinks().push_back(TraceSink(&m_stream, 2, 0, false)); }
  ~LogCapture() { GetTraceSinks().pop_back(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::wstring Text() const { return m_stream.Text(); }
  bool Holds(const std::wstring& sText) const { return Text().find(sText) != std::wstring::npos; }

 private:
  MemoryTraceStream m_stream;
};

}  // namespace checkstest
