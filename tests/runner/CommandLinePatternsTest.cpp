/*
 * Checks three hand-written matchers, LeadingLength, MatchCapture and FindOption, against
 * std::wregex forms of the same patterns. It runs them on a fixed list of edge cases and on 3000
 * random short texts. ExpectSameAsReference runs each matcher and its reference on one text and
 * compares lengths and captured groups. For FindOption it compares every start offset from 0 to
 * the text's size. Shown turns a text into character codes for the failure trace, since many cases
 * hold control or NUL characters that would not print.
 */
#include "runner/CommandLinePatterns.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace {

// The patterns the hand matchers must agree with, in the standard library's
// ECMAScript dialect; the tests hold them as the reference only.
const wchar_t* const kLeadingReference = L"^\"?\\s*";
// Matches "--" and exactly one whitespace character, then captures the rest; [\s\S] is used
// because "." in ECMAScript stops at line breaks, so "--\tx\ny" captures "x\ny".
const wchar_t* const kCaptureReference = L"^--\\s([\\s\\S]*)";
// The quoted alternative is tried first, so /s="a b"c matches up to the closing quote and leaves c
// outside. The second alternative's value stops at whitespace or a quote. Groups 1-2 belong to the
// quoted form, groups 3-4 to the unquoted one.
const wchar_t* const kOptionReference = L"/([A-Za-z0-9?]+)=\"([^\"]*)\"|/([A-Za-z0-9?]+)(?:=([^\\s\"]*))?";

// Built once per test, so the random test does not recompile three regexes for each of its texts.
struct Reference {
  std::wregex leading{kLeadingReference};
  std::wregex capture{kCaptureReference};
  std::wregex option{kOptionReference};
};

// Compares the three matchers with the reference on one text; every
// option after every starting place is compared.
void ExpectSameAsReference(const Reference& reference, const std::wstring& sText) {
  std::wsmatch match;
  // The leading pattern can match empty, so a match at offset 0 must exist; the ASSERT ends this
  // text's checks if it does not.
  ASSERT_TRUE(std::regex_search(sText, match, reference.leading));
  EXPECT_EQ(commandline::LeadingLength(sText), static_cast<std::size_t>(match.length(0)));

  std::wstring sCaptured = L"untouched";
  const bool bCaptured = std::regex_search(sText, match, reference.capture);
  EXPECT_EQ(commandline::MatchCapture(sText, sCaptured), bCaptured);
  if (bCaptured) {
    // The output is compared only on a match; on a miss sCaptured is not checked at all.
    EXPECT_EQ(sCaptured, match.str(1));
  }

  // The offset runs up to and including size, so the empty tail is searched too. FindOption takes
  // the whole text and an offset while the regex sees the substring, which is why positions below
  // add nFrom back.
  for (std::size_t nFrom = 0; nFrom <= sText.size(); ++nFrom) {
    const std::wstring sRest = sText.substr(nFrom);
    commandline::OptionMatch option;
    const bool bFound = std::regex_search(sRest, match, reference.option);
    ASSERT_EQ(commandline::FindOption(sText, nFrom, option), bFound) << "from " << nFrom;
    if (!bFound) continue;
    // Group 1 matches only in the quoted alternative, so it chooses whether groups 1-2 or 3-4 hold
    // name and value; an unmatched group's str() is empty, which is what sValue must be for a bare
    // /name.
    const bool bQuoted = match[1].matched;
    EXPECT_EQ(option.nStart, nFrom + static_cast<std::size_t>(match.position(0)));
    EXPECT_EQ(option.nEnd, option.nStart + static_cast<std::size_t>(match.length(0)));
    EXPECT_EQ(option.bQuoted, bQuoted);
    EXPECT_EQ(option.sName, match.str(bQuoted ? 1 : 3));
    EXPECT_EQ(option.sValue, match.str(bQuoted ? 2 : 4));
  }
}

std::string Shown(const std::wstring& sText) {
  std::string sShown;
  // Prints each character's code in decimal after the \x, so a tab shows as \x9 and a NUL as \x0.
  for (wchar_t ch : sText) sShown += "\\x" + std::to_string(static_cast<long>(ch)) + " ";
  return sShown;
}

TEST(CommandLinePatternsTest, EdgeCasesMatchTheReference) {
  const Reference reference;
  const std::wstring cases[] = {
      L"",
      L"\"",
      L"\" \t\n\v\f\r /s",
      L"\"\"/s",
      L"-- x",
      L"--\tx\ny",
      L"--",
      L"-- ",
      L"--x",
      L" -- x",
      L"x\n-- y",
      L"/s/c",
      L"/",
      L"//s",
      L"/=x",
      L"/s=",
      L"/s=\"",
      L"/s=\"\"",
      L"/s=\"a b\"c",
      L"/s=\"a\nb\"",
      L"/s=a\"b\"",
      L"/s=\"a/c=b",
      L"/e=x\ty /c",
      L"/a?B9=v",
      L"/s\u00a0/c",
      L"/\u00fc=x",
      L"/s=\u2003x",
      L"/x=\\\\\" /c",
      std::wstring(L"/s=a\0b /c", 9),
      std::wstring(L"/s\0/c", 5),
      std::wstring(L"--") + wchar_t(0x0B) + L"v",
  };
  for (const std::wstring& sText : cases) {
    // Every failure inside this text's checks is tagged with its codes.
    SCOPED_TRACE(Shown(sText));
    ExpectSameAsReference(reference, sText);
  }
}

// Short texts over an alphabet of every character class the patterns tell
// apart, from a fixed seed, so a failure repeats.
TEST(CommandLinePatternsTest, RandomTextsMatchTheReference) {
  const Reference reference;
  // Besides the characters the patterns name, the alphabet holds codes above the Basic
  // Multilingual Plane, past the Unicode range and the all-ones value from -1, so the character
  // tests are checked on codes outside ordinary text.
  const wchar_t alphabet[] = {L'/',
                              L'=',
                              L'"',
                              L' ',
                              L'\t',
                              L'\n',
                              L'\v',
                              L'\f',
                              L'\r',
                              L'-',
                              L'a',
                              L'Z',
                              L'0',
                              L'9',
                              L'?',
                              L'\\',
                              L'\0',
                              L'_',
                              L'[',
                              L'.',
                              L'\u00a0',
                              L'\u2003',
                              L'\u00e9',
                              wchar_t(0x1F600),
                              wchar_t(0x110000),
                              static_cast<wchar_t>(-1)};
  std::mt19937 random(20251215);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet / sizeof alphabet[0] - 1);
  std::uniform_int_distribution<std::size_t> length(0, 10);
  // nCase % 3 picks the opening: 0 gives "--", 1 gives "/", 2 gives none; lengths of 0 to 10 are
  // added on top.
  for (int nCase = 0; nCase < 3000; ++nCase) {
    std::wstring sText;
    const std::size_t nLength = length(random);
    // Most texts open like the lines the parser sees.
    if (nCase % 3 == 0) sText = L"--";
    if (nCase % 3 == 1) sText = L"/";
    for (std::size_t i = 0; i < nLength; ++i) sText += alphabet[pick(random)];
    SCOPED_TRACE(Shown(sText));
    ExpectSameAsReference(reference, sText);
    // Stops at the first failing text so one error does not repeat across thousands of cases.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
