/*
 * Checks RawWideCodecvt, a codecvt facet that turns wchar_t text into UTF-16LE bytes, writing
 * characters above U+FFFF as surrogate pairs, and reads such bytes back. It is used through
 * wofstream and wifstream, and its out member is also called directly with small output rooms to
 * see where it stops when room runs out. The expected bytes come from platform::WideToUtf16Le.
 */
#include "common/RawWideCodecvt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/TextCodec.h"

namespace {

std::string ReadBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  // The extra parentheses keep the declaration from being parsed as a function declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RawWideCodecvtTest, WideFileStreamWritesUtf16Le) {
  // Static storage keeps the facet alive after each stream imbued with it is destroyed.
  static RawWideCodecvt facet(1);  // never deleted by the locale
  std::string sPath = ::testing::TempDir() + "codecvt.log";
  {
    std::wofstream out;
    // Imbued before open so the facet converts from the first byte; binary mode keeps the CR and
    // LF bytes untranslated.
    out.imbue(std::locale(std::locale::classic(), &facet));
    out.open(sPath, std::ios::out | std::ios::binary | std::ios::trunc);
    // std::endl adds a lone LF; the CRLF comes only from the literal.
    out << wchar_t(0xFEFF) << L"A\u00e9\r\n" << wchar_t(0x1F600) << std::endl;
    ASSERT_TRUE(out.good());
  }
  const unsigned char expected[] = {0xFF, 0xFE, 'A', 0, 0xE9, 0, '\r', 0, '\n', 0,
                                    0x3D, 0xD8, 0x00, 0xDE, '\n', 0};
  EXPECT_EQ(ReadBytes(sPath), std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));

  // The same facet reads the file back.
  std::wifstream in;
  in.imbue(std::locale(std::locale::classic(), &facet));
  in.open(sPath, std::ios::binary);
  std::wstring sBack((std::istreambuf_iterator<wchar_t>(in)), std::istreambuf_iterator<wchar_t>());
  EXPECT_EQ(sBack, std::wstring(L"\uFEFFA\u00e9\r\n") + wchar_t(0x1F600) + L"\n");
}

TEST(RawWideCodecvtTest, LongTextCrossesBufferBoundariesIntact) {
  static RawWideCodecvt facet(1);
  std::string sPath = ::testing::TempDir() + "codecvt_long.log";
  std::wstring sText;
  for (int i = 0; i < 20000; ++i) sText += (i % 3 == 0) ? wchar_t(0x10400) : wchar_t(L'a' + i % 26);
  {
    std::wofstream out;
    out.imbue(std::locale(std::locale::classic(), &facet));
    out.open(sPath, std::ios::out | std::ios::binary | std::ios::trunc);
    out << sText;
  }
  std::string sBytes = ReadBytes(sPath);
  // 6667 of the 20000 characters are U+10400 (i = 0, 3, ..., 19998), each taking two extra bytes
  // as a surrogate pair: 40000 + 13334 bytes.
  EXPECT_EQ(sBytes.size(), 20000u * 2 + 6667u * 2);
}

// Every kind of character at every place around the facet's blocks of
// plain characters, converted into rooms big enough and too small by one
// unit: the bytes must be those of the plain UTF-16LE encoder, and a call
// that runs out of room must stop before a character, never inside one.
TEST(RawWideCodecvtTest, EachKindOfCharacterAtEachPlaceConvertsExactly) {
  static RawWideCodecvt facet(1);
  const wchar_t kinds[] = {wchar_t(0xE9),     wchar_t(0xD7FF),   wchar_t(0xD800),   wchar_t(0xDFFF),
                           wchar_t(0xE000),   wchar_t(0xFFFF),   wchar_t(0x10000),  wchar_t(0x10FFFF),
                           wchar_t(0x110000), static_cast<wchar_t>(-1)};
  for (const wchar_t kind : kinds) {
    for (std::size_t nPlace = 0; nPlace < 40; ++nPlace) {
      // 200 bytes hold any of these 40-character texts whole; 33 and 34 force several calls that
      // end at odd and even byte counts.
      for (const std::size_t nRoom : {std::size_t(200), std::size_t(33), std::size_t(34)}) {
        SCOPED_TRACE("character " + std::to_string(static_cast<long>(kind)) + " at " + std::to_string(nPlace) +
                     ", room " + std::to_string(nRoom));
        std::wstring sText(40, L'a');
        sText[nPlace] = kind;
        std::string sBytes;
        std::mbstate_t state{};
        const wchar_t* pFrom = sText.data();
        const wchar_t* const pEnd = sText.data() + sText.size();
        // The call cap ends the loop if a call makes no progress, though ASSERT_GT stops the case
        // first in that event.
        for (int nCalls = 0; pFrom < pEnd && nCalls < 100; ++nCalls) {
          std::string sRoom(nRoom, '\0');
          const wchar_t* pNext = nullptr;
          char* pTo = nullptr;
          const auto result = facet.out(state, pFrom, pEnd, pNext, &sRoom[0], &sRoom[0] + nRoom, pTo);
          ASSERT_EQ(result, pNext == pEnd ? std::codecvt_base::ok : std::codecvt_base::partial);
          ASSERT_GT(pNext, pFrom);
          // Only the bytes up to pTo were written by this call.
          sBytes.append(sRoom.data(), static_cast<std::size_t>(pTo - sRoom.data()));
          pFrom = pNext;
        }
        ASSERT_TRUE(sBytes == platform::WideToUtf16Le(sText));
      }
    }
  }
}

}  // namespace
