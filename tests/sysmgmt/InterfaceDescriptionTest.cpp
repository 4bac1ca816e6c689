/*
 * Tests the calling interface's description file, the diagnostics registry key and the library's
 * debug log. Each test writes a machine profile and data folder through InterfaceFixture, starts a
 * CallingInterface, and then checks one or more of the session's settings, the Dispatch results
 * and the BIOS transcript lines. Description values are read through the global
 * g_interfaceDescription, which tests point at a file with SetPath. DiagnosticsTest cases run
 * their work inside EXPECT_EXIT children and report the outcome only through the child's exit
 * code.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "InterfaceFixture.h"
#include "sysmgmt/CallingInterface.h"
#include "sysmgmt/LibraryFolders.h"

namespace sysmgmt {
namespace {

using test::InterfaceFixture;
using test::WriteFile;

using InterfaceDescriptionTest = InterfaceFixture;

// The BiosCall group follows another group, and its settings element follows an unrelated <x/>, so
// a lookup that took the first group or child element would miss the values.
std::string Description(const std::string& sSettings) {
  return "<interface><group name=\"Other\"/><group name=\"BiosCall\"><x/><settings name=\"BiosCall\">" + sSettings +
         "</settings></group></interface>";
}

// The file sets three values and leaves out the attempt count, so m_nAttempts keeps the session's
// shared 5 while the session still reports that it forces settings.
TEST_F(InterfaceDescriptionTest, AMissingSettingKeepsTheSharedValueAndTheOthersAreForced) {
  WmiMachine("11 02 = c0\n");
  std::string sPath = m_data / "desc.xml";
  WriteFile(sPath, Description("<ResponseTimeout>61</ResponseTimeout><PollInterval> 7</PollInterval>"
                               "<RetryDelay>1</RetryDelay>"));
  CallingInterface cif;
  ASSERT_EQ(cif.InitializeWithDescription(WideString(sPath.c_str(), kEncodingUtf8)), kResultSuccess);
  const InterfaceSession* pSession = SessionRegistry::Instance()->GetSession();
  ASSERT_TRUE(pSession->IsForcingSettings());
  const InterfaceSettings& settings = *pSession->GetSettings();
  EXPECT_EQ(settings.m_nSetting1, 61);
  // The leading space in " 7" is skipped when the number is read.
  EXPECT_EQ(settings.m_nSetting2, 7);
  EXPECT_EQ(settings.m_nAttempts, 5);
  EXPECT_EQ(settings.m_nRetryDelayMs, 1);
  // The session's record wins over the caller's.
  InterfaceSettings mine{0, 0, 2, 1, 0, false};
  // The caller's record differs from the session's, with 2 in the third field, yet the script's c0
  // answer leaves five transcript lines, matching the session's m_nAttempts of 5.
  CallingInterfaceRequest request = Request({0x11, 0x02});
  request.m_pSettings = &mine;
  EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
  EXPECT_EQ(Transcript().size(), 5u);
}

// The unclosed elements make the file unparseable, yet initialization succeeds. Nothing is forced,
// so the two transcript lines follow the caller's record rather than the session's 5.
TEST_F(InterfaceDescriptionTest, AFileThatDoesNotParseLeavesTheCallersRecordInCharge) {
  WmiMachine("11 02 = c0\n");
  std::string sPath = m_data / "desc.xml";
  WriteFile(sPath, "<interface><group name=\"BiosCall\">");
  CallingInterface cif;
  ASSERT_EQ(cif.InitializeWithDescription(WideString(sPath.c_str(), kEncodingUtf8)), kResultSuccess);
  EXPECT_FALSE(SessionRegistry::Instance()->GetSession()->IsForcingSettings());
  EXPECT_EQ(SessionRegistry::Instance()->GetSession()->GetSettings()->m_nAttempts, 5);
  InterfaceSettings mine{0, 0, 2, 1, 0, false};
  CallingInterfaceRequest request = Request({0x11, 0x02});
  request.m_pSettings = &mine;
  EXPECT_EQ(cif.Dispatch(&request), kResultSuccess);
  EXPECT_EQ(Transcript().size(), 2u);
}

// Decimal reading keeps leading digits and drops trailing text ("12abc" gives 12), counts text
// without digits as found with 0, and accepts the full int range. One past INT_MAX, or any longer
// overflow, reports the value as not found.
TEST_F(InterfaceDescriptionTest, ValuesAreReadAsBoundedDecimalNumbers) {
  struct Case {
    const char* pText;
    bool bFound;
    int nValue;
  } cases[] = {{"12", true, 12},
               {" -3", true, -3},
               {"12abc", true, 12},
               {"abc", true, 0},
               {"2147483647", true, 2147483647},
               {"2147483648", false, 0},
               {"99999999999999999999", false, 0},
               {"-2147483648", true, -2147483647 - 1}};
  for (const Case& c : cases) {
    std::string sPath = m_data / "values.xml";
    WriteFile(sPath, Description(std::string("<RetryDelay>") + c.pText + "</RetryDelay>"));
    // Clearing the path before setting the same path again keeps a case from seeing the document
    // that the previous case loaded from the rewritten file.
    g_interfaceDescription.SetPath(WideString());
    g_interfaceDescription.SetPath(WideString(sPath.c_str(), kEncodingUtf8));
    int nValue = 0;
    EXPECT_EQ(g_interfaceDescription.GetIntValue(WideString(u"RetryDelay"), nValue), c.bFound) << c.pText;
    if (c.bFound) {
      EXPECT_EQ(nValue, c.nValue) << c.pText;
    }
  }
}

// No SetPath is made, so the lookup reads InterfaceDescriptionPath() under the data folder's
// sysmgmt directory. The entity reference stays unexpanded, so RetryDelay is found but holds no
// digits and reads as 0 instead of 77.
TEST_F(InterfaceDescriptionTest, EntitiesAreNotExpandedAndTheDefaultPlaceIsTheLibraryFolder) {
  std::filesystem::create_directories(m_data / "sysmgmt");
  WriteFile(InterfaceDescriptionPath(),
            "<!DOCTYPE interface [<!ENTITY big \"77\">]>" + Description("<RetryDelay>&big;</RetryDelay>"));
  int nValue = -1;
  ASSERT_TRUE(g_interfaceDescription.GetIntValue(WideString(u"RetryDelay"), nValue));
  EXPECT_EQ(nValue, 0);
  // A key that the settings element does not contain is reported as not found.
  EXPECT_FALSE(g_interfaceDescription.GetIntValue(WideString(u"RetryAttempts"), nValue));
}

// The diagnostics key is read once per process: each case runs in a fresh one.
class DiagnosticsTest : public InterfaceFixture {
 protected:
  // The threadsafe death-test style re-runs the test binary for each child, so every EXPECT_EXIT
  // body starts in a process that has not yet read the diagnostics key.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void DiagnosticsKey(const std::string& sMore) {
    // Appends the key section after the existing registry.txt text, so keys written earlier in the
    // test stay.
    Profile("registry.txt", ReadRegistry() + "[HKLM\\SOFTWARE\\SysMgmt\\Diagnostics]\n" + sMore);
  }
  std::string ReadRegistry() { return test::ReadFile(m_profile / "registry.txt"); }
  // Ends the child process of a case; its own copies of the folders go first.
  [[noreturn]] void ExitWith(bool bPassed) {
    std::error_code ec;
    // The error_code overloads keep a failed removal from throwing before the child exits with its
    // verdict.
    std::filesystem::remove_all(m_profile.Path(), ec);
    std::filesystem::remove_all(m_data.Path(), ec);
    std::exit(bPassed ? 0 : 1);
  }
};

// The install path names a folder that does not exist, yet Initialize still returns success; the
// failure shows only as kResultModuleFailed from the first Dispatch.
TEST_F(DiagnosticsTest, AModuleThatCannotBeLoadedFailsAtTheFirstRequest) {
  ModuleMachine("c0 02 = 00\n");
  Profile("registry.txt", "[HKLM\\SOFTWARE\\SysMgmt\\BiosInterface]\nInstallPath = REG_SZ:/nonexistent\n");
  DiagnosticsKey("");
  EXPECT_EXIT(
      {
        CallingInterface cif;
        int nStart = cif.Initialize(nullptr);
        CallingInterfaceRequest request = Request({0x11, 0x02});
        int nDispatch = cif.Dispatch(&request);
        ExitWith(nStart == kResultSuccess && nDispatch == kResultModuleFailed);
      },
      ::testing::ExitedWithCode(0), "");
}

// Rewriting wmi.txt between the two dispatches makes only the second one fail. This shows that
// each Dispatch makes its own connection rather than reusing one from Initialize.
TEST_F(DiagnosticsTest, EachMethodCallConnectsOfItsOwn) {
  WmiMachine("11 02 = 00 : 01\n");
  DiagnosticsKey("");
  EXPECT_EXIT(
      {
        CallingInterface cif;
        int nStart = cif.Initialize(nullptr);
        CallingInterfaceRequest request = Request({0x11, 0x02});
        int nFirst = cif.Dispatch(&request);
        // A connection step that fails now fails the request, not the start.
        Profile("wmi.txt", "fail = connect\n");
        int nSecond = cif.Dispatch(&request);
        ExitWith(nStart == 0 && nFirst == 0 && nSecond == kResultWmiFailed);
      },
      ::testing::ExitedWithCode(0), "");
}

// debug.flag turns on the sysmgmt log. Without the diagnostics key, shutting the interface down
// leaves the log in place and creates no archive; with the key, the child finds one sysmgmt_ file
// and one smecho_ file in the archive.
TEST_F(DiagnosticsTest, TheLogFilesAreArchivedOnlyWithTheKey) {
  WmiMachine("11 02 = 00\n");
  std::filesystem::create_directories(m_data / "sysmgmt");
  WriteFile(m_data / "sysmgmt/debug.flag", "");
  std::string sArchive = m_data / "smlogs/archive";
  {
    CallingInterface cif;
    EXPECT_EQ(cif.Initialize(nullptr), kResultSuccess);
  }
  EXPECT_FALSE(std::filesystem::exists(sArchive));
  EXPECT_FALSE(std::filesystem::is_empty(m_data / "sysmgmt/sysmgmt.log"));
  DiagnosticsKey("");
  EXPECT_EXIT(
      {
        {
          CallingInterface cif;
          cif.Initialize(nullptr);
        }
        int nFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(sArchive)) {
          std::string sName = entry.path().filename().string();
          // rfind with position 0 only matches at the start, so this is a prefix test.
          if (sName.rfind("sysmgmt_", 0) == 0 || sName.rfind("smecho_", 0) == 0) ++nFiles;
        }
        ExitWith(nFiles == 2);
      },
      ::testing::ExitedWithCode(0), "");
}

using LibraryLogTest = InterfaceFixture;

// sysmgmt.log is a symbolic link to another file; after a logging start with debug.flag present,
// the target still holds "kept".
TEST_F(LibraryLogTest, ALinkAtALogFilesPlaceIsNotWrittenThrough) {
  WmiMachine("11 02 = 00\n");
  std::filesystem::create_directories(m_data / "sysmgmt");
  WriteFile(m_data / "sysmgmt/debug.flag", "");
  WriteFile(m_data / "target", "kept");
  std::filesystem::create_symlink(m_data / "target", m_data / "sysmgmt/sysmgmt.log");
  {
    CallingInterface cif;
    EXPECT_EQ(cif.Initialize(nullptr), kResultSuccess);
  }
  EXPECT_EQ(test::ReadFile(m_data / "target"), "kept");
}

}  // namespace
}  // namespace sysmgmt
