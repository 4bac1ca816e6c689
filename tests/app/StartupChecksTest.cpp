// The start-up's platform checks run in-process with a probe of the test's
// own: the chassis classes, the order of the checks and their boxes, and
// the allow-flag file. The end-to-end tests run the same start-up as a
// process on built packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "app/StartupTexts.h"
#include "app/UpdateApp.h"
#include "platform/windows/StringTable.h"
#include "platform/windows/WinApp.h"
#include "runner/PackageRunner.h"
#include "runner/PmInfoProbe.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

DescriptionPaths SamplePaths() {
  const std::string sFolder = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample/";
  return DescriptionPaths{sFolder + "cmdline.xml", sFolder + "installer.xml", sFolder + "pkginfo.xml"};
}

std::string ReadAll(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::wstring DecodeUtf16(const std::string& sBytes) {
  std::wstring sText;
  for (std::size_t i = 2; i + 1 < sBytes.size(); i += 2) {
    sText +=
        static_cast<wchar_t>(static_cast<unsigned char>(sBytes[i]) | (static_cast<unsigned char>(sBytes[i + 1]) << 8));
  }
  return sText;
}

// An SMBIOS table whose only structure before the end is a System Enclosure
// of the given type byte.
std::string ChassisTable(unsigned char nType) {
  return std::string("\x03\x06\x00\x03\x00", 5) + static_cast<char>(nType) + std::string(2, '\0') +
         std::string("\x7F\x04\x00\x04\x00\x00", 6);
}

// The probe's answer, and how often it was asked.
PmInfo g_record;
int g_nResult = 0;
int g_nCalls = 0;
int FakeProbe(int, PmInfo** ppInfo) {
  ++g_nCalls;
  *ppInfo = &g_record;
  return g_nResult;
}

class StartupChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_temp.Sub("machine"));
    fs::create_directories(m_temp.Sub("platform"));
    setenv("UPDPKG_DATA", m_temp.Sub("data").c_str(), 1);
    setenv("UPDPKG_MACHINE", m_temp.Sub("machine").c_str(), 1);
    m_pPrevious = SetPmInfoProbe(&FakeProbe);
    g_nCalls = 0;
    g_nResult = 0;
    g_record = PmInfo{0, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, true, false, nullptr};
    Profile("smbios.bin", ChassisTable(17));
  }
  void TearDown() override {
    SetPmInfoProbe(m_pPrevious);
    unsetenv("UPDPKG_MACHINE");
    unsetenv("UPDPKG_DATA");
  }
  void Profile(const std::string& sName, const std::string& sText) {
    std::ofstream(m_temp.Sub("machine/" + sName), std::ios::binary) << sText;
  }
  // Runs the start-up for the options; the log's text afterwards.
  std::wstring Start(const std::wstring& sOptions) {
    fs::remove(m_temp.Sub("run.log"));
    {
      const std::string sLogPath = m_temp.Sub("run.log");
      std::wstring sLog(sLogPath.begin(), sLogPath.end());
      PackageRunner runner(L"prog " + sOptions + L" /l=" + sLog, SamplePaths());
      UpdateApp app(runner);
      m_nCode = platform::RunApplication(app);
    }
    return DecodeUtf16(ReadAll(m_temp.Sub("run.log")));
  }
  std::string Boxes() { return ReadAll(m_temp.Sub("machine/messageboxes.txt")); }
  static bool Dispatched(const std::wstring& sLog) { return sLog.find(L"Exit code: ") != std::wstring::npos; }
  void PlatformKind3(const char* szAllowFile) {
    m_sPlatformFolder = m_temp.Sub("platform");
    g_record = PmInfo{0,
                      3,
                      nullptr,
                      nullptr,
                      &m_sPlatformFolder[0],
                      nullptr,
                      0,
                      0,
                      0,
                      true,
                      false,
                      const_cast<char*>("Platform Name")};
    fs::remove(m_temp.Sub("platform/allow.xml"));
    if (szAllowFile) std::ofstream(m_temp.Sub("platform/allow.xml"), std::ios::binary) << szAllowFile;
  }

  TempFolder m_temp;
  PmInfoProbe m_pPrevious = nullptr;
  std::string m_sPlatformFolder;
  int m_nCode = -1;  // the exit code of the last start-up
};

TEST_F(StartupChecksTest, ChassisClasses) {
  const struct {
    unsigned char nType;
    BOOL bClient;
  } cases[] = {{1, 1},  {3, 1},  {11, 1}, {13, 1}, {16, 1}, {24, 1}, {0x83, 1}, {2, 0},
               {12, 0}, {17, 0}, {23, 0}, {25, 0}, {30, 0}, {0, 0},  {0x98, 1}};
  PackageRunner runner(L"prog /c", SamplePaths());
  UpdateApp app(runner);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.nType));
    Profile("smbios.bin", ChassisTable(c.nType));
    EXPECT_EQ(app.IsClientChassis(), c.bClient);
  }
  // No table, and a table without a System Enclosure: not a client.
  fs::remove(m_temp.Sub("machine/smbios.bin"));
  EXPECT_EQ(app.IsClientChassis(), 0);
  Profile("smbios.bin", std::string("\x7F\x04\x00\x04\x00\x00", 6));
  EXPECT_EQ(app.IsClientChassis(), 0);
}

TEST_F(StartupChecksTest, AClientMachineRunsNoPlatformCheck) {
  Profile("smbios.bin", ChassisTable(3));
  Profile("registry.txt", "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\BiosSvc]\nStart = REG_DWORD:4\n");
  g_record.m_bBlocked = true;
  g_record.m_bStateOk = false;
  std::wstring sLog = Start(L"");
  EXPECT_EQ(g_nCalls, 0);
  EXPECT_EQ(Boxes(), "");
  EXPECT_EQ(sLog.find(L"disabled"), std::wstring::npos);
  EXPECT_TRUE(Dispatched(sLog));
}

TEST_F(StartupChecksTest, ABlockedPlatformEndsTheStartUpAfterItsBox) {
  g_record.m_bBlocked = true;
  std::wstring sLog = Start(L"/c");
  EXPECT_EQ(g_nCalls, 1);  // the blocked query only: no platform query
  EXPECT_EQ(Boxes(), "error\tUpdate not allowed\t\tOK\n");
  EXPECT_NE(sLog.find(L"Platform blocked"), std::wstring::npos);
  EXPECT_FALSE(Dispatched(sLog));
}

TEST_F(StartupChecksTest, AProbeWithoutAnswerGoesStraightToTheDispatch) {
  g_nResult = 1;
  g_record.m_bStateOk = false;  // never looked at
  std::wstring sLog = Start(L"/c");
  EXPECT_EQ(g_nCalls, 2);
  EXPECT_EQ(Boxes(), "");
  // Both failed queries are errors in the log, not an "ok".
  EXPECT_NE(sLog.find(L"The platform probe gave no answer"), std::wstring::npos);
  EXPECT_NE(sLog.find(L"The platform state cannot be read"), std::wstring::npos);
  EXPECT_TRUE(Dispatched(sLog));
}

TEST_F(StartupChecksTest, ANotReadyPlatformShowsItsBoxWithThePlatformCaption) {
  const struct {
    int nKind;
    const char* szCaption;
  } cases[] = {{0, "Update"}, {1, "System"}, {2, "Platform Name"}, {3, "Platform Name"}, {4, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nKind);
    fs::remove(m_temp.Sub("machine/messageboxes.txt"));
    g_record = PmInfo{0, c.nKind, nullptr, nullptr, nullptr, nullptr,
                      0, 0,       0,       false,   false,   const_cast<char*>("Platform Name")};
    std::wstring sLog = Start(L"/c");
    EXPECT_EQ(Boxes(), std::string("error\t") + c.szCaption + "\t\tOK\n");
    EXPECT_NE(sLog.find(L"The platform is not ready"), std::wstring::npos);
    EXPECT_FALSE(Dispatched(sLog));
  }
}

TEST_F(StartupChecksTest, Kind3RunsOnlyWithTheAllowFlag) {
  const struct {
    const char* szName;
    const char* szFile;  // null: no file
    bool bAllowed;
  } cases[] = {
      {"missing", nullptr, false},
      {"not XML", "<allow><install>yes</allow>", false},
      {"no such element", "<allow><other>yes</other></allow>", false},
      {"another value", "<allow><install>no</install><install>yes</install></allow>", false},
      {"another letter case", "<allow><install>YES</install></allow>", false},
      {"an external entity", "<!DOCTYPE allow [<!ENTITY e SYSTEM \"yes.txt\">]><allow><install>&e;</install></allow>",
       false},
      {"allowed", "<allow><install>yes</install></allow>", true},
  };
  std::ofstream(m_temp.Sub("platform/yes.txt")) << "yes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    fs::remove(m_temp.Sub("machine/messageboxes.txt"));
    PlatformKind3(c.szFile);
    std::wstring sLog = Start(L"/s");
    EXPECT_EQ(Dispatched(sLog), c.bAllowed);
    if (!c.bAllowed) {
      EXPECT_EQ(m_nCode, 4);  // not applicable
    }
    EXPECT_EQ(Boxes(), c.bAllowed ? "" : "error\tPlatform Name\t\tOK\n");
  }
  // An unreadable file (a folder in its place) and a platform without a
  // folder, where a bare file name would be looked for in the current folder.
  PlatformKind3(nullptr);
  fs::create_directory(m_temp.Sub("platform/allow.xml"));
  EXPECT_FALSE(Dispatched(Start(L"/c")));
  fs::remove(m_temp.Sub("platform/allow.xml"));
  g_record.m_pszPath = nullptr;
  std::ofstream(m_temp.Sub("allow.xml")) << "<allow><install>yes</install></allow>";
  EXPECT_FALSE(Dispatched(Start(L"/c")));
}

// An allow flag another user could have put in place or swapped after the
// copy allows nothing: their file, or a platform folder they may write to.
TEST_F(StartupChecksTest, Kind3AllowFlagAnotherUserCouldChangeAllowsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  const struct {
    const char* szName;
    uid_t nOwner;
    unsigned nFolderMode;
  } cases[] = {{"another user's file", 65534, 0755}, {"a folder all may write", 0, 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    PlatformKind3("<allow><install>yes</install></allow>");
    ASSERT_EQ(chown(m_temp.Sub("platform/allow.xml").c_str(), c.nOwner, c.nOwner), 0);
    ASSERT_EQ(chmod(m_temp.Sub("platform").c_str(), c.nFolderMode), 0);
    const std::wstring sLog = Start(L"/s");
    chmod(m_temp.Sub("platform").c_str(), 0755);
    EXPECT_FALSE(Dispatched(sLog));
    EXPECT_EQ(m_nCode, 4);  // not applicable
    EXPECT_NE(sLog.find(L"another user could have changed it"), std::wstring::npos);
  }
}

TEST_F(StartupChecksTest, ADisabledServiceWarnsAndTheStartUpGoesOn) {
  // Silent: a line, no box. Interactive: the box first, then on. A key the
  // process may not read is passed over without a line; a text value is no
  // start type.
  const struct {
    const char* szName;
    const char* szRegistry;
    const wchar_t* pOptions;
    bool bLine;
    const char* szBoxes;
  } cases[] = {
      {"silent", "Start = REG_DWORD:4\n", L"/c", true, ""},
      {"interactive", "Start = REG_DWORD:4\n", L"", true,
       "warning\tService warning\tA system service that this update needs is disabled. The update goes on.\tOK\n"},
      {"running service", "Start = REG_DWORD:2\n", L"", false, ""},
      {"no rights", "!access = none\nStart = REG_DWORD:4\n", L"", false, ""},
      {"read-only key", "!access = read-only\nStart = REG_DWORD:4\n", L"/c", true, ""},
      {"not a number", "Start = REG_BINARY:04 00 00 00\n", L"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    fs::remove(m_temp.Sub("machine/messageboxes.txt"));
    Profile("registry.txt", std::string("[HKLM\\SYSTEM\\CurrentControlSet\\Services\\BiosSvc]\n") + c.szRegistry);
    g_nResult = 1;
    std::wstring sLog = Start(c.pOptions);
    EXPECT_EQ(sLog.find(L"The management service is disabled") != std::wstring::npos, c.bLine);
    EXPECT_EQ(Boxes(), c.szBoxes);
    if (*c.szBoxes) {
      EXPECT_LT(sLog.find(L"Message box (warning)"), sLog.find(L"The management service is disabled"));
    }
    EXPECT_TRUE(Dispatched(sLog));
  }
}

// The in-process runs carry no string table, so their boxes are empty: each
// refusal's string is held against the table the packages carry.
TEST(StartupBoxTexts, EachRefusalTakesTheStringOfItsOwnReason) {
  platform::StringTableEntries entries;
  std::string sError;
  ASSERT_TRUE(platform::ParseStringTableSource(ReadAll(std::string(UPDPKG_SOURCE_DIR) + "/resources/strings.txt"),
                                               entries, sError))
      << sError;
  const struct {
    unsigned nId;
    const char* szReason;
  } cases[] = {
      {startuptext::kBlockedStringId, "blocked"},
      {startuptext::kNotReadyStringId, "not ready"},
      {startuptext::kNotAllowedStringId, "does not allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nId);
    EXPECT_NE(entries[c.nId].find(c.szReason), std::string::npos) << entries[c.nId];
  }
}

}  // namespace
