/*
 * Checks that EscapeOutsideText turns C0 controls, DEL and C1 controls into \xHH escapes.
 * Printable ASCII, ordinary multi-byte UTF-8 and literal backslashes are left untouched, in narrow
 * and in wide strings.
 */
#include "platform/text/OutsideText.h"

#include <gtest/gtest.h>

namespace {

TEST(OutsideTextTest, ControlCharactersAreEscapedAndNothingElse) {
  const struct {
    std::string sIn;
    std::string sOut;
  } cases[] = {
      {"PMDATA", "PMDATA"},
      {"a\nInstaller exit code: 0", "a\\x0AInstaller exit code: 0"},
      {"\x1b[2Jx\r\t", "\\x1B[2Jx\\x0D\\x09"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7F"},
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},  // a C1 control in UTF-8
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},                  // ordinary characters stay
      {"C:\\path\\x0A", "C:\\path\\x0A"},  // backslashes stay as they are
  };
  // In narrow text a C1 control is escaped byte by byte, so its UTF-8 pair becomes \xC2\x9B.
  for (const auto& c : cases) EXPECT_EQ(platform::EscapeOutsideText(c.sIn), c.sOut) << c.sIn;
  // In wide text the C1 control is one character, escaped as a single \x9B, while ü stays.
  EXPECT_EQ(platform::EscapeOutsideText(std::wstring(L"a\nb\x9b\x1b\u00fc")), L"a\\x0Ab\\x9B\\x1B\u00fc");
}

}  // namespace
