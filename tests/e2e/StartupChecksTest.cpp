// The start-up's machine checks run as a process on built packages: client
// and non-client chassis, the disabled service in a silent and an
// interactive run, a blocked platform, and AutoPlay around the platform
// query. Without a simulated BIOS interface the probe gives no answer, and
// the start-up goes on to the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

std::string TargetFolder() { return PackageFolder().Sub("startup-target"); }

// The sample package, installing into a folder of the test's own.
std::string BuildStartupPackage(const Sandbox& folder) {
  const std::string sPackage = folder.Sub("startup");
  fs::copy(SamplePackageFolder(), sPackage, fs::copy_options::recursive);
  std::string sInstaller = ReadBytes(sPackage + "/installer.xml");
  const std::string sTarget = "/opt/updpkg-sample";
  for (std::size_t n = sInstaller.find(sTarget); n != std::string::npos; n = sInstaller.find(sTarget))
    sInstaller.replace(n, sTarget.size(), TargetFolder());
  WriteBytes(sPackage + "/installer.xml", sInstaller);
  return BuildPackage(sPackage, folder.Sub("startup-pkg"));
}

const std::string& StartupPackage() {
  static const std::string sPath = BuildStartupPackage(PackageFolder());
  return sPath;
}

// An SMBIOS table with one System Enclosure of the given type byte.
std::string ChassisTable(unsigned char nType) {
  return std::string("\x03\x06\x00\x03\x00", 5) + static_cast<char>(nType) + std::string(2, '\0') +
         std::string("\x7F\x04\x00\x04\x00\x00", 6);
}

const char* const kDisabledService = "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\BiosSvc]\nStart = REG_DWORD:4\n";
const char* const kAutoPlayKey =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers]\n";

class StartupChecks : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(TargetFolder()); }
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("/l=" + Log());
    return m_sandbox.Run(StartupPackage(), all);
  }
  std::string Log() const { return m_sandbox.Sub("run.log"); }
  std::wstring LogText() const { return DecodeUtf16(ReadBytes(Log()), 2); }
  std::string Boxes() const {
    std::string sPath = m_sandbox.MachineFolder() + "/messageboxes.txt";
    return fs::exists(sPath) ? ReadBytes(sPath) : std::string();
  }
  std::string Registry() const { return ReadBytes(m_sandbox.MachineFolder() + "/registry.txt"); }
  bool Installed() const { return fs::exists(TargetFolder() + "/installed.txt"); }
  // A server chassis whose calling interface answers the kind request with
  // sKindAnswers (the reply lines of request 30 a9, the 26 padding bytes
  // added) and the blocked-flag request with sBlocked.
  void WriteServerPlatform(std::string sKindAnswers, const std::string& sBlocked) {
    m_sandbox.WriteProfileFile("smbios.bin", ChassisTable(17));
    m_sandbox.WriteProfileFile("os.txt", "Version = 10.0.19045\nProductType = 1\n");
    m_sandbox.WriteProfileFile("services.txt", "BiosSvc = running auto\n");
    m_sandbox.WriteProfileFile("clock.txt", "scale = 1000\n");
    for (int i = 0; i < 26; ++i) sKindAnswers += " 00";
    m_sandbox.WriteProfileFile("bios.txt", sKindAnswers + "\n30 d0 = 00 : " + sBlocked + "\n");
  }
  Sandbox m_sandbox;
};

TEST_F(StartupChecks, AClientMachineIsNotCheckedAndInstalls) {
  m_sandbox.WriteProfileFile("smbios.bin", ChassisTable(0x83));
  m_sandbox.WriteProfileFile("registry.txt", kDisabledService);
  RunResult result = Run({"/s"});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Boxes(), "");
  std::wstring sLog = LogText();
  EXPECT_NE(sLog.find(L"Chassis type byte 0x83, enclosure type 3: client computer"), std::wstring::npos);
  EXPECT_EQ(sLog.find(L"Not a client computer"), std::wstring::npos);
  EXPECT_EQ(sLog.find(L"The management service is disabled"), std::wstring::npos);
  EXPECT_EQ(Registry(), kDisabledService);  // nothing written
}

TEST_F(StartupChecks, ASilentRunOnAServerWarnsInTheLogOnlyAndInstalls) {
  m_sandbox.WriteProfileFile("smbios.bin", ChassisTable(17));
  m_sandbox.WriteProfileFile("registry.txt", kDisabledService);
  RunResult result = Run({"/s"});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Boxes(), "");
  EXPECT_EQ(result.sErr.find("Message box"), std::string::npos);
  std::wstring sLog = LogText();
  EXPECT_NE(sLog.find(L"enclosure type 17: other computer"), std::wstring::npos);
  EXPECT_NE(sLog.find(L"The management service is disabled"), std::wstring::npos);
  EXPECT_NE(sLog.find(L"The platform state cannot be read"), std::wstring::npos);
  // A machine without the calling interface is not failing by having none:
  // the probe's lines are no errors, and none reaches standard error.
  EXPECT_EQ(sLog.find(L") ERROR: The platform"), std::wstring::npos) << sLog;
  EXPECT_EQ(result.sErr.find("probe:"), std::string::npos) << result.sErr;
  // Asked for with the debug switch, they are shown there.
  result = Run({"/s", "/debug"});
  EXPECT_NE(result.sErr.find("probe: the calling interface failed\n"), std::string::npos) << result.sErr;
}

TEST_F(StartupChecks, AnInteractiveRunShowsTheServiceBoxFirstAndGoesOn) {
  // No SMBIOS table at all: not a client either.
  m_sandbox.WriteProfileFile("registry.txt", kDisabledService);
  RunResult result = Run({});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(Installed());
  EXPECT_EQ(Boxes(),
            "warning\tService warning\tA system service that this update needs is disabled. The update goes "
            "on.\tOK\n");
  EXPECT_NE(result.sErr.find("Message box (warning) \"Service warning\": A system service"), std::string::npos);
  std::wstring sLog = LogText();
  EXPECT_NE(sLog.find(L"No chassis type in the SMBIOS table"), std::wstring::npos);
  std::size_t nBox = sLog.find(L"Message box (warning) \"Service warning\"");
  ASSERT_NE(nBox, std::wstring::npos);
  EXPECT_LT(nBox, sLog.find(L"Installer exit code"));
}

// The library's probe on a simulated platform that answers "nothing to
// report" to the kind request and "blocked" to the blocked-flag request.
TEST_F(StartupChecks, ABlockedPlatformShowsItsBoxAndNothingRuns) {
  WriteServerPlatform("30 a9 = 01 : 00 00 00", "00 00 00 00 00 00 00 01");
  RunResult result = Run({"/s"});
  EXPECT_FALSE(Installed());
  EXPECT_EQ(result.nExitStatus, 4) << result.sErr;  // not applicable, never success
  std::string sBoxes = Boxes();
  EXPECT_EQ(sBoxes.rfind("error\tUpdate not allowed\tUpdates are blocked on this platform", 0), 0u) << sBoxes;
  std::wstring sLog = LogText();
  EXPECT_NE(sLog.find(L"The platform is blocked; update ends"), std::wstring::npos);
  EXPECT_EQ(sLog.find(L"Installer exit code"), std::wstring::npos);
}

// A kind-3 platform that first answers busy: the retry must read the kind
// from the real answer, so the run is refused for want of the platform's
// allow flag, never installed as a platform with nothing to report.
TEST_F(StartupChecks, AKind3PlatformThatAnswersBusyFirstIsStillRefused) {
  WriteServerPlatform("30 a9 = c0\n30 a9 = 00 : 00 00 03", "00 00 00 00 00 00 00 00");
  // Its folder opens, and holds no allow flag.
  fs::create_directories(m_sandbox.Sub("volume/mode7"));
  m_sandbox.WriteProfileFile("volumes.txt", "PMDATA = " + m_sandbox.Sub("volume") + "\nPMDATA.polls = 1\n");
  // Opened and closed twice: by the blocked query's probe and by the state's.
  const std::string sOpenAndClose = "30 a2 = 00 : 00 00 34 12\n30 a2 = 00\n30 a2 = 00\n";
  std::ofstream(m_sandbox.MachineFolder() + "/bios.txt", std::ios::app) << sOpenAndClose << sOpenAndClose;
  RunResult result = Run({"/s"});
  EXPECT_EQ(result.nExitStatus, 4) << result.sErr;
  EXPECT_FALSE(Installed());
  EXPECT_EQ(LogText().find(L"Installer exit code"), std::wstring::npos);
}

TEST_F(StartupChecks, AutoPlayIsPutBackAsItWasAfterTheRun) {
  const struct {
    const char* szName;
    std::string sBefore;
    std::string sAfter;
  } cases[] = {
      {"value absent", kAutoPlayKey, std::string(kAutoPlayKey)},
      {"value 0", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0\n",
       std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0x0\n"},
      {"all bits set", std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0xFFFFFFFF\n",
       std::string(kAutoPlayKey) + "DisableAutoplay = REG_DWORD:0xFFFFFFFF\n"},
      {"key absent", "", std::string(kAutoPlayKey) + "!volatile = yes\n"},
      // Larger than the first read's buffer: read again, never deleted.
      {"value over 4 KiB", std::string(kAutoPlayKey) + "DisableAutoplay = REG_SZ:" + std::string(5000, 'a') + "\n",
       std::string(kAutoPlayKey) + "DisableAutoplay = REG_SZ:" + std::string(5000, 'a') + "\n"},
  };
  m_sandbox.WriteProfileFile("smbios.bin", ChassisTable(23));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    m_sandbox.WriteProfileFile("registry.txt", c.sBefore);
    RunResult result = Run({"/c"});
    EXPECT_NE(result.nExitStatus, 254) << result.sErr;
    EXPECT_EQ(Registry(), c.sAfter);
  }
}

}  // namespace
