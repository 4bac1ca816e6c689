/*
 * Reads a module's version record and writes its file version as four dot-separated numbers into
 * the caller's buffer. The size query, the read of the whole record and the lookup of its fixed
 * block must run in that order, as each step uses what the one before produced; any failure gives
 * false.
 */
#include "common/FileVersion.h"

#include <cstdint>
#include <vector>

#include "common/Convert.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "platform/windows/CString.h"
#include "platform/system/FileSystem.h"
#include "platform/windows/VersionInfo.h"

bool GetFileVersionString(const wchar_t* pPath, wchar_t* pOut) {
  if (!pPath || !pOut) return false;
  std::uint32_t nHandle = 0;
  // A size of zero means the file has no readable version record, so nothing more is tried.
  std::uint32_t nSize = platform::GetFileVersionInfoSize(pPath, &nHandle);
  if (nSize == 0) return false;
  std::vector<unsigned char> buffer(nSize);
  void* pFixed = nullptr;
  std::uint32_t nLength = 0;
  if (!platform::GetFileVersionInfo(pPath, nHandle, nSize, buffer.data()) ||
      !platform::VerQueryValue(buffer.data(), L"\\", &pFixed, &nLength) || nLength < sizeof(platform::FixedFileInfo)) {
    return false;
  }
  const platform::FixedFileInfo* pInfo = static_cast<const platform::FixedFileInfo*>(pFixed);
  CString sVersion;
  // Each 32-bit half holds two 16-bit numbers, high part first: dwFileVersionMS 0x00050002 and
  // dwFileVersionLS 0x0A280001 give "5.2.2600.1".
  sVersion.Format(helpertext::kFileVersionFormat, pInfo->dwFileVersionMS >> 16, pInfo->dwFileVersionMS & 0xFFFF,
                  pInfo->dwFileVersionLS >> 16, pInfo->dwFileVersionLS & 0xFFFF);
  std::wstring sText = ToWide(ToNarrow(ToWide(sVersion)));
  // The copy is bounded by platform::kMaxPath, so pOut must hold that many characters; only a
  // result of 0 counts as success.
  return OsWcsCpyS(pOut, platform::kMaxPath, sText.c_str()) == 0;
}
