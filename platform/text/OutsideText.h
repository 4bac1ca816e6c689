// Texts from outside the program (volume labels, firmware strings, platform
// answers, paths found on a volume) made safe to write into a line of a
// log, a diagnostic or the console.
//
// Every control character (C0, DEL and C1) is written as \xNN, so such a
// text can neither end its line and forge the next one nor reach a
// terminal as an escape sequence. Everything else, backslashes included,
// stays as it is. Nothing is decoded: a narrow text is escaped byte by
// byte, a wide one code point by code point.
#pragma once

#include <string>

namespace platform {

std::string EscapeOutsideText(const std::string& sText);
std::wstring EscapeOutsideText(const std::wstring& sText);

}  // namespace platform
