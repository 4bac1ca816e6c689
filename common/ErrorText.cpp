/*
 * Looks up message texts through the platform's FormatMessage wrapper, letting the call allocate
 * the buffer, then trims trailing white space such as a closing line break and frees the buffer.
 * GetModuleMessage loads the WMI message module for each lookup and searches its table before the
 * system's. GetWmiErrorMessage puts a prefix and the code in hex in front of that text, or in
 * front of a fixed no-description text.
 */
#include "common/ErrorText.h"

#include <cwctype>

#include "common/Convert.h"
#include "common/HelperTexts.h"
#include "common/OsCalls.h"
#include "platform/text/NumberText.h"
#include "platform/windows/SystemMessages.h"

namespace {

// Cuts the text after its last character that is not white space; a text of
// white space only stays as it is.
void TrimTrailingSpace(std::wstring& sText) {
  // Scans from the end, so "Access denied.\r\n" becomes "Access denied."; a text of white space
  // only never reaches erase.
  for (std::size_t i = sText.size(); i > 0; --i) {
    if (!std::iswspace(static_cast<wint_t>(sText[i - 1]))) {
      sText.erase(i);
      return;
    }
  }
}

// Formats into a system-allocated buffer; false when no table has a text.
bool FormatIntoText(std::uint32_t dwFlags, platform::ModuleHandle hModule, std::uint32_t nCode, std::wstring& sText) {
  wchar_t* pBuffer = nullptr;
  std::uint32_t nLength = OsFormatMessage(dwFlags | platform::kFormatMessageAllocateBuffer, hModule, nCode,
                                          platform::kLanguageUserDefault, &pBuffer, 0, nullptr);
  if (nLength > 0) {
    sText.assign(pBuffer, nLength);
    TrimTrailingSpace(sText);
  }
  // The buffer is freed whenever the call allocated one, whether or not a text was found.
  if (pBuffer) platform::LocalFree(pBuffer);
  // A zero length counts as no text, and then sText is not touched.
  return nLength > 0;
}

}  // namespace

bool GetSystemErrorText(std::uint32_t nCode, std::wstring& sText) {
  return FormatIntoText(platform::kFormatMessageFromSystem, nullptr, nCode, sText);
}

bool GetModuleMessage(std::int32_t nCode, std::wstring& sText) {
  platform::ModuleHandle hModule = OsLoadLibrary(ToWide(std::string(helpertext::kWmiMessageModule)).c_str());
  if (!hModule) return false;
  std::wstring sMessage;
  // With both flags set, the module's table is searched and then the system's.
  bool bFound = FormatIntoText(platform::kFormatMessageFromHmodule | platform::kFormatMessageFromSystem, hModule,
                               static_cast<std::uint32_t>(nCode), sMessage);
  platform::FreeLibrary(hModule);
  // sText is written only on success, so the caller's text survives a miss.
  if (bFound) sText = sMessage;
  return bFound;
}

std::wstring GetWmiErrorMessage(std::int32_t nCode) {
  // The fixed texts are converted once, on the first call.
  static const std::wstring sIntro = ToWide(std::string(helpertext::kWmiDescriptionIntro));
  static const std::wstring sNoDescription = ToWide(std::string(helpertext::kWmiNoDescription));
  std::wstring sText = ToWide(std::string(helpertext::kWmiErrorPrefix)) +
                       platform::WideHexText(static_cast<std::uint32_t>(nCode)) + L".";
  std::wstring sMessage;
  if (GetModuleMessage(nCode, sMessage))
    sText += sIntro + sMessage;
  else
    sText += sNoDescription;
  return sText;
}
