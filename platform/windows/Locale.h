// Locale information of the user: the language and country of the machine
// profile's locale.txt when it names a locale (docs/machine-profile.md),
// else of the process's locale environment (LC_ALL, LC_MESSAGES, LANG; "en"
// and "US" for the C locale or none).
#pragma once

#include <cstdint>

namespace platform {

constexpr const char* kLocaleProfileFile = "locale.txt";

constexpr std::uint32_t kLocaleUserDefault = 0x400;
constexpr std::uint32_t kLocaleSystemDefault = 0x800;
constexpr std::uint32_t kLocaleSIso639LangName = 0x59;
constexpr std::uint32_t kLocaleSIso3166CtryName = 0x5A;

// By the Windows rules: nSize 0 asks for the size needed (with the NUL);
// otherwise the text is copied and its length with the NUL returned. 0 on
// failure (kErrorInvalidFlags for another type, kErrorInsufficientBuffer).
int GetLocaleInfo(std::uint32_t nLocale, std::uint32_t nType, wchar_t* pData, int nSize);

}  // namespace platform
