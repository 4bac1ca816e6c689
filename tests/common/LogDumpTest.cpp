#include "common/LogDump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "common/Trace.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

class LogDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { g_traceSinks.assign(1, TraceSink(&m_log, 0, 0, false)); }
  void TearDown() override { g_traceSinks.clear(); }
  // The log's message texts, without the time stamps.
  std::wstring Messages() const {
    std::wstring sLog = m_log.str(), sResult;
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
  std::wostringstream m_log;
};

const std::string kBom = "\xFF\xFE";

TEST_F(LogDumpTest, AUtf16LogInAFolderIsDumpedWithItsHeaderAndNoName) {
  fs::create_directories(m_temp.Sub("logs"));
  WriteFileBytes(m_temp.Sub("logs/setup.log"), kBom + platform::WideToUtf16Le(L"line one\r\nline \u00e9\r\n"));
  DumpFilesToLog(m_temp.WSub("logs").c_str());
  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFline one\r\nline \u00e9\r\n\r\n");
}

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

TEST_F(LogDumpTest, MissingEmptyBinaryAndTruncatedFilesFailCleanly) {
  DumpFilesToLog(m_temp.WSub("missing.log").c_str());
  WriteFileBytes(m_temp.Sub("empty.log"), "");
  DumpFilesToLog(m_temp.WSub("empty.log").c_str());
  EXPECT_EQ(Messages(), L"");
  WriteFileBytes(m_temp.Sub("binary.bin"), std::string("\x7f" "ELF\x02\x01\xff\xfe\x80\x81", 10));
  DumpFilesToLog(m_temp.WSub("binary.bin").c_str());
  EXPECT_NE(Messages().find(L"(ANSI)"), std::wstring::npos);
  m_log.str(L"");
  WriteFileBytes(m_temp.Sub("cut.log"), kBom + platform::WideToUtf16Le(L"ab") + "c");  // odd length
  DumpFilesToLog(m_temp.WSub("cut.log").c_str());
  EXPECT_EQ(Messages(), L"===== Log file (Unicode) =====\r\n\uFEFFab\uFFFD\r\n");
  DumpFileToLog(m_temp.WSub("missing.log").c_str(), true);
  DumpFilesToLog(nullptr);
}

}  // namespace

namespace {

TEST_F(LogDumpTest, AnUnreadableFileIsPassedOverWithoutALine) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the administrator";
  WriteFileBytes(m_temp.Sub("locked.log"), "secret");
  chmod(m_temp.Sub("locked.log").c_str(), 0);
  DumpFilesToLog(m_temp.WSub("locked.log").c_str());
  EXPECT_EQ(Messages(), L"");
}

}  // namespace
