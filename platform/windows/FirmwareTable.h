// The firmware-table interface: the raw SMBIOS table as the firmware hands
// it out, behind an 8-byte header (calling-method byte, major and minor
// version, DMI revision, 32-bit little-endian table length), answered the
// way Windows answers: the size the caller needs, with the bytes copied
// only when the caller's buffer holds them all.
//
// The structure bytes come from the machine profile's smbios.bin when a
// profile is set (the header's version bytes are then 0), else from the
// firmware's copy in /sys with the version bytes of its entry point. The
// program's management-query facade (platform/windows/Wmi.h) reads the same bytes
// through ReadSmbiosStructureTable. Only the raw SMBIOS provider exists.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The provider signature of the raw SMBIOS table, 'RSMB'.
constexpr std::uint32_t kFirmwareProviderRsmb = 0x52534D42;
constexpr std::uint32_t kRawSmbiosHeaderSize = 8;

// The structure table without any header; false when there is none.
bool ReadSmbiosStructureTable(std::vector<std::uint8_t>& table);

// The size of the provider's table with its header, or 0 when there is no
// such table. The bytes are copied into pBuffer only when nBufferSize is at
// least that size (a null buffer or size 0 only asks for the size).
std::uint32_t GetSystemFirmwareTable(std::uint32_t nProvider, std::uint32_t nTableId, void* pBuffer,
                                     std::uint32_t nBufferSize);

}  // namespace platform
