/*
 * Checks WideString, a string of UTF-16 units, against fixed expectations: UTF-8 decoding and
 * encoding with replacement marks for broken input, construction from null pointers and other
 * encodings, operators that mix narrow and wide text, search and replace, splitting and trimming,
 * substrings, number conversion and formatting, and copying into a caller's byte buffer. Each test
 * builds its own values, so the tests share no state and may run in any order.
 */
#include "sysmgmt/WideString.h"

#include <gtest/gtest.h>

#include <cinttypes>

namespace sysmgmt {
namespace {

// Each case is decoded and then encoded back, so both directions must agree; the cases sit at the
// edges of each UTF-8 length (U+07FF is the last two-byte value, U+0800 the first three-byte one),
// and the four-byte case becomes the surrogate pair D83D DE00.
TEST(WideStringTest, Utf8DecodesAndEncodesBack) {
  struct Case {
    std::string sBytes;
    std::u16string sUnits;
  } cases[] = {
      {"abc", u"abc"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xdf\xbf", u"\u07ff"},
      {"\xe0\xa0\x80", u"\u0800"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
  };
  for (const Case& c : cases) {
    WideString s(c.sBytes.c_str(), kEncodingUtf8);
    EXPECT_EQ(s, WideString(c.sUnits)) << c.sBytes;
    EXPECT_EQ(s.ToNarrow(), c.sBytes);
  }
}

// One mark stands for each broken run, and decoding picks up again at the next byte that can start
// a sequence, so plain ASCII after a break always survives.
TEST(WideStringTest, InvalidBytesBecomeReplacementMarks) {
  struct Case {
    std::string sBytes;
    std::u16string sUnits;
  } cases[] = {
      {"a\xe2", u"a\ufffd"},  // lone lead byte at the end
      {"\xff"
       "ab",
       u"\ufffd"
       "ab"},                                 // 0xFF, then decoding goes on
      {"\x80/", u"\ufffd/"},                  // stray continuation does not eat '/'
      {"\xc0\xaf", u"\ufffd"},                // overlong '/' is not a '/'
      {"\xe0\x80\xaf", u"\ufffd"},            // overlong three-byte form
      {"\xed\xa0\x80", u"\ufffd"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},        // past U+10FFFF
      {"\xe2\x82z", u"\ufffdz"},              // broken in the middle
      {"\x80\x80\x80/", u"\ufffd/"},          // one mark for a run of strays
      {"\xf8\x80\x80\x80\x80/", u"\ufffd/"},  // and for an unknown lead with its run
      {"\xc3\xa9\x80", u"\u00e9\ufffd"},      // a stray after a whole sequence
      {"\xef\xbf\xbd\x80", u"\ufffd\ufffd"},  // a literal U+FFFD is no broken sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideString(c.sBytes.c_str(), kEncodingUtf8), WideString(c.sUnits)) << c.sBytes;
  }
}

// A lone high or low surrogate encodes as the three bytes of U+FFFD, and the units around it are
// kept.
TEST(WideStringTest, UnpairedSurrogatesEncodeAsReplacement) {
  EXPECT_EQ(WideString(std::u16string{char16_t(0xD800)}).ToNarrow(), "\xef\xbf\xbd");
  EXPECT_EQ(WideString(std::u16string{u'a', char16_t(0xDC00), u'b'}).ToNarrow(),
            "a\xef\xbf\xbd"
            "b");
}

TEST(WideStringTest, ConstructionForms) {
  // Null pointers of either character type give an empty string rather than failing.
  EXPECT_TRUE(WideString(static_cast<const char*>(nullptr), kEncodingUtf8).empty());
  EXPECT_TRUE(WideString(static_cast<const char16_t*>(nullptr)).empty());
  EXPECT_TRUE(WideString("abc", 2).empty());
  // With kEncodingBytes each byte becomes the unit of the same value: 0xE9 gives U+00E9.
  EXPECT_EQ(WideString("a\xe9", kEncodingBytes), WideString(u"a\u00e9"));
  WideString sWithNul(std::u16string(u"ab\0cd", 5));
  WideString sCopy(sWithNul);
  // The copy compares equal to u"ab", so the units from the embedded NUL on do not carry through.
  EXPECT_EQ(sCopy, u"ab");
}

// Narrow operands are decoded as UTF-8 before they are compared or joined, on either side of the
// operator.
TEST(WideStringTest, OperatorsDecodeNarrowText) {
  WideString s(u"caf\u00e9");
  EXPECT_TRUE(s == "caf\xc3\xa9");
  EXPECT_TRUE("caf\xc3\xa9" == s);
  EXPECT_TRUE(s == u"caf\u00e9");
  EXPECT_FALSE(s == "Caf\xc3\xa9");
  EXPECT_EQ(s + "!", u"caf\u00e9!");
  EXPECT_EQ("\xe2\x82\xac" + s, u"\u20accaf\u00e9");
  EXPECT_EQ(u"<" + s + u">", u"<caf\u00e9>");
  s += "\xc3\xa9";
  EXPECT_EQ(s, u"caf\u00e9\u00e9");
}

// After each replacement the search goes on past the inserted text: "aaab" with "ab" to "bba"
// gives "aa"+"bba", and the "ab" that this forms at index 1 is left alone.
TEST(WideStringTest, ReplaceAll) {
  struct Case {
    const char16_t* pText;
    const char16_t* pSearched;
    const char16_t* pReplacement;
    const char16_t* pResult;
  } cases[] = {
      {u"aba", u"a", u"aa", u"aabaa"},  // replacement holds the searched text: ends
      {u"aab", u"ab", u"b", u"ab"},     // inserted text is not searched again
      {u"aaab", u"ab", u"bba", u"aabba"}, {u"abc", u"", u"x", u"abc"},
      {u"a.b.c", u".", u"/", u"a/b/c"},   {u"abab", u"ab", u"", u""},
  };
  for (const Case& c : cases) {
    WideString s(c.pText);
    EXPECT_EQ(s.ReplaceAll(WideString(c.pSearched), WideString(c.pReplacement)), c.pResult)
        << WideString(c.pText).ToNarrow();
  }
}

TEST(WideStringTest, ReplaceAllTakesLinearTime) {
  // Replacement and following text form the searched text again: rescanning
  // inserted text would double the work with every 'a'.
  WideString s(std::u16string(40, u'a') + u"b");
  // Forty 'a' then 'b' needs one replacement, giving 39 'a' and "bba".
  EXPECT_EQ(s.ReplaceAll(WideString(u"ab"), WideString(u"bba")), std::u16string(39, u'a') + u"bba");
  std::u16string sMany;
  for (int i = 0; i < 50000; ++i) sMany += u"ab";
  WideString many(sMany);
  // 50,000 pairs are each replaced once in one pass, so the length stays the same.
  EXPECT_EQ(many.ReplaceAll(WideString(u"ab"), WideString(u"ba")).size(), sMany.size());
  EXPECT_EQ(many.substr(0, 4), u"baba");
}

TEST(WideStringTest, SplitAndTrim) {
  std::vector<WideString> pieces;
  // An empty separator is refused with false.
  EXPECT_FALSE(WideString(u"a;b").Split(WideString(), pieces));
  // Empty pieces between, before or after separators are dropped, so "a;;b;" gives two pieces, and
  // ";;" gives none but still true.
  EXPECT_TRUE(WideString(u"a;;b;").Split(WideString(u";"), pieces));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], u"a");
  EXPECT_EQ(pieces[1], u"b");
  pieces.clear();
  EXPECT_TRUE(WideString(u";;").Split(WideString(u";"), pieces));
  EXPECT_TRUE(pieces.empty());

  // Trim takes any unit of the set off both ends and leaves inner ones; a string made only of such
  // units becomes empty.
  EXPECT_EQ(WideString(u"  x ").Trim(WideString(u" ")), u"x");
  EXPECT_EQ(WideString(u"   ").Trim(WideString(u" ")), u"");
  EXPECT_EQ(WideString(u"\t a b\t").Trim(WideString(u" \t")), u"a b");
}

TEST(WideStringTest, SubstringAndSets) {
  WideString s(u"hello");
  // The count is clipped at the end, and a start at or past the end gives an empty string.
  EXPECT_EQ(s.Substring(1, 3), u"ell");
  EXPECT_EQ(s.Substring(3, 100), u"lo");
  EXPECT_EQ(s.Substring(5, 1), u"");
  EXPECT_EQ(s.Substring(9, 1), u"");  // past the end: empty, no throw
  EXPECT_EQ(WideString().Substring(0, 1), u"");
  EXPECT_FALSE(s.ContainsAnyOf(WideString(), 0));
  EXPECT_TRUE(s.ContainsAnyOf(WideString(u"xo"), 0));
  // The second argument is the index where the search starts, so the 'h' at 0 is not found from 1.
  EXPECT_FALSE(s.ContainsAnyOf(WideString(u"h"), 1));
  EXPECT_TRUE(WideString(u"a;b").ContainsListedCharacter());
  EXPECT_FALSE(WideString(u"plain_name-1.txt").ContainsListedCharacter());
  EXPECT_TRUE(WideString(u"name.txt").IsValidName());
  EXPECT_FALSE(WideString(u"a/b").IsValidName());
  EXPECT_FALSE(WideString().IsValidName());
}

// Text that does not parse gives 0; ToInt takes a stream base manipulator.
TEST(WideStringTest, NumbersInAndOut) {
  EXPECT_DOUBLE_EQ(WideString(u"2.5").ToDouble(), 2.5);
  EXPECT_EQ(WideString(u"x").ToDouble(), 0);
  EXPECT_EQ(WideString(u"ff").ToInt(std::hex), 255);
  EXPECT_EQ(WideString(u"42").ToInt(std::dec), 42);
  EXPECT_EQ(WideString(u"z").ToInt(std::dec), 0);

  WideString s(u"n=");
  // A return of 0 means success; 5000000000 needs more than 32 bits.
  EXPECT_EQ(s.AppendNumber(std::int64_t(5000000000)), 0);
  EXPECT_EQ(s, u"n=5000000000");
  // The format is appended after the existing text: "%04x" of 255 adds "00ff".
  EXPECT_EQ(s.AppendFormatted(std::int32_t(255), WideString(u" %04x")), 0);
  EXPECT_EQ(s, u"n=5000000000 00ff");
  // A format whose conversion does not fit the value is refused.
  WideString t;
  // Each refusal returns 1 and leaves t unchanged, which is why t ends as "100% 7"; "%%" is a
  // literal percent sign, not a conversion.
  EXPECT_EQ(t.AppendFormatted(std::int32_t(1), WideString(u"%s")), 1);
  EXPECT_EQ(t.AppendFormatted(std::int32_t(1), WideString(u"%d %d")), 1);
  EXPECT_EQ(t.AppendFormatted(std::int64_t(1), WideString(u"%d")), 1);
  EXPECT_EQ(t.AppendFormatted(std::int32_t(7), WideString(u"100%% %d")), 0);
  EXPECT_EQ(t, u"100% 7");
}

// "été" encodes to 5 bytes (2+1+2); a null buffer or a size of zero returns 1.
TEST(WideStringTest, CopyToBuffer) {
  WideString s(u"\u00e9t\u00e9");
  std::uint32_t nSize = 16;
  char buffer[16];
  EXPECT_EQ(s.CopyToBuffer(nullptr, &nSize), 1);
  std::uint32_t nZero = 0;
  EXPECT_EQ(s.CopyToBuffer(buffer, &nZero), 1);
  EXPECT_EQ(s.CopyToBuffer(buffer, &nSize), 0);
  // On success the size becomes the encoded length without the terminator.
  EXPECT_EQ(nSize, 5u);
  EXPECT_STREQ(buffer, "\xc3\xa9t\xc3\xa9");
  // Too small: cut, terminated, never past the buffer; the size tells.
  char small[3] = {'x', 'x', 'x'};
  std::uint32_t nSmall = 3;
  EXPECT_EQ(s.CopyToBuffer(small, &nSmall), 0);
  EXPECT_EQ(small[2], '\0');
  EXPECT_EQ(nSmall, 5u);
}

}  // namespace
}  // namespace sysmgmt
