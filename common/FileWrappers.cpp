/*
 * Each function turns its std::wstring arguments into C strings for one system call and returns
 * that call's result untouched, logging nothing. Most go through the Os forwarders of OsCalls.h;
 * CopyOneLink, CreateOneDirectory and FileExists call the platform layer directly.
 */
#include "common/FileWrappers.h"

#include "common/OsCalls.h"

bool CopyOneFile(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists) {
  // bFailIfExists is passed on as it is; whether an existing target is overwritten is left to the
  // system copy.
  return OsCopyFile(sSource.c_str(), sTarget.c_str(), bFailIfExists);
}

bool CopyOneLink(const std::wstring& sSource, const std::wstring& sTarget, bool bFailIfExists) {
  // Goes straight to platform::CopySymbolicLink; no Os forwarder stands between.
  return platform::CopySymbolicLink(sSource.c_str(), sTarget.c_str(), bFailIfExists);
}

bool CreateOneDirectory(const std::wstring& sPath, const platform::SecurityAttributes* pAttributes) {
  return platform::CreateDirectory(sPath.c_str(), pAttributes);
}

bool DeleteOneFile(const std::wstring& sPath) { return OsDeleteFile(sPath.c_str()); }

// The handle returned is the one FindNextEntry takes; nothing here closes it.
platform::FindHandle FindFirstEntry(const std::wstring& sPattern, platform::FindData* pData) {
  return OsFindFirstFile(sPattern.c_str(), pData);
}

bool FindNextEntry(platform::FindHandle hFind, platform::FindData* pData) { return OsFindNextFile(hFind, pData); }

// The raw attribute bits come back, so a failed query has to be told apart by comparing with
// platform::kInvalidFileAttributes.
std::uint32_t GetPathAttributes(const std::wstring& sPath) { return OsGetFileAttributes(sPath.c_str()); }

bool RemoveOneDirectory(const std::wstring& sPath) { return OsRemoveDirectory(sPath.c_str()); }

bool SetPathAttributes(const std::wstring& sPath, std::uint32_t dwAttributes) {
  return OsSetFileAttributes(sPath.c_str(), dwAttributes);
}

std::int32_t OpenRegistryKey(platform::RegistryKey hRoot, const std::wstring& sSubKey, std::uint32_t nOptions,
                             std::uint32_t samDesired, platform::RegistryKey* phKey) {
  // The registry status comes back as a number, not as bool, unlike the file wrappers.
  return OsRegOpenKeyEx(hRoot, sSubKey.c_str(), nOptions, samDesired, phKey);
}

std::int32_t QueryRegistryValue(platform::RegistryKey hKey, const std::wstring& sValueName, std::uint32_t* pReserved,
                                std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData) {
  return OsRegQueryValueEx(hKey, sValueName.c_str(), pReserved, pType, pData, pcbData);
}

// Takes a narrow string, unlike every other wrapper, and is true for any kind of entry that
// platform::KindOf reports other than kNone.
bool FileExists(const std::string& sPath) { return platform::KindOf(sPath, true) != platform::EntryKind::kNone; }
