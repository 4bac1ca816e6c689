#include "platform/text/TextCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(TextCodecTest, Utf8Decoding) {
  struct Case {
    std::string sIn;
    std::wstring sOut;
  } cases[] = {
      {"abc", L"abc"},
      {"\xc3\xa9", L"\u00e9"},
      {"\xe2\x82\xac", L"\u20ac"},
      {"\xf0\x9f\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"\xff", L"\uFFFD"},
      {"\xc3", L"\uFFFD"},                // truncated sequence
      {"\xc0\xaf", L"\uFFFD"},            // overlong
      {"\xed\xa0\x80", L"\uFFFD"},        // encoded surrogate
      {"a\xe2\x82z", L"a\uFFFDz"},        // broken in the middle
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8ToWide(c.sIn), c.sOut) << c.sIn;
}

TEST(TextCodecTest, Utf16LeBothWays) {
  std::wstring sText = std::wstring(L"A\u00e9") + wchar_t(0x1F600);
  std::string sBytes = platform::WideToUtf16Le(sText);
  EXPECT_EQ(sBytes, std::string("A\0\xe9\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(platform::Utf16LeToWide(sBytes.data(), sBytes.size()), sText);
  // Odd trailing byte and a lone high surrogate.
  EXPECT_EQ(platform::Utf16LeToWide("A\0B", 3), L"A\uFFFD");
  EXPECT_EQ(platform::Utf16LeToWide("\x3d\xd8" "A\0", 4), L"\uFFFDA");
  // Appending keeps what the buffer holds; what UTF-16 cannot carry
  // (a surrogate, a value past U+10FFFF, a negative one) becomes U+FFFD.
  std::string sBuffer("xy", 2);
  const wchar_t odd[] = {wchar_t(0xDC00), wchar_t(0x110000), static_cast<wchar_t>(-1), wchar_t(0x10FFFF)};
  platform::AppendUtf16Le(sBuffer, odd, 4);
  EXPECT_EQ(sBuffer, std::string("xy\xfd\xff\xfd\xff\xfd\xff\xff\xdb\xff\xdf", 12));
}

}  // namespace
