/*
 * Checks the wide CString: Format follows Windows printf rules, where %s takes a wide string and
 * %S a narrow one, and the trim, search, slice and replace helpers.
 */
#include "platform/windows/CString.h"

#include <gtest/gtest.h>

namespace {

TEST(CStringTest, FormatReadsPercentSAsWide) {
  CString s;
  s.Format(L"%s=%d (%S) %c%%", L"name", 7, "narrow", L'x');
  EXPECT_EQ(s, L"name=7 (narrow) x%");
  s.Format(L"%-6s|%5.2f|%08X|%lu", L"ab", 1.5, 0xBEEFu, 4294967295UL);
  EXPECT_EQ(s, L"ab    | 1.50|0000BEEF|4294967295");
  CString sLong;
  // A 5000-character argument must come back whole.
  sLong.Format(L"%s", std::wstring(5000, L'z').c_str());
  EXPECT_EQ(sLong.GetLength(), 5000);
}

TEST(CStringTest, TextOperations) {
  CString s(L"  Hello World  ");
  s.Trim();
  EXPECT_EQ(s, L"Hello World");
  EXPECT_EQ(s.Find(L"World"), 6);
  EXPECT_EQ(s.Left(5), L"Hello");
  EXPECT_EQ(s.Right(5), L"World");
  EXPECT_EQ(s.Mid(6, 100), L"World");
  // Mid from past the end gives an empty string; Replace returns how many it replaced, here 2.
  EXPECT_EQ(s.Mid(50), L"");
  EXPECT_EQ(s.Replace(L"o", L"0"), 2);
  EXPECT_EQ(s, L"Hell0 W0rld");
  EXPECT_EQ(CString(L"ABC").CompareNoCase(L"abc"), 0);
}

}  // namespace
