// Start-up of the runner: descriptions, command line, switches, matching
// and the log file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "package/XmlDocument.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerNames.h"
#include "tests/runner/RunnerTestSupport.h"

using namespace runnertest;

namespace {

// Each test gets its own DataFolder, whose default log path the tests check for presence or
// absence.
class RunnerStart : public ::testing::Test {
 protected:
  DataFolder m_data;
};

// The upper-case "/E" and "/L" still match the extract behavior and the log parameter, but their
// values keep their case. The log file is created even though its Logs folder did not exist
// beforehand.
TEST_F(RunnerStart, MatchesBehaviorAndKeepsValueCase) {
  std::string sLog = m_data.Sub("Logs/Run.Log");
  PackageRunner runner(L"prog /E=/tmp/Mixed/Case /L=" + ToWideText(sLog), SamplePaths());
  EXPECT_FALSE(runner.m_bCommandLineInvalid);
  EXPECT_EQ(runner.m_behavior, L"extract");
  EXPECT_EQ(runner.m_behaviorValue, L"/tmp/Mixed/Case");
  EXPECT_EQ(runner.m_parameters.at(L"logfile"), ToWideText(sLog));
  EXPECT_EQ(runner.m_logFilePath, ToWideText(sLog));
  EXPECT_TRUE(std::filesystem::exists(sLog));
}

// "/DEBUG" is removed from m_switches before matching, so "/s" alone still selects silent. The log
// is read after the runner's block ends and must hold the verbose Enter lines.
TEST_F(RunnerStart, DebugSwitchIsTakenOutAndMakesTheLogVerbose) {
  {
    PackageRunner runner(L"prog /s /DEBUG", SamplePaths());
    EXPECT_TRUE(runner.m_bDebug);
    EXPECT_EQ(runner.m_switches.count(L"debug"), 0u);
    EXPECT_EQ(runner.m_behavior, L"silent");
  }
  std::wstring sText = DecodeUtf16(ReadBytes(m_data.DefaultLog()), 2);
  EXPECT_NE(sText.find(L"(PackageRunner::Initialize) Enter"), std::wstring::npos);
  EXPECT_NE(sText.find(L"Update package run started"), std::wstring::npos);
  EXPECT_NE(sText.find(L"Update package run ended"), std::wstring::npos);
}

// The log starts with the UTF-16LE byte order mark FF FE, which DecodeUtf16 skips by its offset of
// 2. Without the debug switch no Enter line appears.
TEST_F(RunnerStart, PlainLogHoldsNoEntryLines) {
  { PackageRunner runner(L"prog /s", SamplePaths()); }
  std::string sBytes = ReadBytes(m_data.DefaultLog());
  ASSERT_GE(sBytes.size(), 2u);
  EXPECT_EQ(sBytes.substr(0, 2), std::string("\xFF\xFE"));
  std::wstring sText = DecodeUtf16(sBytes, 2);
  EXPECT_EQ(sText.find(L"Enter"), std::wstring::npos);
  EXPECT_NE(sText.find(L"Update package run started"), std::wstring::npos);
}

// A missing installer model leaves "/r" and "/f" unsupported, so both are dropped before matching
// and "/s" alone selects silent.
TEST_F(RunnerStart, UnsupportedFreshAndForceSwitchesAreDropped) {
  // Without an installer model nothing is supported or listed.
  DescriptionPaths paths = SamplePaths();
  paths.m_strInstallerModel = m_data.Sub("missing-installer.xml");
  PackageRunner without(L"prog /s /r /f", paths);
  EXPECT_EQ(without.m_switches.count(L"r"), 0u);
  EXPECT_EQ(without.m_switches.count(L"f"), 0u);
  EXPECT_EQ(without.m_behavior, L"silent");
  EXPECT_EQ(without.m_parameters.count(L"fresh"), 0u);
}

// The sample model supports both switches: "r" stays in m_switches, and both fresh and force
// appear as parameters.
TEST_F(RunnerStart, SupportedFreshAndForceSwitchesTakePartInMatching) {
  PackageRunner runner(L"prog /s /r /f", SamplePaths());
  EXPECT_EQ(runner.m_switches.count(L"r"), 1u);
  EXPECT_EQ(runner.m_parameters.count(L"fresh"), 1u);
  EXPECT_EQ(runner.m_parameters.count(L"force"), 1u);
}

// After "--passthru" the rest of the line, quotes included, becomes the behavior value verbatim,
// and no switch is parsed from it.
TEST_F(RunnerStart, MarkerFormSkipsMatching) {
  PackageRunner marker(L"prog --passthru -q \"a b\"", SamplePaths());
  EXPECT_EQ(marker.m_behavior, runnername::kMarkerBehavior);
  EXPECT_EQ(marker.m_behaviorValue, L"-q \"a b\"");
  EXPECT_TRUE(marker.m_bMarkerForm);
  EXPECT_TRUE(marker.m_switches.empty());
}

// The bare "--" form gives the same behavior but leaves m_bMarkerForm clear; the result table
// shows that this flag changes the codes for invalid and unsupported lines.
TEST_F(RunnerStart, CaptureFormLeavesTheMarkerFlagClear) {
  PackageRunner capture(L"prog -- -q", SamplePaths());
  EXPECT_EQ(capture.m_behavior, runnername::kMarkerBehavior);
  EXPECT_EQ(capture.m_behaviorValue, L"-q");
  EXPECT_FALSE(capture.m_bMarkerForm);
}

// Repeating "/s" makes the line invalid, which clears the behavior and the switches; the log still
// goes to the default path.
TEST_F(RunnerStart, InvalidCommandLineStillLogsAtTheDefaultPlace) {
  PackageRunner runner(L"prog /s /s", SamplePaths());
  EXPECT_TRUE(runner.m_bCommandLineInvalid);
  EXPECT_TRUE(runner.m_behavior.empty());
  EXPECT_TRUE(runner.m_switches.empty());
  EXPECT_EQ(runner.m_logFilePath, ToWideText(m_data.DefaultLog()));
}

// A 9000-character log name makes the line too long to parse, so it is invalid and no behavior is
// set.
TEST_F(RunnerStart, OverlongCommandLineIsInvalid) {
  PackageRunner runner(L"prog /s /l=" + std::wstring(9000, L'a') + L".log", SamplePaths());
  EXPECT_TRUE(runner.m_bCommandLineInvalid);
  EXPECT_TRUE(runner.m_behavior.empty());
}

// An unknown option is not a parse error: the line stays valid, but no behavior matches.
TEST_F(RunnerStart, UnmatchedOptionsLeaveNoBehavior) {
  PackageRunner runner(L"prog /s /zzz", SamplePaths());
  EXPECT_FALSE(runner.m_bCommandLineInvalid);
  EXPECT_TRUE(runner.m_behavior.empty());
}

// sExpected empty means neither the given file nor the default log may be created.
struct LogOptionCase {
  const char* pName;
  std::string sGiven;     // below the test folder
  std::string sExpected;  // below the test folder; empty: no log file at all
};

// Printed by name: the raw bytes of a case would change from build to build.
void PrintTo(const LogOptionCase& c, std::ostream* pOut) { *pOut << c.pName; }

class LogOption : public RunnerStart, public ::testing::WithParamInterface<LogOptionCase> {};

// A log option that yields no path disables logging altogether instead of falling back to the
// default log.
TEST_P(LogOption, ExtensionRules) {
  const LogOptionCase& param = GetParam();
  PackageRunner runner(L"prog /s /l=" + ToWideText(m_data.Sub(param.sGiven)), SamplePaths());
  if (param.sExpected.empty()) {
    EXPECT_TRUE(runner.m_logFilePath.empty());
    EXPECT_FALSE(std::filesystem::exists(m_data.DefaultLog()));
  } else {
    EXPECT_EQ(runner.m_logFilePath, ToWideText(m_data.Sub(param.sExpected)));
    EXPECT_TRUE(std::filesystem::exists(m_data.Sub(param.sExpected)));
  }
}

// ".txt" and ".log" in any case are kept. Any other extension is replaced at the last dot only, so
// "run.x.y" becomes "run.x.log". A dot in a folder name does not count, so "a.b/run" and a
// trailing separator give no log.
INSTANTIATE_TEST_SUITE_P(Runner, LogOption,
                         ::testing::Values(LogOptionCase{"accepted", "a/Run.txt", "a/Run.txt"},
                                           LogOptionCase{"acceptedAnyCase", "a/Run.LOG", "a/Run.LOG"},
                                           LogOptionCase{"replaced", "a/run.data", "a/run.log"},
                                           LogOptionCase{"lastDotOnly", "a.b/run.x.y", "a.b/run.x.log"},
                                           LogOptionCase{"noDot", "a.b/run", ""},
                                           LogOptionCase{"trailingSeparator", "a/", ""}),
                         [](const ::testing::TestParamInfo<LogOptionCase>& caseInfo) {
                           return std::string(caseInfo.param.pName);
                         });

// An empty "/l=" value turns logging off instead of selecting the default file.
TEST_F(RunnerStart, EmptyLogOptionMeansNoLogFile) {
  PackageRunner runner(L"prog /s /l=", SamplePaths());
  EXPECT_TRUE(runner.m_logFilePath.empty());
  EXPECT_FALSE(std::filesystem::exists(m_data.DefaultLog()));
}

// The relative path is resolved against the working folder at construction. The old folder is
// restored before the final check, so a failed check does not leave later tests in cwd.
TEST_F(RunnerStart, RelativeLogPathIsMadeAbsolute) {
  std::string sOld = std::filesystem::current_path().string();
  std::filesystem::create_directories(m_data.Sub("cwd"));
  ASSERT_EQ(chdir(m_data.Sub("cwd").c_str()), 0);
  std::wstring sPath;
  {
    PackageRunner runner(L"prog /s /l=sub/x.log", SamplePaths());
    sPath = runner.m_logFilePath;
  }
  ASSERT_EQ(chdir(sOld.c_str()), 0);
  EXPECT_EQ(sPath, ToWideText(m_data.Sub("cwd/sub/x.log")));
}

// nFirst marks where the second run starts writing. The second run appends two UTF-16LE line
// breaks followed by another FF FE mark, while the file's own mark stays at offset 0.
TEST_F(RunnerStart, SecondRunAppendsLineBreaksAndAMark) {
  std::string sLog = m_data.Sub("twice.log");
  { PackageRunner first(L"prog /s /l=" + ToWideText(sLog), SamplePaths()); }
  std::size_t nFirst = ReadBytes(sLog).size();
  { PackageRunner second(L"prog /s /l=" + ToWideText(sLog), SamplePaths()); }
  std::string sBytes = ReadBytes(sLog);
  ASSERT_GT(sBytes.size(), nFirst + 10);
  EXPECT_EQ(sBytes.substr(0, 2), std::string("\xFF\xFE"));
  EXPECT_EQ(sBytes.substr(nFirst, 10), std::string("\r\0\n\0\r\0\n\0\xFF\xFE", 10));
}

// A symbolic link at the log path is replaced by a regular file that starts with the byte order
// mark, and the link's target keeps its "keep" content.
TEST_F(RunnerStart, LinkAtTheLogPathIsReplacedByAPlainFile) {
  std::string sTarget = m_data.Sub("target.txt");
  { std::ofstream(sTarget) << "keep"; }
  std::string sLog = m_data.Sub("link.log");
  std::filesystem::create_symlink(sTarget, sLog);
  { PackageRunner runner(L"prog /s /l=" + ToWideText(sLog), SamplePaths()); }
  EXPECT_FALSE(std::filesystem::is_symlink(sLog));
  EXPECT_EQ(ReadBytes(sLog).substr(0, 2), std::string("\xFF\xFE"));
  EXPECT_EQ(ReadBytes(sTarget), "keep");
}

// A link among the log's folders makes the runner refuse the log path entirely: the link survives
// and nothing is written in the folder it points to.
TEST_F(RunnerStart, LinkInTheLogFolderIsRefusedAndKept) {
  std::filesystem::create_directories(m_data.Sub("real"));
  std::filesystem::create_directory_symlink(m_data.Sub("real"), m_data.Sub("linked"));
  PackageRunner runner(L"prog /s /l=" + ToWideText(m_data.Sub("linked/x.log")), SamplePaths());
  EXPECT_TRUE(runner.m_logFilePath.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(m_data.Sub("linked")));
  EXPECT_FALSE(std::filesystem::exists(m_data.Sub("real/x.log")));
}

// Each description that fails to load throws XmlException, and no default log exists afterwards,
// so loading happens before the log is opened.
TEST_F(RunnerStart, DescriptionThatDoesNotLoadThrows) {
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = m_data.Sub("missing-pkginfo.xml");
  EXPECT_THROW(PackageRunner(L"prog /s", paths), XmlException);
  paths = SamplePaths();
  paths.m_strCommandLineModel = m_data.Sub("missing-cmdline.xml");
  EXPECT_THROW(PackageRunner(L"prog /s", paths), XmlException);
  EXPECT_FALSE(std::filesystem::exists(m_data.DefaultLog()));
}

}  // namespace
