/*
 * Gives each system call used by the helpers its own function, which forwards every argument
 * unchanged to the platform layer and returns its result as it is. There is no check, conversion,
 * logging or shared state, and the calls need no order among themselves. FileWrappers.cpp and
 * GetFileVersionString call these instead of the platform layer, so each call has one point where
 * it can be replaced.
 */
#include "common/OsCalls.h"

#include "platform/windows/Locale.h"
#include "platform/text/SafeCopy.h"
#include "platform/text/ShellPath.h"
#include "platform/windows/SystemMessages.h"

// Reached from CopyOneFile; the overwrite choice travels down untouched.
bool OsCopyFile(const wchar_t* pSource, const wchar_t* pTarget, bool bFailIfExists) {
  return platform::CopyFile(pSource, pTarget, bFailIfExists);
}

bool OsDeleteFile(const wchar_t* pPath) { return platform::DeleteFile(pPath); }

platform::FindHandle OsFindFirstFile(const wchar_t* pPattern, platform::FindData* pData) {
  return platform::FindFirstFile(pPattern, pData);
}

bool OsFindNextFile(platform::FindHandle hFind, platform::FindData* pData) {
  return platform::FindNextFile(hFind, pData);
}

// No check of the result: a failed query comes back as the platform's invalid-attributes value,
// for the caller to test.
std::uint32_t OsGetFileAttributes(const wchar_t* pPath) { return platform::GetFileAttributes(pPath); }

bool OsRemoveDirectory(const wchar_t* pPath) { return platform::RemoveDirectory(pPath); }

bool OsSetFileAttributes(const wchar_t* pPath, std::uint32_t dwAttributes) {
  return platform::SetFileAttributes(pPath, dwAttributes);
}

// The registry status is returned as std::int32_t with no mapping to true or false.
std::int32_t OsRegOpenKeyEx(platform::RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t nOptions,
                            std::uint32_t samDesired, platform::RegistryKey* phResult) {
  return platform::RegOpenKeyEx(hKey, pSubKey, nOptions, samDesired, phResult);
}

std::int32_t OsRegQueryValueEx(platform::RegistryKey hKey, const wchar_t* pValueName, std::uint32_t* pReserved,
                               std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData) {
  return platform::RegQueryValueEx(hKey, pValueName, pReserved, pType, pData, pcbData);
}

std::uint32_t OsGetFullPathName(const wchar_t* pPath, std::uint32_t nBufferLength, wchar_t* pBuffer,
                                wchar_t** ppFilePart) {
  // The returned count and the buffer contents are exactly what the platform call gives; how a
  // short buffer is reported is left to it.
  return platform::GetFullPathName(pPath, nBufferLength, pBuffer, ppFilePart);
}

int OsGetLocaleInfo(std::uint32_t nLocale, std::uint32_t nType, wchar_t* pData, int nSize) {
  return platform::GetLocaleInfo(nLocale, nType, pData, nSize);
}

std::uint32_t OsGetModuleFileName(platform::ModuleHandle hModule, wchar_t* pBuffer, std::uint32_t nSize) {
  return platform::GetModuleFileName(hModule, pBuffer, nSize);
}

// These path functions edit the caller's buffer in place, so pPath must point to writable memory.
bool OsPathAppend(wchar_t* pPath, const wchar_t* pMore) { return platform::PathAppend(pPath, pMore); }

void OsPathRemoveExtension(wchar_t* pPath) { platform::PathRemoveExtension(pPath); }

bool OsPathRemoveFileSpec(wchar_t* pPath) { return platform::PathRemoveFileSpec(pPath); }

std::uint32_t OsFormatMessage(std::uint32_t dwFlags, platform::ModuleHandle hSource, std::uint32_t dwMessageId,
                              std::uint32_t dwLanguageId, void* pBuffer, std::uint32_t nSize, void* pArguments) {
  // pBuffer and pArguments are passed through as untyped pointers; their meaning depends on
  // dwFlags in the platform call.
  return platform::FormatMessage(dwFlags, hSource, dwMessageId, dwLanguageId, pBuffer, nSize, pArguments);
}

platform::ModuleHandle OsLoadLibrary(const wchar_t* pName) { return platform::LoadLibrary(pName); }

int OsStrCpyS(char* pTarget, std::size_t nSize, const char* pSource) {
  return platform::StrCpyS(pTarget, nSize, pSource);
}

// GetFileVersionString treats a result of 0 from this as success.
int OsWcsCpyS(wchar_t* pTarget, std::size_t nSize, const wchar_t* pSource) {
  return platform::WcsCpyS(pTarget, nSize, pSource);
}
