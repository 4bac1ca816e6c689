// The library's own reader of the machine's SMBIOS table, fetched once
// through the firmware-table interface (platform/windows/FirmwareTable.h) and
// kept: BIOS vendor and version, product name and serial number, the OEM
// strings, the maker's system id (OEM structure 208), the token list (OEM
// structure 212), a keyed lookup, structure counts.
//
// It is separate from the runner's reader and shares no parsing with it.
// Every read stays inside the table: a structure whose length is below its
// 4-byte header or runs past the end, a string set without its end, a
// string number past the set, an offset outside the table: each answers
// "not found". Constructing a reader opens the library's debug trace log
// when its marker file exists; every query writes its progress there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sysmgmt {

// The key of ReadKeyedStructure: two bytes of the structure, each read as a
// signed 8-bit number, must equal the two values.
struct SmbiosKeySelector {
  std::int32_t m_nFirstValue;
  std::int32_t m_nSecondValue;
  std::int32_t m_nFirstOffset;
  std::int32_t m_nSecondOffset;
};

struct SmbiosKeyedQuery {
  std::int32_t m_nType;
  std::int32_t m_nWordOffset;
  std::int32_t m_nStringOffset;
  char* m_pszText;        // out: array copy of the string; the caller frees it with delete[]
  std::uint16_t m_nWord;  // out: the little-endian word at the word offset
};

class SmbiosReader {
 public:
  SmbiosReader();
  virtual ~SmbiosReader();
  SmbiosReader(const SmbiosReader&) = delete;
  SmbiosReader& operator=(const SmbiosReader&) = delete;

  bool Load();
  bool Initialize();
  bool Release();

  // The instance-th (from 0) structure of the type; the outputs point into
  // the reader's table until the next Load or Release.
  bool FindStructure(std::uint32_t* pLength, const std::uint8_t** ppStructure, std::uint32_t nType,
                     std::uint32_t nInstance);
  // A string field (its string number at nOffset), string nOffset of an OEM
  // Strings structure (type 11), or nLength raw bytes at nOffset of a type
  // 208 structure. *ppszText is an array copy the caller frees with delete[].
  bool ReadStructureString(std::uint32_t nType, std::uint32_t nOffset, std::uint32_t nLength, char** ppszText,
                           std::uint32_t nInstance);

  std::string GetBiosVendor();
  std::string GetBiosVersion();
  std::string GetProductName();
  std::string GetSerialNumber();
  std::string GetOemString();
  std::string GetSystemId();
  bool IsExpectedOemIdentity(const char* pszText);
  bool GetOemStrings(std::vector<std::string>* pStrings, std::uint32_t nInstance);
  bool HasOemMarker();
  bool HasToken(std::uint16_t nToken);
  std::uint32_t CountStructures(std::uint32_t nType);
  bool ReadKeyedStructure(SmbiosKeySelector selector, SmbiosKeyedQuery* pQuery);

 private:
  // One step of the walk: the formatted length of the structure at nPos and
  // where the next one starts (the size when it is the last one). False
  // when the structure does not lie whole in the table.
  bool MeasureAt(std::uint32_t nPos, std::uint32_t& nLength, std::uint32_t& nNext) const;
  // Start of string nNumber of the structure at nPos with formatted length
  // nLength, and its length; false when there is no such string.
  bool LocateString(std::uint32_t nPos, std::uint32_t nLength, std::uint32_t nNumber, std::uint32_t& nStart,
                    std::uint32_t& nSize) const;
  char* CopyString(std::uint32_t nPos, std::uint32_t nLength, std::uint32_t nNumber) const;
  // The byte at nOffset of the structure at nPos when it lies in the table.
  bool ByteAt(std::uint32_t nPos, std::int64_t nOffset, std::uint8_t& nByte) const;
  // The little-endian word at nOffset; false when either byte lies outside
  // the table.
  bool WordAt(std::uint32_t nPos, std::int64_t nOffset, std::uint16_t& nWord) const;
  std::string ReadField(std::uint32_t nType, std::uint32_t nOffset, std::uint32_t nLine);
  void Trace(std::uint32_t nLine, const std::string& sText) const;

  std::uint8_t* m_pTable;
  std::uint32_t m_nSize;
};

}  // namespace sysmgmt
