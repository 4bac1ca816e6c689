// The machine's raw SMBIOS structure table, read through the management
// service (platform/windows/Wmi.h) when the object is made, and three answers taken
// from it: the system id of the maker's OEM structure (type 208), the product
// name of the System Information structure (type 1) and the chassis type of
// the System Enclosure structure (type 3).
//
// Every use makes its own object, so the table is read afresh. The walk
// reads only inside the table and inside each structure: a damaged table
// (cut short, a length below the header, a string set without its end, a
// string number past the set) answers "not found", never reads beyond.
// It does not interpret anything else of the table.
#pragma once

#include <cstddef>
#include <cstdint>

class TraceScope;

class SmbiosTable {
 public:
  SmbiosTable();
  ~SmbiosTable();
  SmbiosTable(const SmbiosTable&) = delete;
  SmbiosTable& operator=(const SmbiosTable&) = delete;

  // Copies the table; false leaves the object without data.
  bool ReadFromWmi();
  // The id of the first type-208 structure (the word at offset 8 when byte 6
  // is 0xFE and the structure is long enough).
  bool GetSystemId(std::uint32_t& dwId);
  // The product name into a zeroed buffer of nSize characters, terminator
  // included; true with the buffer untouched when the structure names no
  // string, true with an empty buffer when the name does not fit.
  bool GetProductName(char* pBuffer, std::size_t nSize);
  // Byte 5 of the first type-3 structure, lock bit included.
  bool GetChassisType(std::uint32_t& dwType);

 private:
  // The first structure of the type from nOffset on: its offset, formatted
  // length, and where the structure after it starts. False at the end of the
  // table or where the table is damaged.
  bool FindStructure(TraceScope& trace, std::uint8_t nType, bool bWithHandle, std::size_t& nOffset,
                     std::size_t& nLength, std::size_t& nNext) const;
  // The formatted length of the structure at nOffset and the start of the
  // next one; false when the structure does not lie whole in the table.
  bool MeasureStructure(std::size_t nOffset, std::size_t& nLength, std::size_t& nNext) const;
  bool CopyProductName(TraceScope& trace, std::size_t nOffset, std::size_t nLength, std::size_t nNext, char* pBuffer,
                       std::size_t nSize) const;

  std::uint8_t* m_pData;
  std::uint32_t m_dwSize;
};
