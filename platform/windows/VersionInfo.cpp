/*
 * Reads a file's version record and serves it through the version resource calls: ReadRecord
 * fetches the Key=Value text from the file's resource block, BuildFixedInfo parses FileVersion and
 * ProductVersion into a FixedFileInfo, and that structure is the whole version data handed out.
 * GetFileVersionInfoSize and GetFileVersionInfo each read and parse the file again, while
 * VerQueryValue only points back into the caller's buffer.
 */
#include "platform/windows/VersionInfo.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <sys/stat.h>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"
#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"
#include "platform/text/TextPieces.h"

namespace platform {
namespace {

// The program's own file by the text of its path (which, once the file is
// gone, names "... (deleted)" or whatever was put there) or by identity.
bool IsOwnProgram(const std::string& sPath) {
  // The text comparison comes first, so the program's own path counts without touching the file
  // system; otherwise device and inode must match those of the held image.
  if (sPath == OwnProgramPath()) return true;
  struct stat file, own;
  const int nOwn = OwnImageDescriptor();
  return nOwn >= 0 && stat(sPath.c_str(), &file) == 0 && fstat(nOwn, &own) == 0 && file.st_dev == own.st_dev &&
         file.st_ino == own.st_ino;
}

// The record text of a file; false (last error set) when it has none. The
// program's own record is read through its held image, never by name.
bool ReadRecord(const std::string& sPath, std::string& sRecord) {
  ResourceBlock block;
  const bool bOwn = IsOwnProgram(sPath);
  const ResourceBlock* pBlock = bOwn ? OwnResourceBlock() : (OpenResourceBlock(block, sPath) ? &block : nullptr);
  if (!pBlock) {
    // Only the running program has a fallback: with no resource block of its own it answers with
    // the built-in record.
    if (bOwn) {
      sRecord = kBuiltInVersionRecord;
      return true;
    }
    SetLastError(kErrorResourceDataNotFound);
    return false;
  }
  const ResourceEntry* pEntry = pBlock->Find(ResourceId(kResourceTypeVersion), kVersionRecordName);
  if (!pEntry) {
    SetLastError(kErrorResourceTypeNotFound);
    return false;
  }
  if (!pBlock->Read(*pEntry, sRecord)) {
    SetLastError(kErrorIoDevice);
    return false;
  }
  return true;
}

// "a.b.c.d" (one to four numbers of 0..65535; missing ones are 0).
bool ParseVersion(const std::string& sText, std::uint32_t& nMs, std::uint32_t& nLs) {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::size_t nCount = 0, nPos = 0;
  while (nCount < 4) {
    std::size_t nEnd = sText.find('.', nPos);
    std::string sPart = sText.substr(nPos, nEnd == std::string::npos ? std::string::npos : nEnd - nPos);
    // At most five digits keeps stoul in range before the 0xFFFF check; an empty part, as in
    // "1..2" or a trailing dot, fails.
    if (sPart.empty() || sPart.size() > 5 || sPart.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long nValue = std::stoul(sPart);
    if (nValue > 0xFFFF) return false;
    parts[nCount++] = static_cast<std::uint32_t>(nValue);
    if (nEnd == std::string::npos) break;
    nPos = nEnd + 1;
    // A dot after the fourth number would start a fifth part, which is rejected.
    if (nCount == 4) return false;
  }
  // E.g. "1.2.3" gives parts 1, 2, 3, 0: nMs = 0x00010002 and nLs = 0x00030000.
  nMs = parts[0] << 16 | parts[1];
  nLs = parts[2] << 16 | parts[3];
  return true;
}

bool BuildFixedInfo(const std::string& sRecord, FixedFileInfo& info) {
  bool bFileVersion = false;
  for (std::string sLine : SplitLines(sRecord)) {
    if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
    std::size_t nEq = sLine.find('=');
    if (nEq == std::string::npos) continue;
    std::string sKey = sLine.substr(0, nEq), sValue = sLine.substr(nEq + 1);
    // A later FileVersion line overrides an earlier one and only the last decides success; a bad
    // ProductVersion is ignored and leaves its fields as they were.
    if (sKey == "FileVersion") bFileVersion = ParseVersion(sValue, info.dwFileVersionMS, info.dwFileVersionLS);
    if (sKey == "ProductVersion") ParseVersion(sValue, info.dwProductVersionMS, info.dwProductVersionLS);
  }
  return bFileVersion;
}

bool ReadFixedInfo(const wchar_t* pPath, FixedFileInfo& info) {
  if (!pPath) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::string sRecord;
  if (!ReadRecord(WideToUtf8(pPath, std::wcslen(pPath)), sRecord)) return false;
  if (!BuildFixedInfo(sRecord, info)) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(const wchar_t* pPath, std::uint32_t* pHandle) {
  if (pHandle) *pHandle = 0;
  FixedFileInfo info;
  return ReadFixedInfo(pPath, info) ? static_cast<std::uint32_t>(sizeof(FixedFileInfo)) : 0;
}

bool GetFileVersionInfo(const wchar_t* pPath, std::uint32_t /*nHandle*/, std::uint32_t nSize, void* pData) {
  FixedFileInfo info;
  // The buffer is checked before the file is read, so a short buffer fails with insufficient
  // buffer even for a file that has no record.
  if (!pData || nSize < sizeof(FixedFileInfo)) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  if (!ReadFixedInfo(pPath, info)) return false;
  std::memcpy(pData, &info, sizeof(info));
  return true;
}

bool VerQueryValue(const void* pBlock, const wchar_t* pSubBlock, void** ppBuffer, std::uint32_t* pLength) {
  // Only the exact root block "\" is known; since the version data is the FixedFileInfo itself,
  // the result points at the caller's block unchanged.
  if (!pBlock || !pSubBlock || !ppBuffer || std::wcscmp(pSubBlock, L"\\") != 0) return false;
  *ppBuffer = const_cast<void*>(pBlock);
  if (pLength) *pLength = static_cast<std::uint32_t>(sizeof(FixedFileInfo));
  return true;
}

}  // namespace platform
