// Thin wrappers: one system call each over a wide string, the result passed
// back unchanged or as bool. They log nothing; the last error
// (platform::GetLastError) tells why a call failed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/FileSystem.h"
#include "platform/windows/Registry.h"
#include "platform/system/Security.h"

bool CopyOneFile(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists);
// Copies a symbolic link as a link, never what it points at.
bool CopyOneLink(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists);
bool CreateOneDirectory(const std::wstring& sPath, const platform::SecurityAttributes* pAttributes);
bool DeleteOneFile(const std::wstring& sPath);
platform::FindHandle FindFirstEntry(const std::wstring& sPattern, platform::FindData* pData);
bool FindNextEntry(platform::FindHandle hFind, platform::FindData* pData);
std::uint32_t GetPathAttributes(const std::wstring& sPath);
bool RemoveOneDirectory(const std::wstring& sPath);
bool SetPathAttributes(const std::wstring& sPath, std::uint32_t dwAttributes);
std::int32_t OpenRegistryKey(platform::RegistryKey hRoot, const std::wstring& sSubKey, std::uint32_t nOptions,
                             std::uint32_t samDesired, platform::RegistryKey* phKey);
std::int32_t QueryRegistryValue(platform::RegistryKey hKey, const std::wstring& sValueName, std::uint32_t* pReserved,
                                std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData);

// True when the runtime's status query of the path succeeds (files and
// folders alike, following links).
bool FileExists(const std::string& sPath);
