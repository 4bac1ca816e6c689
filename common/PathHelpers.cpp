/*
 * Wraps the platform's module-name, full-path, short-path, locale and shell path calls so each
 * result lands in a std::wstring with no fixed length limit. The query functions first ask for the
 * length they need, or for module names grow a buffer until the answer fits. The editing functions
 * copy the path into a working buffer, let the shell routine change it in place and copy it back.
 * GetModuleNameWithoutExtension chains GetModulePath, GetFullPathAndFileName and RemoveExtension,
 * and every function reports failure only by returning false.
 */
#include "common/PathHelpers.h"

#include <vector>

#include "common/OsCalls.h"
#include "platform/system/FileSystem.h"
#include "platform/text/ShellPath.h"

bool GetModulePath(platform::ModuleHandle hModule, std::wstring& sPath) {
  // The module-name call gives no needed size, so the buffer doubles until the answer is shorter
  // than it; an answer equal to nSize means the name was cut. Say the first size were 260: a
  // 300-character name answers 260, and the second pass, with 520, answers 300.
  for (std::uint32_t nSize = platform::kMaxPath;; nSize *= 2) {
    std::vector<wchar_t> buffer(nSize);
    std::uint32_t nLength = OsGetModuleFileName(hModule, buffer.data(), nSize);
    // Zero is the call's failure, and it is not retried.
    if (nLength == 0) return false;
    if (nLength < nSize) {
      sPath.assign(buffer.data(), nLength);
      return true;
    }
  }
}

bool GetModuleNameWithoutExtension(platform::ModuleHandle hModule, std::wstring& sName) {
  std::wstring sPath, sFullPath, sFileName;
  if (!GetModulePath(hModule, sPath) || !GetFullPathAndFileName(sPath, sFullPath, sFileName)) return false;
  // Programs here carry no extension, and then the file name is not filled
  // in; the last component is the name all the same.
  if (sFileName.empty()) sFileName = platform::PathFindFileName(sFullPath.c_str());
  if (!RemoveExtension(sFileName)) return false;
  sName = sFileName;
  return true;
}

bool GetFullPathAndFileName(const std::wstring& sPath, std::wstring& sFullPath, std::wstring& sFileName) {
  wchar_t szProbe[1];
  // A one-character buffer can never hold a full path, so the call answers the size it needs,
  // terminator included.
  std::uint32_t nNeeded = OsGetFullPathName(sPath.c_str(), 1, szProbe, nullptr);
  if (nNeeded == 0) return false;
  std::vector<wchar_t> buffer(nNeeded);
  wchar_t* pFilePart = nullptr;
  std::uint32_t nLength = OsGetFullPathName(sPath.c_str(), nNeeded, buffer.data(), &pFilePart);
  // A success answers the length without the terminator, so an answer not below nNeeded means the
  // path no longer fits the size asked for.
  if (nLength == 0 || nLength >= nNeeded) return false;
  sFullPath.assign(buffer.data(), nLength);
  if (pFilePart) {
    std::wstring sComponent(pFilePart);
    std::wstring sWithoutExtension = sComponent;
    // The component is kept only when removing its extension changes it: "tool.exe" is stored,
    // "tool" is not.
    if (RemoveExtension(sWithoutExtension) && sWithoutExtension != sComponent) sFileName = sComponent;
  }
  return true;
}

bool GetShortPath(std::wstring sPath, std::wstring& sShortPath) {
  // The same two-call pattern: a null buffer of size zero asks for the size.
  std::uint32_t nNeeded = platform::GetShortPathName(sPath.c_str(), nullptr, 0);
  if (nNeeded == 0) return false;
  std::vector<wchar_t> buffer(nNeeded);
  std::uint32_t nLength = platform::GetShortPathName(sPath.c_str(), buffer.data(), nNeeded);
  if (nLength == 0 || nLength >= nNeeded) return false;
  sShortPath.assign(buffer.data(), nLength);
  return true;
}

bool GetLocaleString(std::uint32_t nLocale, std::uint32_t nType, std::wstring& sText) {
  int nNeeded = OsGetLocaleInfo(nLocale, nType, nullptr, 0);
  if (nNeeded == 0) return false;
  std::vector<wchar_t> buffer(static_cast<std::size_t>(nNeeded));
  if (OsGetLocaleInfo(nLocale, nType, buffer.data(), nNeeded) == 0) return false;
  // Assigned up to the first null, so the terminator counted in nNeeded is not kept.
  sText = buffer.data();
  return true;
}

bool AppendPath(std::wstring& sPath, const std::wstring& sMore) {
  // Room for both texts plus ten characters, covering the separator the join may add and the
  // terminator.
  std::vector<wchar_t> buffer(sPath.size() + sMore.size() + 10);
  if (OsWcsCpyS(buffer.data(), buffer.size(), sPath.c_str()) != 0) return false;
  if (!OsPathAppend(buffer.data(), sMore.c_str())) return false;
  sPath = buffer.data();
  return true;
}

bool RemoveExtension(std::wstring& sPath) {
  // One more than the text, for the terminator; removing an extension only shortens the text.
  std::vector<wchar_t> buffer(sPath.size() + 1);
  if (OsWcsCpyS(buffer.data(), buffer.size(), sPath.c_str()) != 0) return false;
  OsPathRemoveExtension(buffer.data());
  sPath = buffer.data();
  return true;
}

bool RemoveFileSpec(std::wstring& sPath) {
  std::vector<wchar_t> buffer(sPath.size() + 1);
  if (OsWcsCpyS(buffer.data(), buffer.size(), sPath.c_str()) != 0) return false;
  // The shell call answers false when it removed nothing, and sPath is then left as it was.
  if (!OsPathRemoveFileSpec(buffer.data())) return false;
  sPath = buffer.data();
  return true;
}
