/*
 * Converts between wide strings, where each wchar_t is taken as one code point, and UTF-8, and
 * turns a UTF-8 text into a quoted JavaScript literal by round-tripping it through the wide form.
 */
#include "platform/html/webkit/ScriptText.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>

namespace webhost {

// Each wchar_t is encoded as one code point in one to four bytes, so a lone surrogate or a value
// above U+10FFFF becomes U+FFFD; for example L'é' (0xE9) gives 0xC3 0xA9.
std::string ToUtf8(const std::wstring& sText) {
  std::string sOut;
  for (wchar_t c : sText) {
    auto n = static_cast<std::uint32_t>(c);
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) n = 0xFFFD;
    if (n < 0x80) {
      sOut += static_cast<char>(n);
    } else if (n < 0x800) {
      sOut += static_cast<char>(0xC0 | (n >> 6));
      sOut += static_cast<char>(0x80 | (n & 0x3F));
    } else if (n < 0x10000) {
      sOut += static_cast<char>(0xE0 | (n >> 12));
      sOut += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
      sOut += static_cast<char>(0x80 | (n & 0x3F));
    } else {
      sOut += static_cast<char>(0xF0 | (n >> 18));
      sOut += static_cast<char>(0x80 | ((n >> 12) & 0x3F));
      sOut += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
      sOut += static_cast<char>(0x80 | (n & 0x3F));
    }
  }
  return sOut;
}

// g_utf8_to_ucs4 reads up to the terminating NUL and returns null on malformed UTF-8, so both a
// null pointer and invalid input give an empty string.
std::wstring FromUtf8(const char* pText) {
  std::wstring sOut;
  if (!pText) return sOut;
  glong nCount = 0;
  gunichar* pChars = g_utf8_to_ucs4(pText, -1, nullptr, &nCount, nullptr);
  if (!pChars) return sOut;
  for (glong i = 0; i < nCount; ++i) sOut += static_cast<wchar_t>(pChars[i]);
  g_free(pChars);
  return sOut;
}

// A text as a JavaScript string literal: JSON-escaped, and with '<', '>'
// and the line separators escaped too, so no value can end the literal.
std::string JsString(const std::string& sText) {
  std::string sOut = "\"";
  // Because the text goes through FromUtf8, input that is not valid UTF-8 becomes the empty
  // literal "".
  const std::wstring sWide = FromUtf8(sText.c_str());
  for (wchar_t c : sWide) {
    if (c == L'"' || c == L'\\') {
      sOut += '\\';
      sOut += static_cast<char>(c);
    } else if (c < 0x20 || c == L'<' || c == L'>' || c == L'&' || c == 0x2028 || c == 0x2029 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      sOut += buf;
    } else {
      // Every other character goes back to UTF-8 one at a time.
      sOut += ToUtf8(std::wstring(1, c));
    }
  }
  return sOut + "\"";
}

}  // namespace webhost
