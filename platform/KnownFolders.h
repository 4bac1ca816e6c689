// Known folders of the system. Only the common application-data folder is
// known here: the environment variable UPDPKG_DATA (a relative one taken
// from the current folder), else /var/lib.
#pragma once

#include <cstdint>

namespace platform {

constexpr const char* kCommonDataVariable = "UPDPKG_DATA";
constexpr const char* kDefaultCommonDataFolder = "/var/lib";
constexpr int kCsidlCommonAppData = 0x23;
constexpr int kCsidlFlagCreate = 0x8000;

// Writes the folder into a buffer of kMaxPath characters. With
// kCsidlFlagCreate a missing folder is created (with its parents). Returns 0
// on success, else a failure result (0x80070000 | system error code).
std::int32_t GetFolderPath(int nFolder, wchar_t* pPath);

}  // namespace platform
