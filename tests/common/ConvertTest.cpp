/*
 * Exercises the conversions between UTF-8 std::string, std::wstring and the CString types,
 * appending numbers to strings, and integer parsing. Conversions stop at the first NUL and replace
 * what cannot be encoded. ParseValue is run over a table of texts, each call starting from the
 * sentinel 99, so an expected 99 means the call left its target untouched.
 */
#include "common/Convert.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(ConvertTest, NarrowAndWideRoundTrip) {
  EXPECT_EQ(ToWide(std::string()), L"");
  // A 300-character prefix keeps a long input under test, and the two trailing bytes are é in
  // UTF-8.
  std::string sLong(300, 'x');
  sLong += "\xc3\xa9";
  EXPECT_EQ(ToWide(sLong), std::wstring(300, L'x') + L"\u00e9");
  EXPECT_EQ(ToNarrow(ToWide(sLong)), sLong);
  EXPECT_EQ(ToNarrow(std::wstring(L"\U0001F600")), "\xf0\x9f\x98\x80");
  // Taken up to the first NUL, as a C string.
  EXPECT_EQ(ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(ToNarrow(std::wstring(L"ab\0cd", 5)), "ab");
  // A wide character UTF-8 cannot carry becomes the default character.
  EXPECT_EQ(ToNarrow(std::wstring(1, wchar_t(0xD800))), "?");
  EXPECT_EQ(ToCString(std::string("x\xc3\xa9")), CString(L"x\u00e9"));
  // A CStringA's bytes pass through unchanged, even a byte that is not valid UTF-8.
  EXPECT_EQ(ToNarrow(CStringA("bytes\xff")), "bytes\xff");
}

TEST(ConvertTest, MapKeysThatConvertAlikeLeaveOneEntryWithTheLaterValue) {
  // Two different invalid byte sequences both decode to U+FFFD.
  std::map<std::string, std::string> source{{"\xff", "first"}, {"\xfe", "second"}};
  auto result = ToWide(source);
  ASSERT_EQ(result.size(), 1u);
  // "\xfe" sorts before "\xff", so "\xff" is the later key.
  EXPECT_EQ(result.begin()->second, L"first");
  auto back = ToNarrow(std::map<std::wstring, std::wstring>{{L"k", L"\u00e9"}});
  EXPECT_EQ(back.at("k"), "\xc3\xa9");
}

TEST(ConvertTest, AppendValue) {
  std::wstring sWide = L"code ";
  AppendValue(sWide, -5);
  EXPECT_EQ(sWide, L"code -5");
  std::wstring sMax;
  // The unsigned long overload must print the full 32-bit maximum with no sign.
  AppendValue(sMax, static_cast<unsigned long>(4294967295UL));
  EXPECT_EQ(sMax, L"4294967295");
  std::string sNarrow = "n=";
  AppendValue(sNarrow, 42);
  EXPECT_EQ(sNarrow, "n=42");
}

TEST(ConvertTest, ParseValue) {
  struct Case {
    const char* pText;
    int nExpected;
  } cases[] = {
      {"123abc", 123},     {"  42", 42},         {"-7", -7},
      {"+8", 8},           {"abc", 99},          {"", 99},
      {"99999999999", 99}, {"-99999999999", 99}, {"-2147483648", INT_MIN},
      {"2147483648", 99},  {"-2147483649", 99},  {"-", 99},
      {"- 5", 99},         {"+-5", 99},          {"\t\n\v\f\r 5", 5},
      {"0005x", 5},        {"5 6", 5},
  };
  // Overflow in either direction, a lone sign, a space after the sign and two signs all leave 99.
  // Leading whitespace is skipped and parsing stops at the first non-digit, so "5 6" gives 5,
  // "0005x" gives 5, and "-2147483648" reaches INT_MIN exactly.
  for (const Case& c : cases) {
    int nValue = 99;
    ParseValue(c.pText, nValue);
    EXPECT_EQ(nValue, c.nExpected) << c.pText;
  }
  int nMax = 0;
  ParseValue(std::to_string(INT_MAX), nMax);
  EXPECT_EQ(nMax, INT_MAX);
}

}  // namespace
