/*
 * Answers Windows-style registry calls from a text profile read through ReadMachineProfileFile.
 * Each RegOpenKeyEx reads and parses the whole file into a map keyed by folded key path, then
 * checks that the key or a key below it exists and what access the key allows. It hands out a
 * heap-allocated OpenKey holding a copy of that key's values as the handle; the predefined roots
 * are recognised by value and never allocated. Queries look values up in that copy, so changes to
 * the file are not seen through a handle already open, and RegCloseKey frees it.
 */
#include "platform/Registry.h"

#include <cstring>
#include <cwctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/MachineProfile.h"
#include "platform/TextCodec.h"

namespace platform {
namespace {

struct RegistryValue {
  std::uint32_t nType = kRegNone;
  std::string sData;  // the bytes a query returns
};

struct RegistryKeyData {
  std::wstring sAccess;  // empty, L"none" or L"read-only"
  std::map<std::wstring, RegistryValue> values;  // by folded name; "" is the default value
};

struct OpenKey {
  std::wstring sPath;  // folded full path
  RegistryKeyData data;
};

std::wstring Fold(std::wstring sText) {
  // towlower follows the current C locale; folding lets key and value names match without regard
  // to case.
  for (wchar_t& ch : sText) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return sText;
}

std::wstring Trim(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L" \t\r");
  if (b == std::wstring::npos) return std::wstring();
  // Spaces, tabs and carriage returns are trimmed, the last so that files with CRLF line ends
  // parse the same.
  return s.substr(b, s.find_last_not_of(L" \t\r") - b + 1);
}

const wchar_t* RootName(RegistryKey hKey) {
  switch (hKey) {
    case kHKeyClassesRoot: return L"hkey_classes_root";
    case kHKeyCurrentUser: return L"hkey_current_user";
    case kHKeyLocalMachine: return L"hkey_local_machine";
    case kHKeyUsers: return L"hkey_users";
    // Callers take any other value to be an OpenKey pointer.
    default: return nullptr;
  }
}

// A folded key path with the short root names spelt out and no empty parts.
std::wstring NormalizeKeyPath(const std::wstring& sPath) {
  static const std::map<std::wstring, std::wstring> shortRoots = {
      {L"hkcr", L"hkey_classes_root"}, {L"hkcu", L"hkey_current_user"},
      {L"hklm", L"hkey_local_machine"}, {L"hku", L"hkey_users"}};
  std::wstring sResult;
  std::wistringstream in(Fold(sPath));
  std::wstring sPart;
  while (std::getline(in, sPart, L'\\')) {
    sPart = Trim(sPart);
    if (sPart.empty()) continue;
    // Only the first non-empty part may be a short root, so "HKLM\\Software" and
    // "hkey_local_machine\\software" give the same path.
    if (sResult.empty()) {
      auto it = shortRoots.find(sPart);
      if (it != shortRoots.end()) sPart = it->second;
    }
    // Empty or blank parts were skipped, so doubled or trailing backslashes do not change the
    // path.
    sResult += (sResult.empty() ? L"" : L"\\") + sPart;
  }
  return sResult;
}

void AppendLe(std::string& sData, std::uint64_t nValue, int nBytes) {
  // Low byte first: 0x12345678 with nBytes 4 gives the bytes 78 56 34 12.
  for (int i = 0; i < nBytes; ++i) sData += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// "REG_DWORD:4" and the like; false for a type or text we cannot read.
bool ParseValue(const std::wstring& sText, RegistryValue& value) {
  std::size_t nColon = sText.find(L':');
  if (nColon == std::wstring::npos) return false;
  std::wstring sType = Fold(Trim(sText.substr(0, nColon)));
  std::wstring sData = sText.substr(nColon + 1);
  try {
    if (sType == L"reg_sz" || sType == L"reg_expand_sz") {
      value.nType = sType == L"reg_sz" ? kRegSz : kRegExpandSz;
      // The stored bytes are the raw wchar_t array with its terminator, so the size counts the NUL
      // in units of the platform's sizeof(wchar_t).
      value.sData.assign(reinterpret_cast<const char*>(sData.c_str()), (sData.size() + 1) * sizeof(wchar_t));
    } else if (sType == L"reg_dword" || sType == L"reg_qword") {
      std::size_t nUsed = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal; trailing text, or a DWORD above
      // 0xFFFFFFFF, rejects the value.
      std::uint64_t nValue = std::stoull(Trim(sData), &nUsed, 0);
      bool bDword = sType == L"reg_dword";
      if (nUsed != Trim(sData).size() || (bDword && nValue > 0xFFFFFFFFull)) return false;
      value.nType = bDword ? kRegDword : kRegQword;
      AppendLe(value.sData, nValue, bDword ? 4 : 8);
    } else if (sType == L"reg_binary") {
      std::wistringstream in(sData);
      std::wstring sByte;
      value.nType = kRegBinary;
      // Bytes are hex numbers separated by whitespace, such as "01 ff 2A"; no bytes at all give an
      // empty binary value.
      while (in >> sByte) {
        std::size_t nUsed = 0;
        unsigned long nByte = std::stoul(sByte, &nUsed, 16);
        if (nUsed != sByte.size() || nByte > 0xFF) return false;
        value.sData += static_cast<char>(nByte);
      }
    } else {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Reads registry.txt; false when there is no profile file.
bool LoadRegistry(std::map<std::wstring, RegistryKeyData>& keys) {
  std::string sContents;
  if (!ReadMachineProfileFile(kRegistryProfileFile, sContents)) return false;
  std::wistringstream in(Utf8ToWide(sContents));
  std::wstring sLine, sKey;
  while (std::getline(in, sLine)) {
    sLine = Trim(sLine);
    // Lines that start with # or ; are comments.
    if (sLine.empty() || sLine[0] == L'#' || sLine[0] == L';') continue;
    if (sLine.front() == L'[' && sLine.back() == L']') {
      sKey = NormalizeKeyPath(sLine.substr(1, sLine.size() - 2));
      // A bracketed line registers the key even if it gets no values, so an empty section still
      // exists for KeyExists.
      keys[sKey];
      continue;
    }
    std::size_t nEq = sLine.find(L'=');
    // Value lines before any section, or without "=", are ignored, as are values whose text
    // ParseValue rejects.
    if (sKey.empty() || nEq == std::wstring::npos) continue;
    std::wstring sName = Fold(Trim(sLine.substr(0, nEq)));
    std::wstring sValue = Trim(sLine.substr(nEq + 1));
    // The !access line sets the key's access rule instead of adding a value.
    if (sName == L"!access") {
      keys[sKey].sAccess = Fold(sValue);
      continue;
    }
    RegistryValue value;
    // @ names the default value, stored under the empty name; a later line with the same name
    // replaces an earlier one.
    if (ParseValue(sValue, value)) keys[sKey].values[sName == L"@" ? L"" : sName] = value;
  }
  return true;
}

bool KeyExists(const std::map<std::wstring, RegistryKeyData>& keys, const std::wstring& sPath) {
  for (const auto& entry : keys) {
    // A key exists if it was named or if any named key lies below it, so "a" exists when only
    // "a\\b" is listed. The added backslash keeps "ab" from counting as below "a".
    if (entry.first == sPath || entry.first.compare(0, sPath.size() + 1, sPath + L"\\") == 0) return true;
  }
  return false;
}

OpenKey* AsOpenKey(RegistryKey hKey) {
  // Roots and 0 are never OpenKey pointers; any other value is taken to be one that RegOpenKeyEx
  // allocated.
  return RootName(hKey) || hKey == 0 ? nullptr : reinterpret_cast<OpenKey*>(hKey);
}

}  // namespace

std::int32_t RegOpenKeyEx(RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t /*nOptions*/,
                          std::uint32_t samDesired, RegistryKey* phResult) {
  if (!phResult || hKey == 0) return static_cast<std::int32_t>(kErrorInvalidParameter);
  // The subkey is resolved against the root's full name or the open key's stored path and then
  // normalised, so a null or empty subkey opens the base key itself.
  std::wstring sBase = RootName(hKey) ? RootName(hKey) : AsOpenKey(hKey)->sPath;
  std::wstring sPath = NormalizeKeyPath(sBase + L"\\" + (pSubKey ? pSubKey : L""));
  std::map<std::wstring, RegistryKeyData> keys;
  // The profile is read afresh on every open; a missing profile file reports the key as not found.
  if (!LoadRegistry(keys) || !KeyExists(keys, sPath)) return static_cast<std::int32_t>(kErrorFileNotFound);
  // For a key that exists only as the parent of listed keys, operator[] supplies empty data: no
  // values and no access rule.
  RegistryKeyData& data = keys[sPath];
  // "none" refuses every open; "read-only" refuses an open only when samDesired asks for any of
  // kKeyWriteBits.
  bool bRefused = data.sAccess == L"none" || (data.sAccess == L"read-only" && (samDesired & kKeyWriteBits));
  if (bRefused) return static_cast<std::int32_t>(kErrorAccessDenied);
  *phResult = reinterpret_cast<RegistryKey>(new OpenKey{sPath, data});
  return static_cast<std::int32_t>(kErrorSuccess);
}

namespace {

// The value a query names, or a status code for its absence.
std::int32_t FindValue(RegistryKey hKey, const std::wstring& sName, const RegistryValue*& pValue) {
  // A root handle has no values of its own, so any query on it reports not found.
  if (RootName(hKey)) return static_cast<std::int32_t>(kErrorFileNotFound);
  OpenKey* pKey = AsOpenKey(hKey);
  if (!pKey) return static_cast<std::int32_t>(kErrorInvalidHandle);
  auto it = pKey->data.values.find(Fold(sName));
  if (it == pKey->data.values.end()) return static_cast<std::int32_t>(kErrorFileNotFound);
  pValue = &it->second;
  return static_cast<std::int32_t>(kErrorSuccess);
}

// Hands the bytes out by the query's rules: the size always, the data only
// when the caller's buffer holds it.
std::int32_t AnswerQuery(std::uint32_t nType, const std::string& sData, std::uint32_t* pType,
                         unsigned char* pData, std::uint32_t* pcbData) {
  if (pType) *pType = nType;
  std::uint32_t nSize = static_cast<std::uint32_t>(sData.size());
  // Only a caller that passes a buffer can get kErrorMoreData, and the needed size is written back
  // in every case. pData null with pcbData set asks for the size alone.
  if (pData && *pcbData < nSize) {
    *pcbData = nSize;
    return static_cast<std::int32_t>(kErrorMoreData);
  }
  if (pData) std::memcpy(pData, sData.data(), nSize);
  if (pcbData) *pcbData = nSize;
  return static_cast<std::int32_t>(kErrorSuccess);
}

}  // namespace

std::int32_t RegQueryValueEx(RegistryKey hKey, const wchar_t* pValueName, std::uint32_t* /*pReserved*/,
                             std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData) {
  if (pData && !pcbData) return static_cast<std::int32_t>(kErrorInvalidParameter);
  const RegistryValue* pValue = nullptr;
  std::int32_t nStatus = FindValue(hKey, pValueName ? pValueName : L"", pValue);
  if (nStatus != static_cast<std::int32_t>(kErrorSuccess)) return nStatus;
  return AnswerQuery(pValue->nType, pValue->sData, pType, pData, pcbData);
}

std::int32_t RegOpenKeyExA(RegistryKey hKey, const char* pSubKey, std::uint32_t nOptions,
                           std::uint32_t samDesired, RegistryKey* phResult) {
  std::wstring sSubKey = Utf8ToWide(pSubKey ? pSubKey : "");
  return RegOpenKeyEx(hKey, sSubKey.c_str(), nOptions, samDesired, phResult);
}

std::int32_t RegQueryValueExA(RegistryKey hKey, const char* pValueName, std::uint32_t* /*pReserved*/,
                              std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData) {
  if (pData && !pcbData) return static_cast<std::int32_t>(kErrorInvalidParameter);
  const RegistryValue* pValue = nullptr;
  std::int32_t nStatus = FindValue(hKey, Utf8ToWide(pValueName ? pValueName : ""), pValue);
  if (nStatus != static_cast<std::int32_t>(kErrorSuccess)) return nStatus;
  // Values that are not strings are returned as stored; strings are converted below so that the
  // narrow caller gets UTF-8.
  if (pValue->nType != kRegSz && pValue->nType != kRegExpandSz) {
    return AnswerQuery(pValue->nType, pValue->sData, pType, pData, pcbData);
  }
  // The stored text is wide with its NUL; the narrow answer is UTF-8 with one.
  std::size_t nUnits = pValue->sData.size() / sizeof(wchar_t);
  // The wide NUL at the end is left out before conversion and a narrow NUL appended, so a stored
  // "ab" reports a size of 3.
  std::wstring sText(nUnits ? nUnits - 1 : 0, L'\0');
  std::memcpy(&sText[0], pValue->sData.data(), sText.size() * sizeof(wchar_t));
  std::string sNarrow = WideToUtf8(sText);
  sNarrow.push_back('\0');
  return AnswerQuery(pValue->nType, sNarrow, pType, pData, pcbData);
}

std::int32_t RegCloseKey(RegistryKey hKey) {
  // Roots were never allocated, so closing one succeeds without freeing anything.
  if (RootName(hKey)) return static_cast<std::int32_t>(kErrorSuccess);
  OpenKey* pKey = AsOpenKey(hKey);
  if (!pKey) return static_cast<std::int32_t>(kErrorInvalidHandle);
  delete pKey;
  return static_cast<std::int32_t>(kErrorSuccess);
}

}  // namespace platform
