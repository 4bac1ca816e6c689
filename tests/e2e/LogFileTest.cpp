// The log file end to end: its place and name, its bytes over two runs,
// the verbose copy with /debug, the /l= rules, and links at the log path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;

namespace {

class LogFile : public ::testing::Test {
 protected:
  std::string Log() const { return m_sandbox.DefaultLog("sample-pkg"); }
  Sandbox m_sandbox;
};

TEST_F(LogFile, TwoRunsGiveTwoMarksAndTwoLineBreaksBetween) {
  m_sandbox.Run(SamplePackage(), {"/?"});
  std::string sFirst = ReadBytes(Log());
  ASSERT_GT(sFirst.size(), 2u);
  EXPECT_EQ(sFirst.substr(0, 2), "\xFF\xFE");
  m_sandbox.Run(SamplePackage(), {"/h"});
  std::string sBoth = ReadBytes(Log());
  ASSERT_GT(sBoth.size(), sFirst.size() + 10);
  EXPECT_EQ(sBoth.substr(0, sFirst.size()), sFirst);
  EXPECT_EQ(sBoth.substr(sFirst.size(), 10), std::string("\r\0\n\0\r\0\n\0\xFF\xFE", 10));
  std::wstring sSecond = DecodeUtf16(sBoth, sFirst.size() + 10);
  EXPECT_EQ(sSecond.find(L'['), 0u);
  EXPECT_NE(sSecond.find(L"Update package run started"), std::wstring::npos);
}

TEST_F(LogFile, PlainRunHoldsTheBriefText) {
  m_sandbox.Run(SamplePackage(), {"/?"});
  std::wstring sText = DecodeUtf16(ReadBytes(Log()), 2);
  EXPECT_NE(sText.find(L"Command line: "), std::wstring::npos);
  EXPECT_NE(sText.find(L"Release id: SMPL-1001"), std::wstring::npos);
  EXPECT_EQ(sText.find(L"Enter"), std::wstring::npos);
  EXPECT_EQ(sText.find(L"(PackageRunner::Initialize)"), std::wstring::npos);
}

TEST_F(LogFile, DebugRunHoldsTheVerboseTextFromTheStart) {
  RunResult result = m_sandbox.Run(SamplePackage(), {"/?", "/debug"});
  EXPECT_EQ(result.nExitStatus, 0);
  std::wstring sText = DecodeUtf16(ReadBytes(Log()), 2);
  // The copied memory text begins with the start-up's own entry line.
  EXPECT_EQ(sText.find(L"(PackageRunner::Initialize) Enter"), sText.find(L'('));
  EXPECT_NE(sText.find(L"(PackageRunner::~PackageRunner) Leave"), std::wstring::npos);
}

struct LogOptionCase {
  const char* pName;
  std::string sGiven;     // below the sandbox
  std::string sExpected;  // below the sandbox; empty: no log file anywhere
};

// Printed by name: the raw bytes of a case would change from build to build.
void PrintTo(const LogOptionCase& c, std::ostream* pOut) { *pOut << c.pName; }

class LogOption : public LogFile, public ::testing::WithParamInterface<LogOptionCase> {};

TEST_P(LogOption, ExtensionRules) {
  const LogOptionCase& param = GetParam();
  RunResult result = m_sandbox.Run(SamplePackage(), {"/?", "/l=" + m_sandbox.Sub(param.sGiven)});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(Log()));
  if (!param.sExpected.empty()) {
    std::string sBytes = ReadBytes(m_sandbox.Sub(param.sExpected));
    ASSERT_GT(sBytes.size(), 2u);
    EXPECT_EQ(sBytes.substr(0, 2), "\xFF\xFE");
  } else {
    EXPECT_FALSE(std::filesystem::exists(m_sandbox.Sub(param.sGiven)));
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, LogOption,
                         ::testing::Values(LogOptionCase{"accepted", "Logs/Run.TXT", "Logs/Run.TXT"},
                                           LogOptionCase{"otherExtension", "Logs/run.dat", "Logs/run.log"},
                                           LogOptionCase{"noDot", "Logs/run", ""}),
                         [](const ::testing::TestParamInfo<LogOptionCase>& caseInfo) {
                           return std::string(caseInfo.param.pName);
                         });

TEST_F(LogFile, LinkAtTheLogPathIsDeletedAndAPlainFileCreated) {
  std::string sTarget = m_sandbox.Sub("target");
  WriteBytes(sTarget, "untouched");
  std::filesystem::create_directories(std::filesystem::path(Log()).parent_path());
  std::filesystem::create_symlink(sTarget, Log());
  m_sandbox.Run(SamplePackage(), {"/?"});
  EXPECT_FALSE(std::filesystem::is_symlink(Log()));
  EXPECT_EQ(ReadBytes(Log()).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(ReadBytes(sTarget), "untouched");
}

// A log file with a second name is not written: that name could be a file
// its owner never meant the run to append to. The run goes on without a
// log and says so.
TEST_F(LogFile, FileWithAnotherNameIsNotAppendedTo) {
  const std::string sTarget = m_sandbox.Sub("target");
  const std::string sLog = m_sandbox.Sub("given.log");
  WriteBytes(sTarget, "untouched");
  std::filesystem::create_hard_link(sTarget, sLog);
  RunResult result = m_sandbox.Run(SamplePackage(), {"/?", "/l=" + sLog});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_EQ(ReadBytes(sTarget), "untouched");
  EXPECT_NE(result.sErr.find("updpkg: the log file " + sLog + " cannot be written (Too many links)"), std::string::npos)
      << result.sErr;
}

// A link among the log file's folders is refused before anything is made
// through it: nothing appears in the link's target and the run has no log.
TEST_F(LogFile, LinkAmongTheFoldersIsRefusedBeforeAnythingIsCreated) {
  const std::string sElsewhere = m_sandbox.Sub("elsewhere");
  std::filesystem::create_directories(sElsewhere);
  std::filesystem::create_directory_symlink(sElsewhere, m_sandbox.Sub("link"));
  RunResult result = m_sandbox.Run(SamplePackage(), {"/?", "/l=" + m_sandbox.Sub("link/sub/deeper/x.log")});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_TRUE(std::filesystem::is_empty(sElsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(m_sandbox.Sub("link")));
  EXPECT_FALSE(std::filesystem::exists(Log()));
}

// Root's log and command list are never written into a file another user
// set up: a link at the name (to a file of theirs) gives way to a plain file
// of root's, and their own file in a shared sticky folder is not appended
// to. Their file keeps its bytes. A command list asked for and not written
// is a failed request; a run without its log goes on.
struct ForeignFileCase {
  const char* pName;
  const char* pOption;  // "/l=" or "/list="
  bool bLink;           // a link to their file, else their file itself
  int nStatus;
};

class ForeignFile : public LogFile, public ::testing::WithParamInterface<ForeignFileCase> {};

TEST_P(ForeignFile, IsNeverWrittenTo) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  const std::string sShared = m_sandbox.Sub("shared");
  std::filesystem::create_directories(sShared);
  ASSERT_EQ(chmod(sShared.c_str(), 01777), 0);
  const std::string sTheirs = sShared + "/theirs.txt";
  WriteBytes(sTheirs, "theirs");
  ASSERT_EQ(chown(sTheirs.c_str(), 65534, 65534), 0);
  std::string sGiven = sTheirs;
  if (GetParam().bLink) {
    sGiven = m_sandbox.Sub("given.txt");
    std::filesystem::create_symlink(sTheirs, sGiven);
  }
  const std::string sOption = std::string(GetParam().pOption) + sGiven;
  const bool bList = sOption.rfind("/list=", 0) == 0;
  RunResult result = m_sandbox.Run(SamplePackage(),
                                   bList ? std::vector<std::string>{sOption} : std::vector<std::string>{"/?", sOption});
  EXPECT_EQ(result.nExitStatus, GetParam().nStatus) << result.sErr;
  EXPECT_EQ(ReadBytes(sTheirs), "theirs");
  if (GetParam().bLink) {
    EXPECT_FALSE(std::filesystem::is_symlink(sGiven));
    EXPECT_FALSE(ReadBytes(sGiven).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, ForeignFile,
                         ::testing::Values(ForeignFileCase{"CommandListThroughALink", "/list=", true, 0},
                                           ForeignFileCase{"CommandListIntoTheirFile", "/list=", false, 1},
                                           ForeignFileCase{"LogIntoTheirFile", "/l=", false, 0}),
                         [](const ::testing::TestParamInfo<ForeignFileCase>& caseInfo) {
                           return std::string(caseInfo.param.pName);
                         });

}  // namespace
