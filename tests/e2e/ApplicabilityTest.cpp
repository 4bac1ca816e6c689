// A package whose applicability check binds, run as a process on simulated
// machines that it applies to and that it does not: the not-applicable exit
// code, the guarded behavior left unrun, and the behaviors the check never
// blocks.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The packages and the target of these tests, in a folder of their own:
// other tests of the program build packages of the same names.
const Sandbox& ApplicabilityFolder() {
  static Sandbox folder;
  return folder;
}

// Where the package installs: inside its own folder, never in /opt.
std::string TargetFolder() { return ApplicabilityFolder().Sub("target"); }

// The behaviors of the runner's roles that start the installer, besides
// silent and interact, with the option that asks for each.
const std::pair<const char*, const char*> kInstallingRoles[] = {
    {"longrun", "lr"}, {"makerinstall", "mi"}, {"payloadsub", "ps"}, {"followup", "fu"}, {"oscheck", "oc"}};

// Replaces every occurrence of sFrom in a file of the package folder.
void ReplaceIn(const std::string& sFile, const std::string& sFrom, const std::string& sTo) {
  std::string sText = ReadBytes(sFile);
  for (std::size_t n = sText.find(sFrom); n != std::string::npos; n = sText.find(sFrom, n + sTo.size()))
    sText.replace(n, sFrom.size(), sTo);
  WriteBytes(sFile, sText);
}

// Which binding package: the checks' fixture's display data, the same with
// the installing roles' behaviors offered too, or the sample's own data
// made binding.
enum class Binding { kFixture, kFixtureWithRoles, kSample };

// The sample package installing into TargetFolder(), made binding.
std::string BuildBindingPackage(const Sandbox& folder, Binding eKind) {
  const char* const pNames[] = {"binding", "binding-roles", "sample-binding"};
  const std::string sName = pNames[static_cast<int>(eKind)];
  const std::string sPackage = folder.Sub(sName);
  fs::copy(SamplePackageFolder(), sPackage, fs::copy_options::recursive);
  int nBit = 24;
  for (const auto& role : kInstallingRoles) {
    if (eKind != Binding::kFixtureWithRoles) break;
    const std::string sRole = role.first;
    ReplaceIn(sPackage + "/cmdline.xml", "<behavior name=\"silent\"",
              "<behavior name=\"" + sRole + "\" capability=\"" + std::to_string(nBit++) +
                  "\" support=\"always\"><option require=\"given\">" + role.second +
                  "</option></behavior>\n<behavior name=\"silent\"");
    ReplaceIn(sPackage + "/installer.xml", "<behavior name=\"silent\"/>",
              "<behavior name=\"silent\"/><behavior name=\"" + sRole + "\"/>");
  }
  if (eKind == Binding::kSample) {
    ReplaceIn(sPackage + "/pkginfo.xml", "<check binding=\"no\"/>", "<check binding=\"yes\"/>");
  } else {
    CopyBindingDisplayData(sPackage);
  }
  ReplaceIn(sPackage + "/installer.xml", "/opt/updpkg-sample", TargetFolder());
  return BuildPackage(sPackage, folder.Sub(sName + "-pkg"));
}

const std::string& BindingPackage() {
  static const std::string sPath = BuildBindingPackage(ApplicabilityFolder(), Binding::kFixture);
  return sPath;
}

// One SMBIOS structure; the string set holds the strings or stays empty.
std::string Structure(unsigned char nType, const std::string& sFormatted, const std::string& sStrings) {
  std::string sBytes = {static_cast<char>(nType), static_cast<char>(4 + sFormatted.size()), 0, 1};
  return sBytes + sFormatted + (sStrings.empty() ? std::string(2, '\0') : sStrings + '\0');
}

// System Information naming its product, then the maker's OEM structure
// with the id in the word at offset 8.
std::string Table(unsigned nSystemId) {
  std::string sOem = {
      0, 0, static_cast<char>(0xFE), 0, static_cast<char>(nSystemId & 0xFF), static_cast<char>(nSystemId >> 8)};
  return Structure(1, std::string("\x01\x02\x00\x00", 4), std::string("Maker\0Workstation\0", 18)) +
         Structure(208, sOem, "") + Structure(127, "", "");
}

class BindingCheck : public ::testing::Test {
 protected:
  // Tests of one program share the package and its target.
  void SetUp() override { fs::remove_all(TargetFolder()); }
  void Machine(unsigned nSystemId, const std::string& sVersion, const std::string& sLocale = "en_US.UTF-8") {
    if (nSystemId) m_sandbox.WriteProfileFile("smbios.bin", Table(nSystemId));
    m_sandbox.WriteProfileFile("os.txt", "Version = " + sVersion + "\nBuildNumber = 5\n");
    m_sandbox.WriteProfileFile("locale.txt", "name = " + sLocale + "\n");
  }
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("/l=" + Log());
    return m_sandbox.Run(BindingPackage(), all);
  }
  std::string Log() const { return m_sandbox.Sub("run.log"); }
  bool LogHolds(const std::wstring& sText) const {
    return DecodeUtf16(ReadBytes(Log()), 2).find(sText) != std::wstring::npos;
  }
  bool Installed() const { return fs::exists(TargetFolder() + "/installed.txt"); }
  Sandbox m_sandbox;
};

TEST_F(BindingCheck, AppliesOnAListedMachine) {
  Machine(0x4B2, "12.0.5");
  RunResult result = Run({"/s"});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_TRUE(Installed());
  for (const wchar_t* pLine : {L"System id: 0x4B2", L"Product name: Workstation", L"System supported: yes",
                               L"Operating system supported: yes", L"User language: EN", L"Language supported: yes"})
    EXPECT_TRUE(LogHolds(pLine)) << std::string(pLine, pLine + std::wcslen(pLine));
}

struct Unlisted {
  const char* pName;
  unsigned nSystemId;  // 0: no SMBIOS table at all
  const char* pVersion;
  const wchar_t* pLine;
  const char* pWhy;  // what the console's line names, in its bracket
  const char* pLocale = "en_US.UTF-8";
};

void PrintTo(const Unlisted& c, std::ostream* pOut) { *pOut << c.pName; }

class NotApplicable : public BindingCheck, public ::testing::WithParamInterface<Unlisted> {};

// The console's line names the check that did not match, never an error
// another part of the check logged on the way.
TEST_P(NotApplicable, SilentRunEndsWithTheNotApplicableCode) {
  Machine(GetParam().nSystemId, GetParam().pVersion, GetParam().pLocale);
  RunResult result = Run({"/s"});
  EXPECT_EQ(result.nExitStatus, 4);
  EXPECT_TRUE(LogHolds(GetParam().pLine));
  EXPECT_TRUE(LogHolds(L"Exit code: 4"));
  EXPECT_FALSE(Installed());
  const std::string sStart = std::string("updpkg: the update failed: the package does not apply to this machine (") +
                             GetParam().pWhy + "); result ";
  EXPECT_EQ(result.sErr.substr(0, sStart.size()), sStart) << result.sErr;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NotApplicable,
    ::testing::Values(Unlisted{"OtherSystem", 0x31, "12.0.5", L"System supported: no", "its system is not supported"},
                      Unlisted{"NoSmbiosTable", 0, "12.0.5", L"No system id in SMBIOS.",
                               "the check could not be made: SMBIOS structure not found."},
                      Unlisted{"OtherOperatingSystem", 0x4B2, "11.0.5", L"Operating system supported: no",
                               "its operating system is not supported"},
                      Unlisted{"OtherLanguage", 0x4B2, "12.0.5", L"Language supported: no",
                               "its language is not supported", "xx_XX.UTF-8"}),
    [](const ::testing::TestParamInfo<Unlisted>& caseInfo) { return std::string(caseInfo.param.pName); });

// Without options (no dialog here) the preparation step runs first: a
// package that does not apply is not installed, one that applies is.
TEST_F(BindingCheck, RunWithoutOptionsChecksFirst) {
  Machine(0x31, "12.0.5");
  RunResult refused = Run({});
  EXPECT_EQ(refused.nExitStatus, 4);
  EXPECT_FALSE(Installed());
  EXPECT_TRUE(LogHolds(L"System supported: no"));
  Machine(0x4B2, "12.0.5");
  RunResult installed = Run({});
  EXPECT_EQ(installed.nExitStatus, 0);
  EXPECT_TRUE(Installed());
}

// Every behavior that installs is stopped by a binding check that fails,
// not only the silent one; on a listed machine each of them installs.
TEST_F(BindingCheck, NoInstallingBehaviorRunsWhereThePackageDoesNotApply) {
  static const std::string sPackage = BuildBindingPackage(ApplicabilityFolder(), Binding::kFixtureWithRoles);
  for (const auto& role : kInstallingRoles) {
    SCOPED_TRACE(role.first);
    fs::remove_all(TargetFolder());
    fs::remove(Log());
    Machine(0x31, "12.0.5");
    RunResult refused = m_sandbox.Run(sPackage, {std::string("/") + role.second, "/l=" + Log()});
    EXPECT_EQ(refused.nExitStatus, 4) << refused.sErr;
    EXPECT_FALSE(Installed());
    EXPECT_TRUE(LogHolds(L"System supported: no"));
    EXPECT_FALSE(LogHolds(L"Installer exit code"));
    Machine(0x4B2, "12.0.5");
    RunResult installed = m_sandbox.Run(sPackage, {std::string("/") + role.second, "/l=" + Log()});
    EXPECT_EQ(installed.nExitStatus, 0) << installed.sErr;
    EXPECT_TRUE(Installed());
  }
}

TEST_F(BindingCheck, ExemptBehaviorsStillAnswer) {
  Machine(0x31, "11.0");
  RunResult caps = Run({"/c"});
  EXPECT_EQ(caps.sOut, "2097151\n");
  EXPECT_EQ(caps.nExitStatus, 255);
  for (const char* pOption : {"/?", "/h"}) {
    RunResult help = Run({pOption});
    EXPECT_EQ(help.nExitStatus, 0) << pOption;
    EXPECT_NE(help.sOut.find("Usage: binding-pkg"), std::string::npos) << pOption;
  }
  RunResult extract = Run({"/e=" + m_sandbox.Sub("out")});
  EXPECT_EQ(extract.nExitStatus, 0);
  EXPECT_TRUE(fs::exists(m_sandbox.Sub("out") + "/install.sh"));
  EXPECT_TRUE(LogHolds(L"System supported: no"));
}

// The sample package, made binding, on the machine it runs on, with no os.txt
// and no SMBIOS table in the profile: its operating-system record is the
// running system's, which Debian 12 lists.
TEST(RunningSystem, SampleAppliesOnDebian12) {
  const std::string sOsRelease = ReadBytes("/etc/os-release");
  if (sOsRelease.find("\nID=debian") == std::string::npos || sOsRelease.find("VERSION_ID=\"12\"") == std::string::npos)
    GTEST_SKIP() << "not a Debian 12 machine";
  fs::remove_all(TargetFolder());
  static const std::string sPackage = BuildBindingPackage(ApplicabilityFolder(), Binding::kSample);
  Sandbox sandbox;
  sandbox.SetVariable("LANG", "C.UTF-8");
  const std::string sLog = sandbox.Sub("run.log");
  RunResult result = sandbox.Run(sPackage, {"/s", "/l=" + sLog});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(fs::exists(TargetFolder() + "/installed.txt"));
  const std::wstring sText = DecodeUtf16(ReadBytes(sLog), 2);
  for (const wchar_t* pLine :
       {L"OS version and SP: 12.0 0.0", L"Operating system supported: yes", L"Language supported: yes"})
    EXPECT_NE(sText.find(pLine), std::wstring::npos) << std::string(pLine, pLine + std::wcslen(pLine));
  EXPECT_EQ(sText.find(L"WMI error"), std::wstring::npos);
}

}  // namespace
