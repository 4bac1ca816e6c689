/*
 * Checks how DumpFilesToLog and DumpFileToLog copy log files into the trace log. The fixture
 * replaces the global trace sinks with one in-memory stream, and Messages strips each entry's time
 * stamp so whole outputs can be compared. Files starting with the UTF-16LE byte order mark are
 * dumped under a Unicode header and others under an ANSI header, and each dump ends with an added
 * CRLF. Folders are searched through their subfolders, missing, empty and unreadable files add
 * nothing, and files past 64 MiB are cut with a line counting the rest.
 */
#include "common/LogDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "common/Convert.h"
#include "common/Trace.h"
#include "platform/text/TextCodec.h"

namespace fs = std::filesystem;

namespace {

class LogDumpTest : public ::testing::Test {
 protected:
  // Every sink is replaced so only m_log receives trace output; TearDown empties the list again so
  // no sink is left pointing at this fixture's stream once it is gone.
  void SetUp() override { g_traceSinks.assign(1, TraceSink(&m_log, 0, 0, false)); }
  void TearDown() override { g_traceSinks.clear(); }
  // The log's message texts, without the time stamps.
  std::wstring Messages() const {
    // Copies the text after each "] " up to and including the CRLF before the next "[", so "[t1]
    // a\r\n[t2] b\r\n" gives "a\r\nb\r\n"; the last entry runs to the end of the log.
    std::wstring sLog = m_log.Text(), sResult;
    for (std::size_t nPos = 0; (nPos = sLog.find(L"] ", nPos)) != std::wstring::npos;) {
      nPos += 2;
      std::size_t nEnd = sLog.find(L"\r\n[", nPos);
      sResult += sLog.substr(nPos, nEnd == std::wstring::npos ? std::wstring::npos : nEnd - nPos + 2);
      if (nEnd == std::wstring::npos) break;
      nPos = nEnd;
    }
    return sResult;
  }

  TempFolder m_temp;
  MemoryTraceStream m_log;
};

const std::string kBom = "\xFF\xFE";

// With a single file the name line is left out, and the byte order mark stays in the copy as
// U+FEFF.
TEST_F(LogDumpTest, AUtf16LogInAFolderIsDumpedWithItsHeaderAndNoName) {
  fs::create_directories(m_temp.Sub("logs"));
  WriteFileBytes(m_temp.Sub("logs/setup.log"), kBom + platform::WideToUtf16Le(L"line one\r\nline \u00e9\r\n"));
  DumpFilesToLog(m_temp.WSub("logs").c_str());
  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFline one\r\nline \u00e9\r\n\r\n");
}

// Only the base name is printed, b.log rather than sub/b.log, and ANSI text keeps its own LF
// before the added CRLF.
TEST_F(LogDumpTest, TwoFilesAreEachAnnouncedByName) {
  fs::create_directories(m_temp.Sub("logs/sub"));
  WriteFileBytes(m_temp.Sub("logs/a.log"), "ansi text\n");
  WriteFileBytes(m_temp.Sub("logs/sub/b.log"), kBom + platform::WideToUtf16Le(L"wide"));
  DumpFilesToLog(m_temp.WSub("logs").c_str());
  std::wstring sLog = Messages();
  EXPECT_NE(sLog.find(L"===== Log file (ANSI) =====\r\nLog file name: a.log\r\nansi text\n\r\n"), std::wstring::npos)
      << sLog;
  EXPECT_NE(sLog.find(L"===== Log file (Unicode) =====\r\nLog file name: b.log\r\n\uFEFFwide\r\n"), std::wstring::npos)
      << sLog;
}

TEST_F(LogDumpTest, AnEmptyFolderGivesTheSingleNoFilesLine) {
  fs::create_directories(m_temp.Sub("empty"));
  DumpFilesToLog(m_temp.WSub("empty").c_str());
  EXPECT_EQ(Messages(), L"No log files were found to copy.\r\n");
}

TEST_F(LogDumpTest, AnAnsiFileIsDumpedUpToItsFirstZeroByte) {
  WriteFileBytes(m_temp.Sub("a.log"), std::string("before\0after", 12));
  DumpFilesToLog(m_temp.WSub("a.log").c_str());
  EXPECT_EQ(Messages(), L"===== Log file (ANSI) =====\r\nbefore\r\n");
}

// A file with no byte order mark is dumped as ANSI even when its bytes are not text, and a lone
// last byte of UTF-16 becomes U+FFFD. The last two calls only have to return for a missing file
// and a null path.
TEST_F(LogDumpTest, MissingEmptyBinaryAndTruncatedFilesFailCleanly) {
  DumpFilesToLog(m_temp.WSub("missing.log").c_str());
  WriteFileBytes(m_temp.Sub("empty.log"), "");
  DumpFilesToLog(m_temp.WSub("empty.log").c_str());
  EXPECT_EQ(Messages(), L"");
  WriteFileBytes(m_temp.Sub("binary.bin"), std::string("\x7f"
                                                       "ELF\x02\x01\xff\xfe\x80\x81",
                                                       10));
  DumpFilesToLog(m_temp.WSub("binary.bin").c_str());
  EXPECT_NE(Messages().find(L"(ANSI)"), std::wstring::npos);
  // Clearing here keeps the binary file's output out of the exact comparison that follows.
  m_log.Clear();
  WriteFileBytes(m_temp.Sub("cut.log"), kBom + platform::WideToUtf16Le(L"ab") + "c");  // odd length
  DumpFilesToLog(m_temp.WSub("cut.log").c_str());
  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFab\uFFFD\r\n");
  DumpFileToLog(m_temp.WSub("missing.log").c_str(), true);
  DumpFilesToLog(nullptr);
}

TEST_F(LogDumpTest, ALogBeyondTheCopyLimitIsCutWithOneLineCountingTheRest) {
  // A sparse UTF-16 file: its zero characters are skipped as NUL lines, so
  // the copy stays small while the limit is still reached; the text placed
  // past the limit must not appear.
  constexpr std::uint64_t kLimit = 64ull * 1024 * 1024;
  const std::string sPath = m_temp.Sub("huge.log");
  WriteFileBytes(sPath, kBom + platform::WideToUtf16Le(L"first\r\n"));
  const std::string sBeyond = platform::WideToUtf16Le(L"\nbeyond\r\n");
  {
    std::fstream file(sPath, std::ios::in | std::ios::out | std::ios::binary);
    // Seeking past the end and writing leaves a hole of zero bytes, so the file passes the limit
    // without 64 MiB being written.
    file.seekp(static_cast<std::streamoff>(kLimit + 100));
    file.write(sBeyond.data(), static_cast<std::streamsize>(sBeyond.size()));
  }
  // The count is every byte past the limit, hole included: 118 here, the 100 hole bytes plus the
  // 18 bytes of sBeyond.
  const std::uint64_t nLeftOut = fs::file_size(sPath) - kLimit;

  DumpFilesToLog(m_temp.WSub("huge.log").c_str());

  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFfirst\r\n\r\nLog file cut here: " +
                            std::to_wstring(nLeftOut) + L" more bytes were left out.\r\n");
}

TEST_F(LogDumpTest, ALogOfExactlyTheLimitIsCopiedWhole) {
  constexpr std::uint64_t kLimit = 64ull * 1024 * 1024;
  const std::string sPath = m_temp.Sub("full.log");
  WriteFileBytes(sPath, kBom + platform::WideToUtf16Le(L"only\r\n"));
  // resize_file pads with zero bytes up to exactly the limit; no cut line is expected, so a file
  // of exactly the limit's length counts as within it.
  fs::resize_file(sPath, kLimit);

  DumpFilesToLog(m_temp.WSub("full.log").c_str());

  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFonly\r\n\r\n");
}

// A character or a broken sequence placed across the boundary of the
// copy's 64 KiB pieces, each way it can be cut: the text must come out as if
// the file were decoded whole.
struct PieceBoundaryCase {
  const char* pName;
  // Chooses both DumpFileToLog's Unicode mode and whether the padding is written as UTF-16.
  bool bIsUnicode;
  std::string sBytes;      // placed so that nBefore of its bytes end the first piece
  std::wstring sExpected;  // what those bytes give in the log
};

TEST_F(LogDumpTest, TextCutByAPieceBoundaryDecodesAsIfWhole) {
  constexpr std::size_t kPiece = 64 * 1024;
  const auto Utf16 = [](const std::wstring& s) { return platform::WideToUtf16Le(s); };
  // UTF-16LE units of a high and a low surrogate, which as a pair give U+1F600.
  const std::string kHigh = "\x3D\xD8", kLow("\x00\xDE", 2);
  const PieceBoundaryCase cases[] = {
      {"two-byte", false, "\xC3\xA9z", L"\u00e9z"},
      {"three-byte", false, "\xE2\x82\xACz", L"\u20acz"},
      {"four-byte", false, "\xF0\x9F\x98\x80z", std::wstring(1, wchar_t(0x1F600)) + L"z"},
      {"cut sequence before ASCII", false,
       "\xE2\x82"
       "A",
       L"\uFFFDA"},
      {"encoded surrogate", false, "\xED\xA0\x80z", L"\uFFFDz"},
      {"overlong", false, "\xC0\xAFz", L"\uFFFDz"},
      {"stray continuations", false, "\x80\x80\x80\x80z", L"\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"unknown lead", false, "\xF8\x80\x80z", L"\uFFFD\uFFFD\uFFFDz"},
      {"overlong three-byte", false, "\xE0\x80\xAFz", L"\uFFFDz"},
      {"zero byte ends the text", false, std::string("ab\0cd", 5), L"ab"},
      {"surrogate pair", true, kHigh + kLow + Utf16(L"z"), std::wstring(1, wchar_t(0x1F600)) + L"z"},
      {"lone high surrogate", true, kHigh + Utf16(L"Az"), L"\uFFFDAz"},
      {"lone low surrogate", true, kLow + Utf16(L"z"), L"\uFFFDz"},
      {"NUL drops the rest of its line", true, Utf16(std::wstring(L"ab\0cd\r\nef", 9)), L"abef"},
      {"odd last byte", true, Utf16(L"ab") + "c", L"ab\uFFFD"},
  };
  for (const PieceBoundaryCase& c : cases) {
    for (std::size_t nBefore = 1; nBefore < c.sBytes.size(); ++nBefore) {
      // UTF-16 text is cut only between its code units.
      if (c.bIsUnicode && nBefore % 2 != 0) continue;
      SCOPED_TRACE(std::string(c.pName) + ", bytes before the boundary: " + std::to_string(nBefore));
      // With nPad bytes of padding, exactly nBefore bytes of sBytes end the first piece: for the
      // four-byte case at nBefore 3, F0 9F 98 end piece one and 80 starts piece two. For UTF-16
      // nBefore is even, so nPad is too and nPad / 2 characters fill it.
      const std::size_t nPad = kPiece - nBefore;
      const std::string sPad = c.bIsUnicode ? Utf16(std::wstring(nPad / 2, L'x')) : std::string(nPad, 'x');
      WriteFileBytes(m_temp.Sub("cut.log"), sPad + c.sBytes);
      m_log.Clear();
      DumpFileToLog(m_temp.WSub("cut.log").c_str(), c.bIsUnicode);
      // The file has no byte order mark, so no U+FEFF is expected; the mode comes from
      // DumpFileToLog's second argument.
      const std::wstring sExpected = std::wstring(c.bIsUnicode ? nPad / 2 : nPad, L'x') + c.sExpected + L"\r\n";
      const std::wstring sLog = Messages();
      // Equal sizes are asserted first so the mismatch position stays inside sExpected, and only
      // 16 characters from the first difference are printed instead of the whole 64 KiB text.
      ASSERT_EQ(sLog.size(), sExpected.size());
      const std::size_t nDiffer =
          static_cast<std::size_t>(std::mismatch(sLog.begin(), sLog.end(), sExpected.begin()).first - sLog.begin());
      EXPECT_EQ(nDiffer, sLog.size()) << "from there: " << ToNarrow(sLog.substr(nDiffer, 16));
    }
  }
}

}  // namespace

namespace {

TEST_F(LogDumpTest, AnUnreadableFileIsPassedOverWithoutALine) {
  // A root user can open the file despite mode 0, so the test would not reach the failure path.
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the administrator";
  WriteFileBytes(m_temp.Sub("locked.log"), "secret");
  chmod(m_temp.Sub("locked.log").c_str(), 0);
  DumpFilesToLog(m_temp.WSub("locked.log").c_str());
  EXPECT_EQ(Messages(), L"");
}

}  // namespace
