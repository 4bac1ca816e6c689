/*
 * Table tests of CommandLineParser. Parse tries ExtractMarkerArguments first and runs
 * ParseArguments only when that fails. Check compares validity, the options (for valid lines
 * only), the passed-through text and the marker flag. The fixture empties g_traceSinks before and
 * after each test, so no sink from one test sees another's logging. The cases cover the option
 * syntax, the removable --chained token, the marker and capture forms, odd characters, the length
 * limit, GetExecutable and the logging of a repeated option.
 */
#include "runner/CommandLineParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/Trace.h"
#include "runner/ParserTexts.h"

namespace {

using Options = std::map<std::wstring, std::wstring>;

// What the runner takes from one command line: the marker form first, the
// option syntax only when that does not apply.
struct Outcome {
  bool bValid = false;
  Options options;
  std::wstring sOut;
  // Read from m_bMarkerFound after either path, so it also reports a --chained token removed
  // during ParseArguments.
  bool bMarker = false;
};

Outcome Parse(const std::wstring& sCommandLine) {
  CommandLineParser parser;
  Outcome outcome;
  // A successful extraction skips the option syntax entirely, which is why marker and capture
  // cases expect no options.
  if (parser.ExtractMarkerArguments(outcome.sOut, sCommandLine)) {
    outcome.bValid = true;
  } else {
    outcome.bValid = parser.ParseArguments(sCommandLine);
    outcome.options = parser.GetArguments();
  }
  outcome.bMarker = parser.m_bMarkerFound;
  return outcome;
}

struct Case {
  const wchar_t* pName;
  std::wstring sCommandLine;
  bool bValid;
  Options options;  // compared only for valid lines
  // The text passed on after a marker or capture pattern, and empty for option-syntax lines.
  std::wstring sOut;
  bool bMarker;
};

const std::wstring kProgram = L"/opt/pkg/updpkg";
// The blank inside the path makes the quotes necessary, which exercises the quoted program-name
// rule.
const std::wstring kQuotedProgram = L"\"/opt/my pkg/updpkg\"";

class CommandLineParserTest : public ::testing::Test {
 protected:
  void SetUp() override { g_traceSinks.clear(); }
  void TearDown() override { g_traceSinks.clear(); }

  void Check(const Case& c) {
    SCOPED_TRACE(c.pName);
    Outcome outcome = Parse(c.sCommandLine);
    EXPECT_EQ(outcome.bValid, c.bValid);
    // Options are not compared for invalid lines.
    if (c.bValid) {
      EXPECT_EQ(outcome.options, c.options);
    }
    EXPECT_EQ(outcome.sOut, c.sOut);
    EXPECT_EQ(outcome.bMarker, c.bMarker);
  }
};

TEST_F(CommandLineParserTest, OptionSyntax) {
  // Text between the program path and the first option is dropped, yet text after the last option
  // is refused. An unclosed quote makes the whole rest the program path. Names fold to lower case
  // before the duplicate check, while values keep their case.
  const Case cases[] = {
      {L"program path only", kProgram, true, {}, L"", false},
      {L"program path and blanks", kProgram + L"  \t ", true, {}, L"", false},
      {L"quoted program path with spaces",
       kQuotedProgram + L" /s /e=\"my folder\"",
       true,
       {{L"s", L""}, {L"e", L"my folder"}},
       L"",
       false},
      {L"quoted program path only", kQuotedProgram, true, {}, L"", false},
      {L"unclosed quote runs to the end", L"\"/opt/my pkg/updpkg /s", true, {}, L"", false},
      {L"sample package options",
       kProgram + L" /s /c /? /h /f /r /debug /list",
       true,
       {{L"s", L""}, {L"c", L""}, {L"?", L""}, {L"h", L""}, {L"f", L""}, {L"r", L""}, {L"debug", L""}, {L"list", L""}},
       L"",
       false},
      {L"names folded, values keep case",
       kProgram + L" /E=/Tmp/Out /L=\"/Var/My Log.TXT\"",
       true,
       {{L"e", L"/Tmp/Out"}, {L"l", L"/Var/My Log.TXT"}},
       L"",
       false},
      {L"list with a file", kProgram + L" /LIST=/tmp/cmds.txt", true, {{L"list", L"/tmp/cmds.txt"}}, L"", false},
      {L"empty values", kProgram + L" /e=\"\" /l=", true, {{L"e", L""}, {L"l", L""}}, L"", false},
      // Backslashes before the closing quote come doubled, as the rebuilt
      // command line writes them; a single one is kept as it was typed.
      {L"doubled closing backslashes",
       kProgram + L" /e=\"my dir\\\\\" /l=\"\\\\\\\\\"",
       true,
       {{L"e", L"my dir\\"}, {L"l", L"\\\\"}},
       L"",
       false},
      {L"single closing backslash", kProgram + L" /e=\"my dir\\\"", true, {{L"e", L"my dir\\"}}, L"", false},
      {L"options without blanks between", kProgram + L" /s/c", true, {{L"s", L""}, {L"c", L""}}, L"", false},
      {L"text before an option is cut away", kProgram + L" junk /s", true, {{L"s", L""}}, L"", false},
      {L"the same option twice", kProgram + L" /s /s", false, {}, L"", false},
      {L"the same option in mixed case", kProgram + L" /Debug /dEBUG", false, {}, L"", false},
      {L"twice with different values", kProgram + L" /e=a /E=\"b\"", false, {}, L"", false},
      {L"left-over text", kProgram + L" /s extra", false, {}, L"", false},
      {L"unterminated quoted value", kProgram + L" /e=\"my folder", false, {}, L"", false},
      {L"quote inside an unquoted value", kProgram + L" /e=ab\"c\"", false, {}, L"", false},
      {L"not an option at all", kProgram + L" -s", false, {}, L"", false},
      {L"empty line", L"", false, {}, L"", false},
      {L"leading blank: no program path", L" /s", false, {}, L"", false},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(CommandLineParserTest, RemovableToken) {
  // The first --chained is removed wherever it stands and sets the flag. A second one stays in the
  // line and fails the option syntax, while the flag remains true.
  const Case cases[] = {
      {L"token removed and flagged", kProgram + L" --chained /s", true, {{L"s", L""}}, L"", true},
      {L"token between options", kProgram + L" /s --chained /c", true, {{L"s", L""}, {L"c", L""}}, L"", true},
      {L"token alone", kProgram + L" --chained", true, {}, L"", true},
      {L"second token left to the option pattern", kProgram + L" --chained /s --chained", false, {}, L"", true},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(CommandLineParserTest, MarkerForm) {
  // --passthru wins over --swap-passthru even when it comes later, so the line with both passes
  // "b". The text after the marker and one blank passes verbatim, quotes included. "-- " captures
  // only directly after the program path and does not set the marker flag.
  const Case cases[] = {
      {L"first marker", kProgram + L" --passthru -q \"a b\"", true, {}, L"-q \"a b\"", true},
      {L"first marker after options", kProgram + L" /s --passthru -q", true, {}, L"-q", true},
      {L"second marker", kProgram + L" --swap-passthru /x", true, {}, L"/x", true},
      {L"quoted program path", kQuotedProgram + L" --passthru -x", true, {}, L"-x", true},
      {L"marker and one separator", kProgram + L" --passthru ", true, {}, L"", true},
      {L"marker at the very end", kProgram + L" --passthru", true, {}, L"", true},
      {L"both markers: the first wins", kProgram + L" --swap-passthru a --passthru b", true, {}, L"b", true},
      {L"markers are case-sensitive", kProgram + L" --PASSTHRU x", false, {}, L"", false},
      {L"capture pattern", kProgram + L" -- -q /x \"a b\"", true, {}, L"-q /x \"a b\"", false},
      {L"capture pattern with nothing after", kProgram + L" -- ", true, {}, L"", false},
      {L"capture pattern after a quoted path", kQuotedProgram + L" -- run", true, {}, L"run", false},
      {L"a double dash inside a line is not captured", kProgram + L" /s -- x", false, {}, L"", false},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(CommandLineParserTest, OddCharacters) {
  // Non-ASCII characters are taken in values but not in names. A NUL does not end the line, since
  // the option after it is still read. A control character left over is refused, and regex
  // specials are kept literally.
  const Case cases[] = {
      {L"non-ASCII value", kProgram + L" /e=/tmp/Ünïcödé", true, {{L"e", L"/tmp/Ünïcödé"}}, L"", false},
      {L"character above the basic plane",
       kProgram + L" /e=\"\U0001F600 x\"",
       true,
       {{L"e", L"\U0001F600 x"}},
       L"",
       false},
      {L"control character left over", kProgram + L" /s \x01", false, {}, L"", false},
      {L"embedded NUL between options",
       kProgram + L" /s" + std::wstring(1, L'\0') + L"/c",
       true,
       {{L"s", L""}, {L"c", L""}},
       L"",
       false},
      {L"regex specials in the text", kProgram + L" /e=(*[+?\\", true, {{L"e", L"(*[+?\\"}}, L"", false},
      {L"non-ASCII name is not an option", kProgram + L" /ü", false, {}, L"", false},
  };
  for (const Case& c : cases) Check(c);
}

// A long line is refused before any option is read, and the longest
// accepted line is read whole.
TEST_F(CommandLineParserTest, LineLengthLimit) {
  const std::size_t nMax = parsertext::kMaxCommandLineLength;
  // kProgram has 15 characters, so this prefix has 19 and sLongest pads with nMax - 19 'a's to
  // reach exactly nMax.
  std::wstring sPrefix = kProgram + L" /e=";
  std::wstring sLongest = sPrefix + std::wstring(nMax - sPrefix.size(), L'a');
  ASSERT_EQ(sLongest.size(), nMax);
  std::wstring sQuotedPrefix = kProgram + L" /e=\"";
  // One place is left for the closing quote: 20 prefix characters, nMax - 21 blanks, then the
  // quote.
  std::wstring sLongestQuoted = sQuotedPrefix + std::wstring(nMax - sQuotedPrefix.size() - 1, L' ') + L"\"";
  std::wstring sCapture = kProgram + L" -- ";
  std::wstring sLongestCapture = sCapture + std::wstring(nMax - sCapture.size(), L'x');
  std::wstring sBlanks = kProgram + std::wstring(nMax - kProgram.size(), L' ');
  // The limit applies to the whole line before markers or tokens are handled. Overlong marker
  // lines are therefore refused with no text passed and the flag unset.
  const Case cases[] = {
      {L"longest unquoted value", sLongest, true, {{L"e", std::wstring(nMax - sPrefix.size(), L'a')}}, L"", false},
      {L"longest quoted value",
       sLongestQuoted,
       true,
       {{L"e", std::wstring(nMax - sQuotedPrefix.size() - 1, L' ')}},
       L"",
       false},
      {L"longest captured text", sLongestCapture, true, {}, std::wstring(nMax - sCapture.size(), L'x'), false},
      {L"longest run of blanks", sBlanks, true, {}, L"", false},
      {L"one character too long", sLongest + L"a", false, {}, L"", false},
      {L"far too long", sPrefix + std::wstring(1000000, L'a'), false, {}, L"", false},
      {L"too long with a marker", kProgram + L" --passthru " + std::wstring(nMax, L'x'), false, {}, L"", false},
      {L"too long with the token", kProgram + L" --chained /e=" + std::wstring(nMax, L'x'), false, {}, L"", false},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(CommandLineParserTest, GetExecutableUsesTheProgramNameRule) {
  // A quoted name ends at the next quote with no escapes, so a backslash before it stays in the
  // name. An unquoted name ends at a blank or tab. Empty quotes and an empty line both give an
  // empty name.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"/opt/pkg/updpkg /s", L"/opt/pkg/updpkg"},
      {L"/opt/pkg/updpkg\t/s", L"/opt/pkg/updpkg"},
      {L"\"/opt/my pkg/updpkg\" /s", L"/opt/my pkg/updpkg"},
      {L"\"/opt/a\\\"b /s", L"/opt/a\\"},  // no escapes in the program name
      {L"\"\" /s", L""},
      {L"", L""},
  };
  CommandLineParser parser;
  for (const auto& c : cases) EXPECT_EQ(parser.GetExecutable(c.first), c.second) << c.first;
}

// Failures of the option syntax reach every sink; a repeated option names
// itself.
TEST_F(CommandLineParserTest, RepeatedOptionIsLoggedAsAnError) {
  MemoryTraceStream log;
  // This is the only sink, because SetUp emptied the list.
  g_traceSinks.emplace_back(&log, 0, 0, false);
  CommandLineParser parser;
  EXPECT_FALSE(parser.ParseArguments(kProgram + L" /S /s"));
  std::wstring sLog = log.Text();
  EXPECT_NE(sLog.find(std::wstring(parsertext::kCommandLineText) + kProgram + L" /S /s"), std::wstring::npos);
  // The message names the folded option "s" after kRepeatedNameText.
  EXPECT_NE(sLog.find(std::wstring(parsertext::kRepeatedNameText) + L"s"), std::wstring::npos);
}

}  // namespace
