// Forwarders: each does nothing but call the platform function it is named
// after, taking and returning exactly what that function does. They give
// the helpers (and tests) one seam per system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/system/FileSystem.h"
#include "platform/system/Modules.h"
#include "platform/windows/Registry.h"

// Reached from CopyOneFile, which hands bFailIfExists on unchanged.
bool OsCopyFile(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists);
bool OsDeleteFile(const wchar_t* pPath);
// The handle returned is the one OsFindNextFile takes; none of these forwarders closes it.
platform::FindHandle OsFindFirstFile(const wchar_t* pPattern, platform::FindData* pData);
bool OsFindNextFile(platform::FindHandle hFind, platform::FindData* pData);
// Returns raw attribute bits; callers must test for platform::kInvalidFileAttributes themselves.
std::uint32_t OsGetFileAttributes(const wchar_t* pPath);
bool OsRemoveDirectory(const wchar_t* pPath);
bool OsSetFileAttributes(const wchar_t* pPath, std::uint32_t dwAttributes);
// Unlike the file calls, the registry forwarders return a status number rather than bool.
std::int32_t OsRegOpenKeyEx(platform::RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t nOptions,
                            std::uint32_t samDesired, platform::RegistryKey* phResult);
std::int32_t OsRegQueryValueEx(platform::RegistryKey hKey, const wchar_t* pValueName, std::uint32_t* pReserved,
                               std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData);
std::uint32_t OsGetFullPathName(const wchar_t* pPath, std::uint32_t nBufferLength, wchar_t* pBuffer,
                                wchar_t** ppFilePart);
int OsGetLocaleInfo(std::uint32_t nLocale, std::uint32_t nType, wchar_t* pData, int nSize);
std::uint32_t OsGetModuleFileName(platform::ModuleHandle hModule, wchar_t* pBuffer, std::uint32_t nSize);
// The path functions write into the caller's buffer in place.
bool OsPathAppend(wchar_t* pPath, const wchar_t* pMore);
void OsPathRemoveExtension(wchar_t* pPath);
bool OsPathRemoveFileSpec(wchar_t* pPath);
std::uint32_t OsFormatMessage(std::uint32_t dwFlags, platform::ModuleHandle hSource, std::uint32_t dwMessageId,
                              std::uint32_t dwLanguageId, void* pBuffer, std::uint32_t nSize, void* pArguments);
platform::ModuleHandle OsLoadLibrary(const wchar_t* pName);
int OsStrCpyS(char* pTarget, std::size_t nSize, const char* pSource);
// GetFileVersionString bounds this copy with platform::kMaxPath and treats 0 as success.
int OsWcsCpyS(wchar_t* pTarget, std::size_t nSize, const wchar_t* pSource);
