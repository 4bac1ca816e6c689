/*
 * Tests LibraryLogger's record format, its split of levels between the log file and the echo,
 * appending, configuration failures, concurrent writers, archive naming and copying, and records
 * written during process exit. Each fixture test resets the static logger, configures it with file
 * level 5, writes records through Write(name, source file, line, code, level, printf format,
 * arguments), closes it, and reads the files back. Records written before Configure or after Close
 * are expected in neither file. Archive tests choose the data folder through UPDPKG_DATA.
 */
#include "sysmgmt/LibraryLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/JoiningThread.h"
#include "TestFolder.h"

namespace sysmgmt {
namespace {

using test::ReadFile;
using test::TestFolder;

// Builds a WideString from UTF-8 text.
WideString W(const std::string& s) { return WideString(s.c_str(), kEncodingUtf8); }

// A final line feed yields no empty last entry, so the vector's size counts records.
std::vector<std::string> Lines(const std::string& sText) {
  std::vector<std::string> lines;
  std::istringstream in(sText);
  std::string sLine;
  while (std::getline(in, sLine)) lines.push_back(sLine);
  return lines;
}

class LibraryLoggerTest : public ::testing::Test {
 protected:
  // The logger's state is static, so it is reset on both sides of every test to keep one test's
  // configuration from reaching another.
  void SetUp() override { LibraryLogger::Reset(); }
  void TearDown() override { LibraryLogger::Reset(); }

  bool Configure(int nEchoLevel) {
    LoggerSettings settings;
    settings.SetName(W("smlib"));
    settings.SetFileLevel(5);
    settings.SetEchoLevel(nEchoLevel);
    settings.SetLogFilePath(FilePath(W(LogPath())));
    settings.SetEchoPath(FilePath(W(EchoPath())));
    return LibraryLogger::Configure(settings);
  }
  std::string LogPath() const { return m_dir / "lib.log"; }
  std::string EchoPath() const { return m_dir / "echo.log"; }

  TestFolder m_dir;
};

// The file gets five lines: records 120, 121 and 122, the unknown level and the escaped path.
// "Early" comes before Configure and "Late" after Close, and neither appears.
TEST_F(LibraryLoggerTest, HeaderOrderAndOneLineEndPerRecord) {
  LibraryLogger::Write(W("Early"), W("x.cpp"), 1, 0, 4, "before configuration\n");
  ASSERT_TRUE(Configure(3));
  // 5000000000 does not fit in 32 bits, so the header check also shows that a 64-bit argument
  // passes through the format intact.
  std::int64_t nBig = 5000000000LL;
  LibraryLogger::Write(W("Dispatch"), W("src/Interface.cpp"), 120, 257, 2, "value %" PRId64, nBig);
  LibraryLogger::Write(W("Dispatch"), W("src/Interface.cpp"), 121, 0, 2, "ends in a line feed\n");
  LibraryLogger::Write(W("Dispatch"), W("src/Interface.cpp"), 122, 0, 2, "%s", "");
  LibraryLogger::Write(W("Odd"), W("x.cpp"), 1, 0, 42, "unknown level");
  LibraryLogger::Write(W("Path"), W("x.cpp"), 2, 0, 2, "refused %s", "/a\nsmlib ERROR forged\x1b[2J");
  LibraryLogger::Close();
  LibraryLogger::Write(W("Late"), W("x.cpp"), 1, 0, 4, "after closing\n");

  std::vector<std::string> lines = Lines(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 5u);
  std::regex header(
      R"(smlib ERROR \d\d/\d\d/\d{4} \d\d:\d\d Dispatch src/Interface.cpp\(120\) \[257\]: value 5000000000)");
  EXPECT_TRUE(std::regex_match(lines[0], header)) << lines[0];
  EXPECT_NE(lines[1].find("(121) [0]: ends in a line feed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("(122) [0]: "), std::string::npos) << lines[2];
  // Level 42 has no name and is written as "?".
  EXPECT_NE(lines[3].find("smlib ? "), std::string::npos) << lines[3];
  // An outside text stays inside its own line.
  EXPECT_NE(lines[4].find("refused /a\\x0Asmlib ERROR forged\\x1B[2J"), std::string::npos) << lines[4];
}

// With file level 5 and echo level 3, levels 0 to 5 all reach the file, and only levels 0 to 3
// reach the echo, in order.
TEST_F(LibraryLoggerTest, EchoRule) {
  ASSERT_TRUE(Configure(3));
  for (int nLevel = 0; nLevel <= 5; ++nLevel) {
    LibraryLogger::Write(W("F"), W("f.cpp"), nLevel, 0, nLevel, "level %d", nLevel);
  }
  LibraryLogger::Close();
  EXPECT_EQ(Lines(ReadFile(LogPath())).size(), 6u);  // the file takes every level
  std::vector<std::string> echoed = Lines(ReadFile(EchoPath()));
  ASSERT_EQ(echoed.size(), 4u);
  for (int nLevel = 0; nLevel <= 3; ++nLevel) {
    EXPECT_NE(echoed[nLevel].find("level " + std::to_string(nLevel)), std::string::npos);
  }
}

TEST_F(LibraryLoggerTest, EchoLevelZeroOpensNoEchoAndWritesNothing) {
  ASSERT_TRUE(Configure(0));
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "nothing");
  LibraryLogger::Close();
  // With echo level 0 the level-4 record does not reach the log file either, which ends up empty.
  EXPECT_EQ(ReadFile(LogPath()), "");
  EXPECT_FALSE(std::filesystem::exists(EchoPath()));
}

// A file already at the log path keeps its line, and the new record follows it. Configure then
// fails for a log in a missing folder and names that path on standard error.
TEST_F(LibraryLoggerTest, ExistingFileIsAppendedAndFailuresReported) {
  test::WriteFile(LogPath(), "earlier\n");
  ASSERT_TRUE(Configure(3));
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "later");
  LibraryLogger::Close();
  std::vector<std::string> lines = Lines(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");

  LoggerSettings settings;
  settings.SetEchoLevel(3);
  settings.SetLogFilePath(FilePath(W(m_dir / "missing/lib.log")));
  settings.SetEchoPath(FilePath(W(EchoPath())));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(LibraryLogger::Configure(settings));
  std::string sError = testing::internal::GetCapturedStderr();
  EXPECT_NE(sError.find("missing/lib.log"), std::string::npos) << sError;
}

TEST_F(LibraryLoggerTest, TwoThreadsLoseNoRecord) {
  ASSERT_TRUE(Configure(3));
  constexpr int kRecords = 2000;
  auto writer = [](const char* pName) {
    for (int i = 0; i < kRecords; ++i) {
      LibraryLogger::Write(W(pName), W("t.cpp"), i, 0, 4, "record %d of %s", i, pName);
    }
  };
  {
    testsupport::JoiningThread first([&] { writer("one"); }), second([&] { writer("two"); });
  }
  LibraryLogger::Close();
  std::vector<std::string> lines = Lines(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u * kRecords);
  // The backreferences tie each line's number and name to its message, so a record mixed with the
  // other thread's text fails the match.
  std::regex whole(R"(smlib INFO \S+ \S+ (one|two) t\.cpp\((\d+)\) \[0\]: record \2 of \1)");
  int nOne = 0;
  for (const std::string& sLine : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sLine, m, whole)) << sLine;
    // Counting "one" lines to exactly kRecords, out of 2 × kRecords lines, shows that neither
    // thread lost a record.
    nOne += m[1] == "one";
  }
  EXPECT_EQ(nOne, kRecords);
}

TEST_F(LibraryLoggerTest, ArchiveCopiesEachLogUnderTheDataFolder) {
  ASSERT_TRUE(Configure(3));
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "to archive");
  LibraryLogger::Close();
  WideString sName;
  {
    // Without the data folder there is no archive.
    test::ScopedEnv env("UPDPKG_DATA", "");
    // With UPDPKG_DATA empty, no archive name can be made.
    EXPECT_FALSE(MakeArchiveName(W(LogPath()), sName));
  }
  TestFolder data;
  test::ScopedEnv env("UPDPKG_DATA", data.Path());
  ASSERT_TRUE(MakeArchiveName(W(m_dir / "lib.d/lib.log"), sName));
  // The name keeps only the file's stem: m_dir/lib.d/lib.log becomes <data>/smlogs/archive/lib_
  // followed by an eight-digit date and a six-digit time.
  std::regex name(data.Path() + R"(/smlogs/archive/lib_\d{8}_\d{6})");
  EXPECT_TRUE(std::regex_match(sName.ToNarrow(), name)) << sName.ToNarrow();

  EXPECT_TRUE(ArchiveLogFiles(FilePath(W(EchoPath())), FilePath(W(LogPath()))));
  std::vector<WideString> archived;
  ASSERT_EQ(FindMatchingFiles(W(data / "smlogs/archive"), W(""), W(""), W(""), archived, true), 0);
  ASSERT_EQ(archived.size(), 2u);
  std::uint64_t nTotal = 0;
  for (const WideString& sPath : archived) nTotal += FilePath(sPath).GetSize();
  // The archive holds exactly two files, whose sizes add up to those of the two logs, so each log
  // was copied whole.
  EXPECT_EQ(nTotal, FilePath(W(LogPath())).GetSize() + FilePath(W(EchoPath())).GetSize());
}

// The archive is in a shared place: a link planted for its folder or its file
// is never written through.
TEST_F(LibraryLoggerTest, ArchiveNeverWritesThroughAPlantedLink) {
  ASSERT_TRUE(Configure(3));
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "to archive");
  LibraryLogger::Close();
  TestFolder data, outside;
  test::ScopedEnv env("UPDPKG_DATA", data.Path());
  std::filesystem::create_directories(data / "smlogs");
  std::filesystem::create_directory_symlink(outside.Path(), data / "smlogs/archive");
  EXPECT_TRUE(ArchiveLogFiles(FilePath(W(EchoPath())), FilePath(W(LogPath()))));
  // The archive folder is a link to another folder; archiving still reports success, and the
  // linked folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
}

// Two shut-downs within one second: the later archive takes the next free
// name, so neither loses its logs.
TEST_F(LibraryLoggerTest, ArchivesWithinOneSecondKeepEveryLog) {
  ASSERT_TRUE(Configure(3));
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "to archive");
  LibraryLogger::Close();
  TestFolder data;
  test::ScopedEnv env("UPDPKG_DATA", data.Path());
  // The earlier shut-down's archives, planted under this second's names; a
  // second that ends meanwhile makes the round start again.
  for (int nRound = 0; nRound < 5; ++nRound) {
    WideString sLogName, sEchoName, sAfter;
    ASSERT_TRUE(MakeArchiveName(W(LogPath()), sLogName));
    ASSERT_TRUE(MakeArchiveName(W(EchoPath()), sEchoName));
    test::WriteFile(sLogName.ToNarrow(), "earlier log");
    test::WriteFile(sEchoName.ToNarrow(), "earlier echo");
    EXPECT_TRUE(ArchiveLogFiles(FilePath(W(EchoPath())), FilePath(W(LogPath()))));
    ASSERT_TRUE(MakeArchiveName(W(LogPath()), sAfter));
    // A different name means the clock moved to the next second after the planted files were
    // named, so the round's files are discarded and it starts over.
    if (sAfter != sLogName) {
      std::filesystem::remove_all(data / "smlogs");
      continue;
    }
    EXPECT_EQ(ReadFile(sLogName.ToNarrow()), "earlier log");
    EXPECT_EQ(ReadFile(sEchoName.ToNarrow()), "earlier echo");
    // The planted files keep their contents, and each new copy takes the name with _1 appended.
    EXPECT_EQ(ReadFile(sLogName.ToNarrow() + "_1"), ReadFile(LogPath()));
    EXPECT_EQ(ReadFile(sEchoName.ToNarrow() + "_1"), ReadFile(EchoPath()));
    return;
  }
  FAIL() << "no round stayed within one second";
}

// Registered with atexit in the child before Configure, so it runs while the process exits.
void WriteAtExit() { LibraryLogger::Write(W("AtExit"), W("x.cpp"), 2, 0, 4, "written at exit"); }

// Objects destroyed at exit log too: a handler registered before the lock
// first exists runs after everything made later has been destroyed.
TEST(LibraryLoggerExitTest, RecordsWrittenAtExitArrive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it keeps the parent's
  // path, in a folder of the test's own (the library writes no log into a
  // folder others may write to).
  if (!std::getenv("SYSMGMT_TEST_AT_EXIT_LOG")) {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    std::string sFolder = ::testing::TempDir() + "sysmgmt-at-exit-" + std::to_string(getpid()) + "-XXXXXX";
    ASSERT_NE(mkdtemp(&sFolder[0]), nullptr);
    setenv("SYSMGMT_TEST_AT_EXIT_LOG", (sFolder + "/at-exit.log").c_str(), 1);
  }
  std::string sPath = std::getenv("SYSMGMT_TEST_AT_EXIT_LOG");
  // Clears any file left at the path by an earlier run, so the checks below see only this child's
  // records.
  std::remove(sPath.c_str());
  EXPECT_EXIT(
      {
        std::atexit(WriteAtExit);
        LoggerSettings settings;
        settings.SetEchoLevel(3);
        settings.SetLogFilePath(FilePath(W(sPath)));
        settings.SetEchoPath(FilePath(W(sPath + ".echo")));
        LibraryLogger::Configure(settings);
        LibraryLogger::Write(W("Main"), W("x.cpp"), 1, 0, 4, "written in main");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string sText = ReadFile(sPath);
  EXPECT_NE(sText.find("written in main"), std::string::npos) << sText;
  EXPECT_NE(sText.find("written at exit"), std::string::npos) << sText;
  std::remove(sPath.c_str());
  std::remove((sPath + ".echo").c_str());
  // Removes the folder that mkdtemp made, once both files in it are gone.
  rmdir(sPath.substr(0, sPath.rfind('/')).c_str());
  unsetenv("SYSMGMT_TEST_AT_EXIT_LOG");  // a repeated run makes its own folder
}

// An echo switched to the standard error stream stays switched until the
// logger is reset.
TEST_F(LibraryLoggerTest, EchoLevelFiveEchoesOnlyLevelFiveToStandardError) {
  ASSERT_TRUE(Configure(5));
  testing::internal::CaptureStderr();
  LibraryLogger::Write(W("F"), W("f.cpp"), 1, 0, 4, "not echoed");
  LibraryLogger::Write(W("F"), W("f.cpp"), 2, 0, 5, "echoed");
  LibraryLogger::Close();
  std::string sError = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Lines(sError).size(), 1u);
  EXPECT_NE(sError.find("echoed"), std::string::npos);
  EXPECT_EQ(sError.find("not echoed"), std::string::npos);
  // Both records still reach the log file, while the echo file exists but stays empty.
  EXPECT_EQ(Lines(ReadFile(LogPath())).size(), 2u);
  EXPECT_EQ(ReadFile(EchoPath()), "");
}

}  // namespace
}  // namespace sysmgmt
