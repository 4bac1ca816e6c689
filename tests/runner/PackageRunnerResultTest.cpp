// Result mapping: run states to exit code and category, the result kind,
// the help decision and the help collection.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "package/BehaviorCatalog.h"
#include "runner/PackageRunner.h"
#include "runner/RunnerNames.h"
#include "tests/runner/RunnerTestSupport.h"

using namespace runnertest;

namespace {

// One row of the result table: setUp changes the state of a runner built from "prog /s" after
// construction, and the row gives the code LookupResult must return and the category it must leave
// in m_resultCategory.
struct ResultCase {
  const char* pName;
  std::function<void(PackageRunner&)> setUp;
  int nExpectedCode;
  std::wstring sExpectedCategory;
};

// Printed by name: the raw bytes of a case would change from build to build.
void PrintTo(const ResultCase& c, std::ostream* pOut) { *pOut << c.pName; }

// Each case builds its runner inside the test body while m_data is alive, so the data folder lasts
// for the runner's whole life.
class ResultTable : public ::testing::TestWithParam<ResultCase> {
 protected:
  DataFolder m_data;
};

// The ASSERT makes sure "prog /s" matched the silent behavior before any flag is changed;
// otherwise every row would be judged against the wrong behavior. LookupResult both returns the
// code and sets m_resultCategory, so the category is read only after the call.
TEST_P(ResultTable, MapsRunStateToCodeAndCategory) {
  PackageRunner runner(L"prog /s", SamplePaths());
  ASSERT_EQ(runner.m_behavior, L"silent");
  GetParam().setUp(runner);
  EXPECT_EQ(runner.LookupResult(), GetParam().nExpectedCode);
  EXPECT_EQ(runner.m_resultCategory, GetParam().sExpectedCategory);
}

// The sample maps installer code 0 to success (0), 2 and 3 (its own
// failures) to fail (1) and 10 to reboot (5); invalid 2, unsupported 3,
// notapplicable 4.
INSTANTIATE_TEST_SUITE_P(
    Runner, ResultTable,
    ::testing::Values(
        ResultCase{"installerSuccess", [](PackageRunner&) {}, 0, L"SUCCESS"},
        ResultCase{"installerReboot", [](PackageRunner& r) { r.m_nExitCode = 10; }, 5, L"REBOOT"},
        ResultCase{"invalidBeatsExtractFailure",
                   [](PackageRunner& r) { r.m_bCommandLineInvalid = r.m_bExtractFailed = true; }, 2, L"FAILURE"},
        ResultCase{"noBehaviorIsInvalid", [](PackageRunner& r) { r.m_behavior.clear(); }, 2, L"FAILURE"},
        ResultCase{"unsupportedBeatsNotApplicable",
                   [](PackageRunner& r) { r.m_bUnsupported = r.m_bNotApplicable = true; }, 3, L"FAILURE"},
        ResultCase{"notApplicableBeatsRunFailure", [](PackageRunner& r) { r.m_bNotApplicable = r.m_bRunFailed = true; },
                   4, L"FAILURE"},
        ResultCase{"runFailureBeatsInstallerCode",
                   [](PackageRunner& r) {
                     // Exit code 10 alone maps to reboot (5), as the installerReboot row shows;
                     // setting the run-failure flag as well must win and give 1.
                     r.m_bRunFailed = true;
                     r.m_nExitCode = 10;
                   },
                   1, L"FAILURE"},
        ResultCase{"launchFailure", [](PackageRunner& r) { r.m_bLaunchFailed = true; }, 1, L"FAILURE"},
        ResultCase{"invalidPath", [](PackageRunner& r) { r.m_bInvalidPath = true; }, 1, L"FAILURE"},
        ResultCase{"unmappedCodeWithoutKeyTakesDefault", [](PackageRunner& r) { r.m_nExitCode = 1603; }, 1, L"FAILURE"},
        ResultCase{"unmappedNegativeCode", [](PackageRunner& r) { r.m_nExitCode = -1; }, 1, L"FAILURE"},
        ResultCase{"unmappedCodeEqualToAKeysCode", [](PackageRunner& r) { r.m_nExitCode = 4; }, 4, L"FAILURE"},
        ResultCase{"installerCannotWriteIsFailure", [](PackageRunner& r) { r.m_nExitCode = 3; }, 1, L"FAILURE"},
        ResultCase{"markerFormSwapsInvalid", [](PackageRunner& r) { r.m_bMarkerForm = r.m_bCommandLineInvalid = true; },
                   1, L"FAILURE"},
        ResultCase{"markerFormSwapsUnsupported", [](PackageRunner& r) { r.m_bMarkerForm = r.m_bUnsupported = true; }, 1,
                   L"FAILURE"},
        ResultCase{"markerFormKeepsNotApplicable",
                   [](PackageRunner& r) { r.m_bMarkerForm = r.m_bNotApplicable = true; }, 4, L"FAILURE"},
        ResultCase{"markerFormKeepsSuccess", [](PackageRunner& r) { r.m_bMarkerForm = true; }, 0, L"SUCCESS"}),
    [](const ::testing::TestParamInfo<ResultCase>& caseInfo) { return std::string(caseInfo.param.pName); });

class Results : public ::testing::Test {
 protected:
  DataFolder m_data;
};

// With the shared-code command-line model, 1603 has no mapping of its own but a key carries that
// code. So LookupResult returns 1603 unchanged instead of the default 1 that
// unmappedCodeWithoutKeyTakesDefault gets, and the category comes from that key.
TEST_F(Results, UnmappedCodeKeepsItsValueWhenAKeyHasThatCode) {
  DescriptionPaths paths = SamplePaths();
  paths.m_strCommandLineModel = FixturePath("cmdline-shared-code.xml");
  PackageRunner runner(L"prog /s", paths);
  runner.m_nExitCode = 1603;
  EXPECT_EQ(runner.LookupResult(), 1603);
  // The first key in key order with that code gives the category.
  EXPECT_EQ(runner.m_resultCategory, L"REBOOT");
}

// In the table, the invalid, run-failure and unsupported flags each turn the result into a
// failure. Under the capability behavior selected by "/c", LookupResult ignores them and returns
// ComputeCapabilityMask, compared here as an unsigned value.
TEST_F(Results, CapabilityQueryIgnoresFailureFlags) {
  PackageRunner runner(L"prog /c", SamplePaths());
  ASSERT_EQ(runner.m_behavior, runnername::kCapabilityBehavior);
  runner.m_bCommandLineInvalid = runner.m_bRunFailed = runner.m_bUnsupported = true;
  EXPECT_EQ(static_cast<std::uint32_t>(runner.LookupResult()), runner.ComputeCapabilityMask());
  EXPECT_EQ(runner.m_resultCategory, runnername::kCapabilityCategory);
}

// Success gives kind 1 and exit code 10 (reboot) gives 2. A run failure gives 0, and GetResultKind
// has recomputed the category on the way, since m_resultCategory reads FAILURE afterwards.
TEST_F(Results, ResultKindFollowsTheCategory) {
  PackageRunner runner(L"prog /s", SamplePaths());
  EXPECT_EQ(runner.GetResultKind(), 1);
  runner.m_nExitCode = 10;
  EXPECT_EQ(runner.GetResultKind(), 2);
  runner.m_bRunFailed = true;
  EXPECT_EQ(runner.GetResultKind(), 0);
  EXPECT_EQ(runner.m_resultCategory, L"FAILURE");
}

// The runner lives in its own block so that it is destroyed before the log is read. A code of -1
// is logged both in decimal and as its 32-bit pattern 0xFFFFFFFF.
TEST_F(Results, NegativeCodeIsLoggedInHexAsItsBitPattern) {
  DescriptionPaths paths = SamplePaths();
  paths.m_strCommandLineModel = FixturePath("cmdline-shared-code.xml");
  {
    PackageRunner runner(L"prog /s", paths);
    runner.m_nExitCode = -1;
    EXPECT_EQ(runner.GetResultKind(), 0);
  }
  std::wstring sText = DecodeUtf16(ReadBytes(m_data.DefaultLog()), 2);
  EXPECT_NE(sText.find(L"Exit code: -1 (0xFFFFFFFF)"), std::wstring::npos);
}

// Help is requested by "/?", and by "/H" in upper case. A matched silent run asks for no help
// until m_bUnsupported is set, and an option that matches nothing, "/zz", asks for help at once.
TEST_F(Results, UsageIsRequestedForHelpAndForFailedRequests) {
  PackageRunner help(L"prog /?", SamplePaths());
  EXPECT_TRUE(help.IsUsageRequested());
  PackageRunner usage(L"prog /H", SamplePaths());
  EXPECT_TRUE(usage.IsUsageRequested());
  PackageRunner silent(L"prog /s", SamplePaths());
  EXPECT_FALSE(silent.IsUsageRequested());
  silent.m_bUnsupported = true;
  EXPECT_TRUE(silent.IsUsageRequested());
  PackageRunner unmatched(L"prog /zz", SamplePaths());
  EXPECT_TRUE(unmatched.IsUsageRequested());
}

// The help shows the help behaviors, and every other behavior and parameter
// whose bit the capability mask holds: always-supported ones, listed
// behaviors whose group the installer model names, listed parameters it
// lists. The masks and lists are written out by hand.
TEST_F(Results, HelpShowsWhatTheMaskHolds) {
  // pSupport is spliced into the sample installer model, nMask is the capability mask expected
  // from it, and vOptions lists the help options in the order PrintHelp must produce them.
  struct Case {
    const char* pName;
    const char* pSupport;  // the installer model's support element
    std::uint32_t nMask;
    std::vector<std::wstring> vOptions;
  };
  // Only the first row puts silent under group and force under listed, and it alone shows both
  // "/s" and "/f". Putting each in the other element, or writing the group in upper case, gives
  // the same mask as an empty support element.
  const Case cases[] = {
      {"everything",
       "<group id='silent'/><listed id='force'/>",
       0x1FFFFF,
       {L"/?", L"/h", L"/e=FOLDER", L"/s", L"/l=FILE", L"/f", L"/r"}},
      {"nothing listed", "", 0x16FFFF, {L"/?", L"/h", L"/e=FOLDER", L"/l=FILE", L"/r"}},
      {"each in the other list",
       "<listed id='silent'/><group id='force'/>",
       0x16FFFF,
       {L"/?", L"/h", L"/e=FOLDER", L"/l=FILE", L"/r"}},
      // The behavior's name is asked in lower case; the model must write it so.
      {"group in upper case", "<group id='SILENT'/>", 0x16FFFF, {L"/?", L"/h", L"/e=FOLDER", L"/l=FILE", L"/r"}},
      {"only the parameter", "<listed id='force'/>", 0x1EFFFF, {L"/?", L"/h", L"/e=FOLDER", L"/l=FILE", L"/f", L"/r"}},
  };
  // nStart points just past the opening support tag and nEnd at the closing tag, so each case
  // keeps the rest of installer.xml and swaps only the text between them.
  const std::string sSample = ReadBytes(SamplePath("installer.xml"));
  const std::size_t nStart = sSample.find("<support>") + std::string("<support>").size();
  const std::size_t nEnd = sSample.find("</support>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    DescriptionPaths paths = SamplePaths();
    // The model is written in binary mode so the sample's bytes reach the file unchanged apart
    // from the spliced support text.
    paths.m_strInstallerModel = m_data.Sub("installer.xml");
    std::ofstream(paths.m_strInstallerModel, std::ios::binary)
        << sSample.substr(0, nStart) << c.pSupport << sSample.substr(nEnd);
    PackageRunner runner(L"prog /?", paths);
    EXPECT_EQ(runner.ComputeCapabilityMask(), c.nMask);
    // PrintHelp appends one entry per shown option; the options are compared as an ordered vector,
    // so a change in order fails the case.
    CList<HelpEntry> entries(10);
    runner.PrintHelp(entries);
    std::vector<std::wstring> vOptions;
    for (const HelpEntry& entry : entries) vOptions.push_back(entry.m_strOption.Str());
    EXPECT_EQ(vOptions, c.vOptions);
  }
}

// Two runners append to the same file, whose mixed-case name is kept as given. The second search
// starts one byte past the first match, so it succeeds only if the line was written twice rather
// than overwritten.
TEST_F(Results, CommandListIsAppendedToTheNamedFile) {
  std::string sList = m_data.Sub("Commands.TXT");
  for (int i = 0; i < 2; ++i) {
    PackageRunner runner(L"prog /list=" + ToWideText(sList), SamplePaths());
    ASSERT_TRUE(runner.IsListCommandsRequested());
    runner.WriteCommandList();
  }
  std::string sText = ReadBytes(sList);
  std::size_t nFirst = sText.find("silent : install.sh");
  ASSERT_NE(nFirst, std::string::npos);
  EXPECT_NE(sText.find("silent : install.sh", nFirst + 1), std::string::npos);
}

// GetDevices appends to the list it is given instead of clearing it, so two calls give two equal
// entries. The release id comes from the sample package description.
TEST_F(Results, DisplayListsAppend) {
  PackageRunner runner(L"prog /s", SamplePaths());
  CList<CString> devices(10);
  runner.GetDevices(devices);
  runner.GetDevices(devices);
  ASSERT_EQ(devices.GetCount(), 2);
  EXPECT_EQ(devices.GetHead(), devices.GetTail());
  EXPECT_EQ(runner.GetReleaseId(), CString(L"SMPL-1001"));
}

}  // namespace
