/*
 * Reads the raw SMBIOS table. The structure bytes come from the profile's smbios.bin when a
 * machine profile is set, else from the firmware copy under /sys. GetSystemFirmwareTable reads the
 * table again on every call and works out the total size before copying anything. A caller can
 * therefore ask first with a null or small buffer, then call again with a buffer of the returned
 * size.
 */
#include "platform/windows/FirmwareTable.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "platform/windows/MachineProfile.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace {

constexpr const char* kSmbiosProfileTable = "smbios.bin";
// The firmware's copy of the structure table and its entry point, both
// readable by the administrator only on most systems.
constexpr const char* kFirmwareSmbiosTable = "/sys/firmware/dmi/tables/DMI";
constexpr const char* kFirmwareEntryPoint = "/sys/firmware/dmi/tables/smbios_entry_point";

// Copies the bytes read as a string into a vector; the qualified call reaches the platform reader,
// not this overload.
bool ReadWholeFile(const std::string& sPath, std::vector<std::uint8_t>& bytes) {
  std::string sBytes;
  if (!platform::ReadWholeFile(sPath, sBytes)) return false;
  bytes.assign(sBytes.begin(), sBytes.end());
  return true;
}

// Major and minor version and revision from the entry point: "_SM3_" (64-bit)
// keeps them at 7, 8 and 9, "_SM_" (32-bit) the versions at 6 and 7.
void ReadEntryPointVersion(std::uint8_t header[kRawSmbiosHeaderSize]) {
  std::vector<std::uint8_t> entry;
  if (!ReadWholeFile(kFirmwareEntryPoint, entry)) return;
  // The size checks cover the highest index read, 9 or 7. With an unreadable file or no matching
  // signature the version bytes stay 0.
  if (entry.size() >= 10 && std::memcmp(entry.data(), "_SM3_", 5) == 0) {
    header[1] = entry[7];
    header[2] = entry[8];
    header[3] = entry[9];
  } else if (entry.size() >= 8 && std::memcmp(entry.data(), "_SM_", 4) == 0) {
    header[1] = entry[6];
    header[2] = entry[7];
  }
}

}  // namespace

bool ReadSmbiosStructureTable(std::vector<std::uint8_t>& table) {
  if (HasMachineProfile()) return ReadWholeFile(MachineProfilePath(kSmbiosProfileTable), table);
  return ReadWholeFile(kFirmwareSmbiosTable, table);
}

std::uint32_t GetSystemFirmwareTable(std::uint32_t nProvider, std::uint32_t nTableId, void* pBuffer,
                                     std::uint32_t nBufferSize) {
  // Any other provider or table id, or a missing table, reports 0.
  if (nProvider != kFirmwareProviderRsmb || nTableId != 0) return 0;
  std::vector<std::uint8_t> table;
  if (!ReadSmbiosStructureTable(table)) return 0;
  // Refuses a table within 8 bytes of the 32-bit limit, so that adding the header cannot wrap
  // nTotal.
  if (table.size() > std::numeric_limits<std::uint32_t>::max() - kRawSmbiosHeaderSize) return 0;
  std::uint32_t nLength = static_cast<std::uint32_t>(table.size());
  std::uint32_t nTotal = nLength + kRawSmbiosHeaderSize;
  // A 300-byte table returns 308 whether or not it was copied; a 307-byte buffer gets nothing
  // written.
  if (!pBuffer || nBufferSize < nTotal) return nTotal;
  // The length is stored low byte first: 300 (0x12C) gives 0x2C, 0x01, 0, 0.
  std::uint8_t header[kRawSmbiosHeaderSize] = {0,
                                               0,
                                               0,
                                               0,
                                               static_cast<std::uint8_t>(nLength),
                                               static_cast<std::uint8_t>(nLength >> 8),
                                               static_cast<std::uint8_t>(nLength >> 16),
                                               static_cast<std::uint8_t>(nLength >> 24)};
  // With a profile the version bytes stay 0.
  if (!HasMachineProfile()) ReadEntryPointVersion(header);
  auto* pBytes = static_cast<std::uint8_t*>(pBuffer);
  std::memcpy(pBytes, header, kRawSmbiosHeaderSize);
  if (nLength) std::memcpy(pBytes + kRawSmbiosHeaderSize, table.data(), nLength);
  return nTotal;
}

}  // namespace platform
