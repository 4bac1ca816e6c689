// The runner's SMBIOS walk over a raw table, handed over as the machine
// profile's table file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "runner/SmbiosTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  static const bool bProfile = setenv("UPDPKG_MACHINE", fuzz::ScratchFolder().c_str(), 1) == 0;
  (void)bProfile;
  fuzz::WriteInput("smbios.bin", pData, nSize);
  SmbiosTable table;
  std::uint32_t dwValue = 0;
  table.GetSystemId(dwValue);
  table.GetChassisType(dwValue);
  char szName[64];
  for (std::size_t nBuffer : {sizeof szName, std::size_t{1}, std::size_t{0}}) {
    std::fill(szName, szName + sizeof szName, '\0');
    table.GetProductName(szName, nBuffer);
  }
  return 0;
}
