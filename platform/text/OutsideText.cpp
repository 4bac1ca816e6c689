/*
 * Makes outside text printable by writing control characters as \xNN escapes. The narrow version
 * walks bytes and recognises C1 controls only in their two-byte UTF-8 form. The wide version tests
 * each code point directly.
 */
#include "platform/text/OutsideText.h"

#include <cstdio>

namespace platform {
namespace {

// C0 covers codes below 0x20, and the 0x7F to 0x9F range covers DEL and C1.
bool IsControl(unsigned long nCode) { return nCode < 0x20 || (nCode >= 0x7F && nCode <= 0x9F); }

template <typename Text>
void AppendEscape(Text& sOut, unsigned long nCode) {
  char szEscape[16];
  // For example, code 0x1B becomes the four characters \x1B. Only codes up to 0x9F get here, so
  // two digits always suffice.
  std::snprintf(szEscape, sizeof(szEscape), "\\x%02lX", nCode);
  for (const char* p = szEscape; *p; ++p) sOut += static_cast<typename Text::value_type>(*p);
}

}  // namespace

std::string EscapeOutsideText(const std::string& sText) {
  std::string sOut;
  sOut.reserve(sText.size());
  for (std::size_t i = 0; i < sText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sText[i]);
    // A C1 control in UTF-8 is C2 followed by 80 to 9F; other bytes from 80
    // up are parts of ordinary characters.
    if (c == 0xC2 && i + 1 < sText.size() && IsControl(static_cast<unsigned char>(sText[i + 1]))) {
      // Both bytes are escaped and i moves past the second one. So C2 85 becomes \xC2\x85.
      AppendEscape(sOut, c);
      AppendEscape(sOut, static_cast<unsigned char>(sText[++i]));
    } else if (c < 0x80 && IsControl(c)) {
      // A lone byte from 80 to 9F is not tested here, because it is a continuation byte of some
      // other character.
      AppendEscape(sOut, c);
    } else {
      sOut += sText[i];
    }
  }
  return sOut;
}

std::wstring EscapeOutsideText(const std::wstring& sText) {
  std::wstring sOut;
  sOut.reserve(sText.size());
  // A C1 code 0x80 to 0x9F is a single wide character here, so IsControl catches it without any
  // pairing.
  for (wchar_t c : sText) {
    if (IsControl(static_cast<unsigned long>(c)))
      AppendEscape(sOut, static_cast<unsigned long>(c));
    else
      sOut += c;
  }
  return sOut;
}

}  // namespace platform
