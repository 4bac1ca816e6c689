#include "common/RawWideCodecvt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::string ReadBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RawWideCodecvtTest, WideFileStreamWritesUtf16Le) {
  static RawWideCodecvt facet(1);  // never deleted by the locale
  std::string sPath = ::testing::TempDir() + "codecvt.log";
  {
    std::wofstream out;
    out.imbue(std::locale(std::locale::classic(), &facet));
    out.open(sPath, std::ios::out | std::ios::binary | std::ios::trunc);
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
  EXPECT_EQ(sBytes.size(), 20000u * 2 + 6667u * 2);
}

}  // namespace
