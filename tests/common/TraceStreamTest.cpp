/*
 * Checks that LogFileTraceStream writes wide text to a file descriptor as UTF-16LE and that it
 * stops taking writes once it fails or is closed. Each test opens a fresh per-process file through
 * the fixture, writes through a stream inside its own block so the stream is gone before the file
 * is read back, and compares the raw bytes. Platform::Utf16LeToWide then decodes the bytes to
 * confirm the round trip.
 */
#include "common/TraceStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/TextCodec.h"

namespace {

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string ReadBytes(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LogFileTraceStreamTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(m_sPath.c_str()); }

  // O_TRUNC drops bytes left by an earlier test that used the same path, so each comparison sees
  // only this stream's output.
  int OpenFresh() { return open(m_sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600); }

  // The process id in the name keeps test processes that run at the same time from sharing one
  // file.
  const std::string m_sPath = ::testing::TempDir() + "trace_stream_" + std::to_string(getpid()) + ".log";
};

TEST_F(LogFileTraceStreamTest, WritesUtf16LeAndReadsBackTheSameText) {
  {
    LogFileTraceStream out{platform::UniqueFd(OpenFresh())};
    // WriteBytes passes bytes through untouched: the decoded text starts with U+FEFF, not with two
    // separate characters.
    out.WriteBytes(std::string("\xFF\xFE", 2));
    out.Write(std::wstring(L"A\u00e9\r\n") + wchar_t(0x1F600) + L"\n");
    ASSERT_TRUE(out.IsGood());
  }
  // Each UTF-16 unit is stored low byte first; the character above U+FFFF takes two units, four
  // bytes.
  const unsigned char expected[] = {0xFF, 0xFE, 'A', 0, 0xE9, 0, '\r', 0, '\n', 0, 0x3D, 0xD8, 0x00, 0xDE, '\n', 0};
  const std::string sBytes = ReadBytes(m_sPath);
  EXPECT_EQ(sBytes, std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
  EXPECT_EQ(platform::Utf16LeToWide(sBytes.data(), sBytes.size()),
            std::wstring(L"\uFEFFA\u00e9\r\n") + wchar_t(0x1F600) + L"\n");
}

TEST_F(LogFileTraceStreamTest, LongTextArrivesWhole) {
  std::wstring sText;
  for (int i = 0; i < 20000; ++i) sText += (i % 3 == 0) ? wchar_t(0x10400) : wchar_t(L'a' + i % 26);
  {
    LogFileTraceStream out{platform::UniqueFd(OpenFresh())};
    out.Write(sText);
  }
  const std::string sBytes = ReadBytes(m_sPath);
  // Indices 0, 3, …, 19998 give 6667 characters above U+FFFF, each two units; the other 13333 take
  // one. So there are 20000 + 6667 units at two bytes each.
  EXPECT_EQ(sBytes.size(), 20000u * 2 + 6667u * 2);
  EXPECT_EQ(platform::Utf16LeToWide(sBytes.data(), sBytes.size()), sText);
}

// Every kind of character, among plain ones, reaches the file as its own
// UTF-16LE units; what UTF-16 cannot carry becomes U+FFFD.
TEST_F(LogFileTraceStreamTest, EachKindOfCharacterIsWrittenExactly) {
  struct Kind {
    wchar_t ch;
    std::u16string units;
  } kinds[] = {
      {wchar_t(0xE9), u"\u00e9"},           {wchar_t(0xD7FF), u"\ud7ff"},
      {wchar_t(0xD800), u"\ufffd"},         {wchar_t(0xDFFF), u"\ufffd"},
      {wchar_t(0xE000), u"\ue000"},         {wchar_t(0xFFFF), u"\uffff"},
      {wchar_t(0x10000), {0xD800, 0xDC00}}, {wchar_t(0x10FFFF), {0xDBFF, 0xDFFF}},
      {wchar_t(0x110000), u"\ufffd"},       {static_cast<wchar_t>(-1), u"\ufffd"},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE("character " + std::to_string(static_cast<long>(kind.ch)));
    {
      LogFileTraceStream out{platform::UniqueFd(OpenFresh())};
      out.Write(L"ab" + std::wstring(1, kind.ch) + L"c");
    }
    // Builds the expected file, low byte then high byte of each unit, between the plain units of
    // "ab" and "c".
    std::string sExpected("a\0b\0", 4);
    for (char16_t unit : kind.units) {
      sExpected += static_cast<char>(unit & 0xFF);
      sExpected += static_cast<char>(unit >> 8);
    }
    sExpected += std::string("c\0", 2);
    EXPECT_EQ(ReadBytes(m_sPath), sExpected);
  }
}

// A write the file refuses fails the stream, which then takes nothing more
// and keeps the system's reason, whatever errno says later; a closed stream
// fails on its next write.
TEST_F(LogFileTraceStreamTest, FailedOrClosedStreamTakesNothingMore) {
  // Writes to /dev/full fail with ENOSPC, which gives a stream that fails on its first write.
  const int nFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (nFull < 0) GTEST_SKIP() << "no /dev/full on this machine";
  LogFileTraceStream full{platform::UniqueFd(nFull)};
  EXPECT_EQ(full.Error(), 0);
  full.Write(std::wstring(L"x"));
  EXPECT_FALSE(full.IsGood());
  // Setting errno to something else shows that Error() keeps the first failure's reason and does
  // not read errno again.
  errno = ENOENT;
  full.Write(std::wstring(L"y"));
  EXPECT_EQ(full.Error(), ENOSPC);

  LogFileTraceStream closed{platform::UniqueFd(OpenFresh())};
  closed.Write(std::wstring(L"kept"));
  closed.Close();
  closed.Write(std::wstring(L"lost"));
  EXPECT_FALSE(closed.IsGood());
  // Only the text written before Close reaches the file.
  EXPECT_EQ(ReadBytes(m_sPath), std::string("k\0e\0p\0t\0", 8));
}

}  // namespace
