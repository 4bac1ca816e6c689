// The registry, kept in the machine profile's file registry.txt.
//
// Keys are named by their full path from a root key; names compare without
// regard to letter case. A key holds typed values, may refuse access and
// may be volatile (docs/machine-profile.md gives the file's layout). Keys
// are opened, created, read and closed; values are set and deleted. Every
// change rewrites the file at once (a new file renamed over the old one),
// so another process, and the next run, sees it. Without a profile, or
// without the file, no key exists and nothing can be created. String
// values are wide text: their data is wchar_t units with the terminating
// NUL, sizes in bytes.
#pragma once

#include <cstdint>

namespace platform {

using RegistryKey = std::uintptr_t;
constexpr RegistryKey kHKeyClassesRoot = 0x80000000;
constexpr RegistryKey kHKeyCurrentUser = 0x80000001;
constexpr RegistryKey kHKeyLocalMachine = 0x80000002;
constexpr RegistryKey kHKeyUsers = 0x80000003;

constexpr std::uint32_t kRegNone = 0;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegQword = 11;

constexpr std::uint32_t kKeyQueryValue = 0x1;
constexpr std::uint32_t kKeySetValue = 0x2;
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;
constexpr std::uint32_t kKeyWow64_64Key = 0x100;
constexpr std::uint32_t kKeyWow64_32Key = 0x200;
// The access bits that change a key; a read-only key refuses them.
constexpr std::uint32_t kKeyWriteBits = 0x2 | 0x4 | 0x20 | 0x10000 | 0x40000 | 0x80000;

constexpr const char* kRegistryProfileFile = "registry.txt";

// Key creation options and what a creation did.
constexpr std::uint32_t kRegOptionNonVolatile = 0;
constexpr std::uint32_t kRegOptionVolatile = 1;  // gone at the next restart of the system
constexpr std::uint32_t kRegCreatedNewKey = 1;
constexpr std::uint32_t kRegOpenedExistingKey = 2;

// Status codes are system error codes (platform/errors/ErrorCodes.h).
std::int32_t RegOpenKeyEx(RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t nOptions, std::uint32_t samDesired,
                          RegistryKey* phResult);
std::int32_t RegQueryValueEx(RegistryKey hKey, const wchar_t* pValueName, std::uint32_t* pReserved,
                             std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData);
std::int32_t RegCloseKey(RegistryKey hKey);
// Opens the key, creating it (and the keys on the way) when it is missing.
// The class and security arguments of the original are not modelled.
std::int32_t RegCreateKeyEx(RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t nOptions, std::uint32_t samDesired,
                            RegistryKey* phResult, std::uint32_t* pDisposition);
// Needs a key opened with kKeySetValue. Types: REG_SZ and REG_EXPAND_SZ
// (wide text with its NUL, no line breaks), REG_DWORD (4 bytes), REG_QWORD
// (8 bytes), REG_BINARY; anything else is refused as an invalid parameter.
std::int32_t RegSetValueEx(RegistryKey hKey, const wchar_t* pValueName, std::uint32_t nType, const unsigned char* pData,
                           std::uint32_t cbData);
// Needs a key opened with kKeySetValue.
std::int32_t RegDeleteValue(RegistryKey hKey, const wchar_t* pValueName);

// Narrow forms for callers that keep UTF-8 texts. The profile holds one
// registry view: the 32-bit and 64-bit view flags (kKeyWow64_32Key,
// kKeyWow64_64Key) are accepted and both views see the same keys. A string
// value is handed back as UTF-8 with its terminating NUL, sizes in bytes, so
// a buffer sized for the Windows answer holds the text it would there.
std::int32_t RegOpenKeyExA(RegistryKey hKey, const char* pSubKey, std::uint32_t nOptions, std::uint32_t samDesired,
                           RegistryKey* phResult);
std::int32_t RegQueryValueExA(RegistryKey hKey, const char* pValueName, std::uint32_t* pReserved, std::uint32_t* pType,
                              unsigned char* pData, std::uint32_t* pcbData);

}  // namespace platform
