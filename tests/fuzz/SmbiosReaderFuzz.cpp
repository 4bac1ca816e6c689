// The library's own SMBIOS reader over a raw table, handed over as the
// machine profile's table file. The first 16 bytes choose the queries'
// types, offsets and selectors; the rest is the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sysmgmt/SmbiosReader.h"

namespace {

std::int32_t Signed(const std::uint8_t* pData, std::size_t nAt) {
  std::int32_t nValue = 0;
  std::memcpy(&nValue, pData + nAt, sizeof nValue);
  return nValue;
}

}  // namespace

using namespace sysmgmt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  static const bool bProfile = setenv("UPDPKG_MACHINE", fuzz::ScratchFolder().c_str(), 1) == 0;
  (void)bProfile;
  if (nSize < 16) return 0;
  fuzz::WriteInput("smbios.bin", pData + 16, nSize - 16);
  SmbiosReader reader;
  if (!reader.Load()) return 0;
  reader.GetBiosVendor();
  reader.GetBiosVersion();
  reader.GetProductName();
  reader.GetSerialNumber();
  reader.GetOemString();
  reader.GetSystemId();
  reader.HasOemMarker();
  reader.HasToken(static_cast<std::uint16_t>(pData[0] | pData[1] << 8));
  reader.CountStructures(pData[2]);
  std::vector<std::string> strings;
  reader.GetOemStrings(&strings, pData[3] & 3);
  std::uint32_t nLength = 0;
  const std::uint8_t* pStructure = nullptr;
  reader.FindStructure(&nLength, &pStructure, pData[2], pData[3] & 3);
  char* pszText = nullptr;
  if (reader.ReadStructureString(pData[2], pData[4], pData[5], &pszText, pData[3] & 3)) delete[] pszText;
  SmbiosKeySelector selector{Signed(pData, 4), Signed(pData, 8), pData[12] - 8, pData[13] - 8};
  SmbiosKeyedQuery query{pData[2], pData[14] - 8, pData[15] - 8, nullptr, 0};
  if (reader.ReadKeyedStructure(selector, &query)) delete[] query.m_pszText;
  reader.Release();
  return 0;
}
