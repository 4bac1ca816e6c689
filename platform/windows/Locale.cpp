/*
 * Answers GetLocaleInfo queries for the user's language and country code by taking one locale name
 * and splitting it. LocaleName picks the name, SplitLocale cuts it into language and country, and
 * GetLocaleInfo converts the requested part to wide text and copies it out by the size-query
 * rules. The locale argument is ignored, so every locale number gets the same answer.
 */
#include "platform/windows/Locale.h"

#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>

#include "platform/errors/ErrorCodes.h"
#include "platform/errors/LastError.h"
#include "platform/windows/MachineProfile.h"
#include "platform/text/TextCodec.h"

namespace platform {
namespace {

// The profile's name key wins only when it is present and non-empty; otherwise the first non-empty
// variable of LC_ALL, LC_MESSAGES and LANG, in that order; empty when there is none.
std::string LocaleName() {
  std::map<std::string, std::string> settings;
  if (ReadMachineProfileSettings(kLocaleProfileFile, settings)) {
    auto it = settings.find("name");
    if (it != settings.end() && !it->second.empty()) return it->second;
  }
  for (const char* pName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* pValue = std::getenv(pName);
    if (pValue && *pValue) return pValue;
  }
  return std::string();
}

// "de_DE.UTF-8" -> "de" and "DE"; C, POSIX or nothing -> "en", "US".
void SplitLocale(std::string& sLanguage, std::string& sCountry) {
  std::string sName = LocaleName();
  // Drops the codeset and the modifier, so "sr_RS@latin" becomes "sr_RS"; a name with neither '.'
  // nor '@' is kept whole, since find gives npos.
  sName = sName.substr(0, sName.find_first_of(".@"));
  if (sName.empty() || sName == "C" || sName == "POSIX") sName = "en_US";
  std::size_t nUnderscore = sName.find('_');
  sLanguage = sName.substr(0, nUnderscore);
  // A name without an underscore, such as "fr", gives an empty country.
  sCountry = nUnderscore == std::string::npos ? std::string() : sName.substr(nUnderscore + 1);
}

}  // namespace

int GetLocaleInfo(std::uint32_t /*nLocale*/, std::uint32_t nType, wchar_t* pData, int nSize) {
  std::string sLanguage, sCountry;
  SplitLocale(sLanguage, sCountry);
  std::wstring sText;
  if (nType == kLocaleSIso639LangName)
    sText = Utf8ToWide(sLanguage);
  else if (nType == kLocaleSIso3166CtryName)
    sText = Utf8ToWide(sCountry);
  else {
    SetLastError(kErrorInvalidFlags);
    return 0;
  }
  // For "de" this is 3: two characters plus the NUL. With nSize 0 it is returned even when pData
  // is null.
  int nNeeded = static_cast<int>(sText.size() + 1);
  if (nSize == 0) return nNeeded;
  if (!pData || nSize < nNeeded) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  std::wmemcpy(pData, sText.c_str(), sText.size() + 1);
  return nNeeded;
}

}  // namespace platform
