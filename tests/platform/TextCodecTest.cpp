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
      {"\xc3", L"\uFFFD"},          // truncated sequence
      {"\xc0\xaf", L"\uFFFD"},      // overlong
      {"\xed\xa0\x80", L"\uFFFD"},  // encoded surrogate
      {"a\xe2\x82z", L"a\uFFFDz"},  // broken in the middle
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8ToWide(c.sIn), c.sOut) << c.sIn;
}

// What a stream reader and a validator rely on: a literal U+FFFD is valid,
// only a range that ends inside a sequence is cut, and a broken sequence
// stops before the byte that broke it.
TEST(TextCodecTest, OneSequenceTellsValidInvalidAndCut) {
  using platform::Utf8State;
  struct Case {
    std::string sIn;
    char32_t cCode;
    std::size_t nBytes;
    Utf8State state;
  } cases[] = {
      {"a\x80", U'a', 1, Utf8State::kValid},
      {"\xef\xbf\xbd", 0xFFFD, 3, Utf8State::kValid},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, Utf8State::kValid},
      {"\xe2\x82", 0xFFFD, 2, Utf8State::kCut},
      {"\xf0\x9f\x98", 0xFFFD, 3, Utf8State::kCut},
      {"\xe2\x82z", 0xFFFD, 2, Utf8State::kInvalid},
      {"\x80\x80", 0xFFFD, 1, Utf8State::kInvalid},
      {"\xf8\x80\x80", 0xFFFD, 1, Utf8State::kInvalid},
      {"\xe0\x80\xaf", 0xFFFD, 3, Utf8State::kInvalid},      // overlong
      {"\xed\xbf\xbf", 0xFFFD, 3, Utf8State::kInvalid},      // encoded surrogate
      {"\xf4\x90\x80\x80", 0xFFFD, 4, Utf8State::kInvalid},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    const platform::Utf8Sequence seq =
        platform::DecodeUtf8Sequence(reinterpret_cast<const unsigned char*>(c.sIn.data()), c.sIn.size());
    EXPECT_EQ(seq.cCode, c.cCode) << c.sIn;
    EXPECT_EQ(seq.nBytes, c.nBytes) << c.sIn;
    EXPECT_EQ(seq.state, c.state) << c.sIn;
  }
}

TEST(TextCodecTest, Utf16LeBothWays) {
  std::wstring sText = std::wstring(L"A\u00e9") + wchar_t(0x1F600);
  std::string sBytes = platform::WideToUtf16Le(sText);
  EXPECT_EQ(sBytes, std::string("A\0\xe9\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(platform::Utf16LeToWide(sBytes.data(), sBytes.size()), sText);
  // Odd trailing byte and a lone high surrogate.
  EXPECT_EQ(platform::Utf16LeToWide("A\0B", 3), L"A\uFFFD");
  EXPECT_EQ(platform::Utf16LeToWide("\x3d\xd8"
                                    "A\0",
                                    4),
            L"\uFFFDA");
  // Appending keeps what the buffer holds; what UTF-16 cannot carry
  // (a surrogate, a value past U+10FFFF, a negative one) becomes U+FFFD.
  std::string sBuffer("xy", 2);
  const wchar_t odd[] = {wchar_t(0xDC00), wchar_t(0x110000), static_cast<wchar_t>(-1), wchar_t(0x10FFFF)};
  platform::AppendUtf16Le(sBuffer, odd, 4);
  EXPECT_EQ(sBuffer, std::string("xy\xfd\xff\xfd\xff\xfd\xff\xff\xdb\xff\xdf", 12));
}

}  // namespace
