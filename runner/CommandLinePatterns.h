// The three patterns of the command-line parser, matched by hand: the
// leading quote and blanks, the capture form, and one option. Each reads a
// text left to right once, so no line length can exhaust the stack and no
// input can make a match slow.
//
// Blanks are the ASCII ones: space, tab, line feed, vertical tab, form feed
// and carriage return. A name is one or more ASCII letters, digits or '?'.
// The syntax these accept is described in runner/ParserTexts.h.
#pragma once

#include <cstddef>
#include <string>

namespace commandline {

// How many characters an optional leading double quote and the blanks
// after it take at the start of the text.
std::size_t LeadingLength(const std::wstring& sText);

// The capture form: the text starts with "--" and one blank; sOut then
// holds everything after that blank.
bool MatchCapture(const std::wstring& sText, std::wstring& sOut);

struct OptionMatch {
  std::size_t nStart = 0;  // where the option's '/' is
  std::size_t nEnd = 0;    // just past the option
  std::wstring sName;
  std::wstring sValue;   // empty when the option has none
  bool bQuoted = false;  // written /name="value"
};

// The first option at or after nFrom: '/' and a name, then either
// ="value" (a closing quote required, anything but a quote inside) or an
// optional = with a value up to the next blank or quote. Text before it is
// passed over.
bool FindOption(const std::wstring& sText, std::size_t nFrom, OptionMatch& match);

}  // namespace commandline
