/*
 * Emulates a part of the Windows registry API on the profile's registry.txt, a text file of [key]
 * sections holding "name = TYPE:data" lines. Opening and every change read the file afresh through
 * LoadRegistry. A non-root handle is a heap OpenKey holding a snapshot of its key, which queries
 * read without touching the file. Changes go through ChangeKey, which reloads, edits, saves
 * through SaveRegistry and then refreshes that snapshot. Paths and value names are matched
 * case-insensitively through Fold, while the spelling first written is kept for saving.
 */
#include "platform/windows/Registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/errors/ErrorCodes.h"
#include "platform/windows/MachineProfile.h"
#include "platform/text/TextCodec.h"
#include "platform/text/TextPieces.h"
#include "platform/system/UniqueFd.h"
#include "platform/system/WholeFiles.h"

namespace platform {
namespace {

// sData holds the bytes exactly as a query returns them: wide characters with one terminating NUL
// for strings, little-endian numbers for REG_DWORD and REG_QWORD.
struct RegistryValue {
  std::wstring sName;  // as written; empty for the default value
  std::uint32_t nType = kRegNone;
  std::string sData;  // the bytes a query returns
};

// sAccess "none" refuses every open, and "read-only" refuses any open that asks for write bits
// (see Refuses).
struct RegistryKeyData {
  std::wstring sName;    // the full path as written
  std::wstring sAccess;  // empty, L"none" or L"read-only"
  bool bVolatile = false;
  std::map<std::wstring, RegistryValue> values;  // by folded name; "" is the default value
};

using RegistryKeys = std::map<std::wstring, RegistryKeyData>;  // by folded full path

// The object behind a non-root handle, allocated by RegOpenKeyEx or RegCreateKeyEx and deleted by
// RegCloseKey. data is a copy taken when the handle was made, so later edits to the file are not
// seen through this handle until it changes its own key.
struct OpenKey {
  std::wstring sPath;  // folded full path
  std::uint32_t samDesired = 0;
  RegistryKeyData data;
};

// Reserved names inside a section that set key attributes rather than values; this is why
// IsWritableName refuses names beginning with '!'.
constexpr const wchar_t* kAccessMark = L"!access";
constexpr const wchar_t* kVolatileMark = L"!volatile";

std::wstring Fold(std::wstring sText) {
  // Lowers each character with towlower in the current C locale; there is no further case folding.
  for (wchar_t& ch : sText) ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));
  return sText;
}

// Trims space, tab and CR but not LF, since callers hand in text already split into lines.
std::wstring Trim(const std::wstring& s) {
  std::size_t b = s.find_first_not_of(L" \t\r");
  if (b == std::wstring::npos) return std::wstring();
  return s.substr(b, s.find_last_not_of(L" \t\r") - b + 1);
}

const wchar_t* RootName(RegistryKey hKey) {
  switch (hKey) {
    case kHKeyClassesRoot:
      return L"HKEY_CLASSES_ROOT";
    case kHKeyCurrentUser:
      return L"HKEY_CURRENT_USER";
    case kHKeyLocalMachine:
      return L"HKEY_LOCAL_MACHINE";
    case kHKeyUsers:
      return L"HKEY_USERS";
    default:
      return nullptr;
  }
}

// A key path with the short root names spelt out and no empty parts, in
// its letter case as written.
std::wstring SpellKeyPath(const std::wstring& sPath) {
  // Example: "hklm\\Software\\\\Foo " becomes "HKEY_LOCAL_MACHINE\\Software\\Foo". Each part is
  // trimmed, empty parts are dropped, and only the first part is checked for a short root name.
  static const std::map<std::wstring, std::wstring> shortRoots = {{L"hkcr", L"HKEY_CLASSES_ROOT"},
                                                                  {L"hkcu", L"HKEY_CURRENT_USER"},
                                                                  {L"hklm", L"HKEY_LOCAL_MACHINE"},
                                                                  {L"hku", L"HKEY_USERS"}};
  std::wstring sResult;
  for (std::wstring sPart : SplitLines(sPath, L'\\')) {
    sPart = Trim(sPart);
    if (sPart.empty()) continue;
    if (sResult.empty()) {
      auto it = shortRoots.find(Fold(sPart));
      if (it != shortRoots.end()) sPart = it->second;
    }
    sResult += (sResult.empty() ? L"" : L"\\") + sPart;
  }
  return sResult;
}

void AppendLe(std::string& sData, std::uint64_t nValue, int nBytes) {
  // Least significant byte first: 0x01020304 with 4 bytes appends 04 03 02 01.
  for (int i = 0; i < nBytes; ++i) sData += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// "REG_DWORD:4" and the like; false for a type or text we cannot read.
bool ParseValue(const std::wstring& sText, RegistryValue& value) {
  std::size_t nColon = sText.find(L':');
  if (nColon == std::wstring::npos) return false;
  std::wstring sType = Fold(Trim(sText.substr(0, nColon)));
  std::wstring sData = sText.substr(nColon + 1);
  try {
    // The text after the colon is kept untrimmed, so "REG_SZ: a" stores " a". It is stored with
    // its NUL as raw wide-character bytes.
    if (sType == L"reg_sz" || sType == L"reg_expand_sz") {
      value.nType = sType == L"reg_sz" ? kRegSz : kRegExpandSz;
      value.sData.assign(reinterpret_cast<const char*>(sData.c_str()), (sData.size() + 1) * sizeof(wchar_t));
    } else if (sType == L"reg_dword" || sType == L"reg_qword") {
      std::size_t nUsed = 0;
      // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. stoull throws when there are
      // no digits or on overflow, and the catch below turns that into a refusal.
      std::uint64_t nValue = std::stoull(Trim(sData), &nUsed, 0);
      bool bDword = sType == L"reg_dword";
      // The whole trimmed text must be used, so "4x" is refused, and so is a REG_DWORD above 32
      // bits.
      if (nUsed != Trim(sData).size() || (bDword && nValue > 0xFFFFFFFFull)) return false;
      value.nType = bDword ? kRegDword : kRegQword;
      AppendLe(value.sData, nValue, bDword ? 4 : 8);
    } else if (sType == L"reg_binary") {
      value.nType = kRegBinary;
      // Each blank-separated word is one hex byte: "de ad" gives two bytes, and an empty list
      // gives empty data.
      for (const std::wstring& sByte : SplitWords(sData)) {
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
bool LoadRegistry(RegistryKeys& keys) {
  std::string sContents;
  if (!ReadMachineProfileFile(kRegistryProfileFile, sContents)) return false;
  std::wstring sKey;
  for (std::wstring sLine : SplitLines(Utf8ToWide(sContents))) {
    sLine = Trim(sLine);
    if (sLine.empty() || sLine[0] == L'#' || sLine[0] == L';') continue;
    // A header switches the current key and creates it even when it has no values. Lines before
    // the first header, and lines without '=', are ignored.
    if (sLine.front() == L'[' && sLine.back() == L']') {
      std::wstring sSpelt = SpellKeyPath(sLine.substr(1, sLine.size() - 2));
      sKey = Fold(sSpelt);
      // When a section repeats in another letter case, the first spelling is kept.
      if (keys[sKey].sName.empty()) keys[sKey].sName = sSpelt;
      continue;
    }
    std::size_t nEq = sLine.find(L'=');
    if (sKey.empty() || nEq == std::wstring::npos) continue;
    std::wstring sWritten = Trim(sLine.substr(0, nEq));
    std::wstring sName = Fold(sWritten);
    std::wstring sValue = Trim(sLine.substr(nEq + 1));
    if (sName == kAccessMark) {
      keys[sKey].sAccess = Fold(sValue);
      continue;
    }
    if (sName == kVolatileMark) {
      // "yes" in any case, or "1", marks the key volatile; any other text clears the mark.
      keys[sKey].bVolatile = Fold(sValue) == L"yes" || sValue == L"1";
      continue;
    }
    RegistryValue value;
    // "@" names the default value. It is stored under the empty name and written back as "@". A
    // value whose text ParseValue refuses is dropped without notice, and a repeated name replaces
    // the earlier one.
    value.sName = sName == L"@" ? L"" : sWritten;
    if (ParseValue(sValue, value)) keys[sKey].values[sName == L"@" ? L"" : sName] = value;
  }
  return true;
}

// The value as "TYPE:data", the way ParseValue reads it back.
std::wstring FormatValue(const RegistryValue& value) {
  wchar_t szNumber[32];
  std::uint64_t nNumber = 0;
  // Builds the little-endian number from every byte, last byte first. Only the REG_DWORD and
  // REG_QWORD cases use it, where the data is 4 or 8 bytes.
  for (std::size_t i = value.sData.size(); i-- > 0;) {
    nNumber = (nNumber << 8) | static_cast<unsigned char>(value.sData[i]);
  }
  switch (value.nType) {
    case kRegSz:
    case kRegExpandSz: {
      std::wstring sText(reinterpret_cast<const wchar_t*>(value.sData.data()), value.sData.size() / sizeof(wchar_t));
      // Drops the one stored NUL; ParseValue adds it back when reading.
      if (!sText.empty() && sText.back() == L'\0') sText.pop_back();
      return (value.nType == kRegSz ? L"REG_SZ:" : L"REG_EXPAND_SZ:") + sText;
    }
    case kRegDword:
    case kRegQword:
      // Numbers are written in hexadecimal with 0x, which the base-0 parse in ParseValue reads
      // back.
      std::swprintf(szNumber, 32, L"0x%llX", static_cast<unsigned long long>(nNumber));
      return (value.nType == kRegDword ? L"REG_DWORD:" : L"REG_QWORD:") + std::wstring(szNumber);
    // ParseValue and RegSetValueEx accept only the five listed types, so only REG_BINARY values
    // reach this case.
    default: {
      std::wstring sText = L"REG_BINARY:";
      for (std::size_t i = 0; i < value.sData.size(); ++i) {
        std::swprintf(szNumber, 32, i ? L" %02x" : L"%02x", static_cast<unsigned char>(value.sData[i]));
        sText += szNumber;
      }
      return sText;
    }
  }
}

std::string FormatRegistry(const RegistryKeys& keys) {
  std::wstring sText;
  // Keys come out in folded-path order and values in folded-name order, so a key's default value
  // comes first; each is written with its kept spelling.
  for (const auto& entry : keys) {
    const RegistryKeyData& key = entry.second;
    sText += L"[" + key.sName + L"]\n";
    if (!key.sAccess.empty()) sText += std::wstring(kAccessMark) + L" = " + key.sAccess + L"\n";
    if (key.bVolatile) sText += std::wstring(kVolatileMark) + L" = yes\n";
    for (const auto& value : key.values) {
      sText +=
          (value.first.empty() ? std::wstring(L"@") : value.second.sName) + L" = " + FormatValue(value.second) + L"\n";
    }
  }
  return WideToUtf8(sText);
}

// Writes registry.txt whole: a new file beside it, renamed over it, so a
// reader sees the old file or the new one, never a part.
bool SaveRegistry(const RegistryKeys& keys) {
  std::string sPath = MachineProfilePath(kRegistryProfileFile);
  if (sPath.empty()) return false;
  std::string sTemp = sPath + ".XXXXXX";
  // mkstemp fills in the XXXXXX and creates a new file beside the target, so the rename stays on
  // one file system.
  UniqueFd file(mkstemp(&sTemp[0]));
  if (!file) return false;
  std::string sText = FormatRegistry(keys);
  bool bOk = WriteAllBytes(file.Get(), sText.data(), sText.size());
  // The rename happens only when both the write and the close succeeded; on any failure the
  // temporary file is removed and registry.txt is left untouched.
  bOk = file.Close() && bOk && std::rename(sTemp.c_str(), sPath.c_str()) == 0;
  if (!bOk) std::remove(sTemp.c_str());
  return bOk;
}

bool KeyExists(const RegistryKeys& keys, const std::wstring& sPath) {
  for (const auto& entry : keys) {
    // A key exists when it is listed itself or when any listed key lies below it: with only
    // [HKLM\a\b], HKLM\a exists too. The trailing backslash keeps "a" from matching "ab".
    if (entry.first == sPath || entry.first.compare(0, sPath.size() + 1, sPath + L"\\") == 0) return true;
  }
  return false;
}

OpenKey* AsOpenKey(RegistryKey hKey) {
  // The root constants and 0 are not OpenKey objects; any other value is taken as an OpenKey
  // pointer without a check.
  return RootName(hKey) || hKey == 0 ? nullptr : reinterpret_cast<OpenKey*>(hKey);
}

bool Refuses(const RegistryKeyData& data, std::uint32_t samDesired) {
  // "read-only" refuses only requests that carry write bits, so a read-only open still succeeds.
  return data.sAccess == L"none" || (data.sAccess == L"read-only" && (samDesired & kKeyWriteBits));
}

// The key below hKey: its folded path and its path as written; false for a
// bad handle.
bool SubKeyPath(RegistryKey hKey, const wchar_t* pSubKey, std::wstring& sPath, std::wstring& sSpelt) {
  if (hKey == 0) return false;
  // A root handle starts from its full root name, an open handle from its key's spelt path. With a
  // null sub key, SpellKeyPath drops the trailing empty part and the base itself results.
  std::wstring sBase = RootName(hKey) ? RootName(hKey) : AsOpenKey(hKey)->data.sName;
  sSpelt = SpellKeyPath(sBase + L"\\" + (pSubKey ? pSubKey : L""));
  sPath = Fold(sSpelt);
  return true;
}

// A name the file can hold on one line and read back as the same name.
bool IsWritableName(const std::wstring& sName) {
  // Refuses characters that would end the line, start a section, or split at '='. It also refuses
  // leading or trailing blanks, which would be trimmed away on reading.
  if (sName.find_first_of(L"=[]\r\n") != std::wstring::npos || sName != Trim(sName)) return false;
  // A leading '!', '#' or ';' would be read back as a mark or a comment, and "@" as the default
  // value; the empty name (the default value) is allowed.
  return sName.empty() || (sName[0] != L'!' && sName[0] != L'#' && sName[0] != L';' && sName != L"@");
}

// Runs a change of the key behind an open handle on the file's current
// contents and saves it; the handle's copy follows.
template <typename Change>
std::int32_t ChangeKey(RegistryKey hKey, Change change) {
  OpenKey* pKey = AsOpenKey(hKey);
  // Root handles cannot be written and get access denied; 0 gets an invalid-handle result.
  if (!pKey) return static_cast<std::int32_t>(RootName(hKey) ? kErrorAccessDenied : kErrorInvalidHandle);
  if (!(pKey->samDesired & kKeySetValue)) return static_cast<std::int32_t>(kErrorAccessDenied);
  RegistryKeys keys;
  // The key may have left the file since the handle was opened.
  if (!LoadRegistry(keys) || !KeyExists(keys, pKey->sPath)) return static_cast<std::int32_t>(kErrorFileNotFound);
  RegistryKeyData& data = keys[pKey->sPath];
  // A key implied only by keys below it has no section yet; it takes the handle's spelling.
  if (data.sName.empty()) data.sName = pKey->data.sName;
  // Access is checked again against the current file contents, not the snapshot.
  if (Refuses(data, kKeySetValue)) return static_cast<std::int32_t>(kErrorAccessDenied);
  std::int32_t nResult = change(data);
  if (nResult != static_cast<std::int32_t>(kErrorSuccess)) return nResult;
  // A failed save reports access denied and leaves the handle's snapshot as it was.
  if (!SaveRegistry(keys)) return static_cast<std::int32_t>(kErrorAccessDenied);
  // The snapshot now matches the key as saved, including edits others made to the file since the
  // open.
  pKey->data = data;
  return nResult;
}

}  // namespace

// nOptions is ignored. On success the caller owns a new handle to release with RegCloseKey.
std::int32_t RegOpenKeyEx(RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t /*nOptions*/,
                          std::uint32_t samDesired, RegistryKey* phResult) {
  std::wstring sPath, sSpelt;
  if (!phResult || !SubKeyPath(hKey, pSubKey, sPath, sSpelt)) {
    return static_cast<std::int32_t>(kErrorInvalidParameter);
  }
  RegistryKeys keys;
  if (!LoadRegistry(keys) || !KeyExists(keys, sPath)) return static_cast<std::int32_t>(kErrorFileNotFound);
  // The entry is inserted into the local copy for a key that is implied only by keys below it; it
  // is not saved.
  RegistryKeyData& data = keys[sPath];
  if (data.sName.empty()) data.sName = sSpelt;
  if (Refuses(data, samDesired)) return static_cast<std::int32_t>(kErrorAccessDenied);
  *phResult = reinterpret_cast<RegistryKey>(new OpenKey{sPath, samDesired, data});
  return static_cast<std::int32_t>(kErrorSuccess);
}

std::int32_t RegCreateKeyEx(RegistryKey hKey, const wchar_t* pSubKey, std::uint32_t nOptions, std::uint32_t samDesired,
                            RegistryKey* phResult, std::uint32_t* pDisposition) {
  std::wstring sPath, sSpelt;
  // Brackets or line breaks in the path would break the section header in the file.
  if (!phResult || !SubKeyPath(hKey, pSubKey, sPath, sSpelt) || sSpelt.find_first_of(L"[]\r\n") != std::wstring::npos) {
    return static_cast<std::int32_t>(kErrorInvalidParameter);
  }
  RegistryKeys keys;
  // With no profile file there is nowhere to create, so this is access denied, where opening gives
  // not found.
  if (!LoadRegistry(keys)) return static_cast<std::int32_t>(kErrorAccessDenied);
  if (KeyExists(keys, sPath)) {
    // An existing key is opened instead, so its refusals apply; the disposition is set only on
    // success.
    std::int32_t nResult = RegOpenKeyEx(hKey, pSubKey, 0, samDesired, phResult);
    if (nResult == static_cast<std::int32_t>(kErrorSuccess) && pDisposition) *pDisposition = kRegOpenedExistingKey;
    return nResult;
  }
  // A new key is refused where the nearest existing key above it is.
  for (std::wstring sAbove = sPath; sAbove.find(L'\\') != std::wstring::npos;) {
    sAbove.erase(sAbove.rfind(L'\\'));
    auto it = keys.find(sAbove);
    if (it != keys.end() && Refuses(it->second, kKeyWriteBits)) return static_cast<std::int32_t>(kErrorAccessDenied);
    if (it != keys.end() || KeyExists(keys, sAbove)) break;
  }
  RegistryKeyData& data = keys[sPath];
  data.sName = sSpelt;
  // The volatile flag is only recorded, as the !volatile mark in the file.
  data.bVolatile = (nOptions & kRegOptionVolatile) != 0;
  if (!SaveRegistry(keys)) return static_cast<std::int32_t>(kErrorAccessDenied);
  *phResult = reinterpret_cast<RegistryKey>(new OpenKey{sPath, samDesired, data});
  if (pDisposition) *pDisposition = kRegCreatedNewKey;
  return static_cast<std::int32_t>(kErrorSuccess);
}

std::int32_t RegSetValueEx(RegistryKey hKey, const wchar_t* pValueName, std::uint32_t nType, const unsigned char* pData,
                           std::uint32_t cbData) {
  std::wstring sName = pValueName ? pValueName : L"";
  RegistryValue value;
  value.sName = sName;
  value.nType = nType;
  // A null pData copies nothing, and then the check below requires cbData to be 0.
  if (pData) value.sData.assign(reinterpret_cast<const char*>(pData), cbData);
  bool bValid = IsWritableName(sName) && (pData || cbData == 0);
  switch (nType) {
    case kRegSz:
    case kRegExpandSz: {
      // Stored with exactly one terminating NUL; the file holds one line.
      std::wstring sText(reinterpret_cast<const wchar_t*>(value.sData.data()), value.sData.size() / sizeof(wchar_t));
      if (!sText.empty() && sText.back() == L'\0') sText.pop_back();
      // Text given with or without its NUL is stored with exactly one. cbData must be whole wide
      // characters, and an embedded NUL, CR or LF is refused.
      bValid = bValid && cbData % sizeof(wchar_t) == 0 &&
               sText.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos;
      value.sData.assign(reinterpret_cast<const char*>(sText.c_str()), (sText.size() + 1) * sizeof(wchar_t));
      break;
    }
    case kRegDword:
      // REG_DWORD data must be exactly 4 bytes and REG_QWORD exactly 8; REG_BINARY takes any
      // length.
      bValid = bValid && cbData == 4;
      break;
    case kRegQword:
      bValid = bValid && cbData == 8;
      break;
    case kRegBinary:
      break;
    default:
      bValid = false;
  }
  if (!bValid) return static_cast<std::int32_t>(kErrorInvalidParameter);
  return ChangeKey(hKey, [&](RegistryKeyData& data) {
    // Replaces any value of the same name in any letter case, keeping the spelling given now.
    data.values[Fold(sName)] = value;
    return static_cast<std::int32_t>(kErrorSuccess);
  });
}

std::int32_t RegDeleteValue(RegistryKey hKey, const wchar_t* pValueName) {
  std::wstring sName = Fold(pValueName ? pValueName : L"");
  return ChangeKey(hKey, [&](RegistryKeyData& data) {
    // A missing value gives not found, and ChangeKey then returns without saving.
    return static_cast<std::int32_t>(data.values.erase(sName) ? kErrorSuccess : kErrorFileNotFound);
  });
}

namespace {

// The value a query names, or a status code for its absence.
std::int32_t FindValue(RegistryKey hKey, const std::wstring& sName, const RegistryValue*& pValue) {
  // A root handle holds no values here, so every query on it gives not found.
  if (RootName(hKey)) return static_cast<std::int32_t>(kErrorFileNotFound);
  OpenKey* pKey = AsOpenKey(hKey);
  if (!pKey) return static_cast<std::int32_t>(kErrorInvalidHandle);
  // Reads the handle's snapshot, not the file.
  auto it = pKey->data.values.find(Fold(sName));
  if (it == pKey->data.values.end()) return static_cast<std::int32_t>(kErrorFileNotFound);
  pValue = &it->second;
  return static_cast<std::int32_t>(kErrorSuccess);
}

// Hands the bytes out by the query's rules: the size always, the data only
// when the caller's buffer holds it.
std::int32_t AnswerQuery(std::uint32_t nType, const std::string& sData, std::uint32_t* pType, unsigned char* pData,
                         std::uint32_t* pcbData) {
  if (pType) *pType = nType;
  std::uint32_t nSize = static_cast<std::uint32_t>(sData.size());
  // When the buffer is too small, the needed size goes into *pcbData with a more-data result and
  // nothing is copied. A null pData is a size query, and with pcbData null as well only the type
  // is answered.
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
  // A buffer without its size pointer is refused before any lookup.
  if (pData && !pcbData) return static_cast<std::int32_t>(kErrorInvalidParameter);
  const RegistryValue* pValue = nullptr;
  std::int32_t nStatus = FindValue(hKey, pValueName ? pValueName : L"", pValue);
  if (nStatus != static_cast<std::int32_t>(kErrorSuccess)) return nStatus;
  return AnswerQuery(pValue->nType, pValue->sData, pType, pData, pcbData);
}

std::int32_t RegOpenKeyExA(RegistryKey hKey, const char* pSubKey, std::uint32_t nOptions, std::uint32_t samDesired,
                           RegistryKey* phResult) {
  std::wstring sSubKey = Utf8ToWide(pSubKey ? pSubKey : "");
  return RegOpenKeyEx(hKey, sSubKey.c_str(), nOptions, samDesired, phResult);
}

std::int32_t RegQueryValueExA(RegistryKey hKey, const char* pValueName, std::uint32_t* /*pReserved*/,
                              std::uint32_t* pType, unsigned char* pData, std::uint32_t* pcbData) {
  if (pData && !pcbData) return static_cast<std::int32_t>(kErrorInvalidParameter);
  const RegistryValue* pValue = nullptr;
  std::int32_t nStatus = FindValue(hKey, Utf8ToWide(pValueName ? pValueName : ""), pValue);
  if (nStatus != static_cast<std::int32_t>(kErrorSuccess)) return nStatus;
  if (pValue->nType != kRegSz && pValue->nType != kRegExpandSz) {
    return AnswerQuery(pValue->nType, pValue->sData, pType, pData, pcbData);
  }
  // The stored text is wide with its NUL; the narrow answer is UTF-8 with one.
  std::size_t nUnits = pValue->sData.size() / sizeof(wchar_t);
  // Drops the stored NUL, giving nUnits - 1 characters; empty data gives empty text.
  std::wstring sText(nUnits ? nUnits - 1 : 0, L'\0');
  std::memcpy(&sText[0], pValue->sData.data(), sText.size() * sizeof(wchar_t));
  std::string sNarrow = WideToUtf8(sText);
  sNarrow.push_back('\0');
  // The size reported is in UTF-8 bytes, which can differ from the wide length: L"é" with its NUL
  // gives 3 bytes.
  return AnswerQuery(pValue->nType, sNarrow, pType, pData, pcbData);
}

std::int32_t RegCloseKey(RegistryKey hKey) {
  // Closing a root handle does nothing and succeeds.
  if (RootName(hKey)) return static_cast<std::int32_t>(kErrorSuccess);
  OpenKey* pKey = AsOpenKey(hKey);
  if (!pKey) return static_cast<std::int32_t>(kErrorInvalidHandle);
  // The handle must not be used after this.
  delete pKey;
  return static_cast<std::int32_t>(kErrorSuccess);
}

}  // namespace platform
