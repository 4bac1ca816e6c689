// Known folders of the system. Only the common application-data folder is
// known here: the environment variable UPDPKG_DATA (a relative one taken
// from the current folder), else /var/lib. A user other than root who
// cannot write it gets their own state folder in its place
// ($XDG_STATE_HOME, else ~/.local/state).
#pragma once

#include <cstdint>

#include "platform/system/FileSystem.h"

namespace platform {

constexpr const char* kCommonDataVariable = "UPDPKG_DATA";
constexpr const char* kDefaultCommonDataFolder = "/var/lib";
constexpr int kCsidlCommonAppData = 0x23;
constexpr int kCsidlFlagCreate = 0x8000;

// Writes the folder into a buffer of kMaxPath characters. With
// kCsidlFlagCreate a missing folder is created (with its parents). Returns 0
// on success, else a failure result (0x80070000 | system error code).
// Every folder on the way must be trusted (OpenTrustedFolder), and missing
// ones are made with an exact mode (0755; 0700 for a user's own folder).
std::int32_t GetFolderPath(int nFolder, wchar_t* pPath);
// Why the last GetFolderPath refused a folder on the way (sFolder empty
// when it did not).
const FolderRefusal& GetFolderPathRefusal();

}  // namespace platform
