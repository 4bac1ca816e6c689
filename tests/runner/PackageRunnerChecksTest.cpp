// The preparation step on runners made from command lines: the capability
// mask and the support tests, the applicability check against simulated
// machines, the folder behaviors, the log parameter and the build helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "package/InstallerDescription.h"
#include "platform/windows/Com.h"
#include "runner/PackageRunner.h"
#include "tests/runner/ChecksTestSupport.h"
#include "tests/runner/RunnerTestSupport.h"

using namespace checkstest;
using namespace runnertest;

namespace {

std::string CheckFixture(const std::string& sName) {
  // Check fixtures are read from the source tree, found through UPDPKG_SOURCE_DIR.
  return std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/checks/" + sName;
}

// --- capability mask and support ---

struct CapabilityCase {
  const char* pName;
  // Written as the capability attribute's text, so non-numeric and negative values reach the
  // parser as given.
  const char* pBit;      // nullptr: no capability attribute
  const char* pSupport;  // nullptr: no support attribute
  bool bInstallerLists;
  // Expected mask without bit 18, which the logfile parameter always adds.
  std::uint32_t dwMask;
  // Expected m_bUnsupported after ValidateRequest.
  bool bUnsupported;
};

// Lets gtest print a case by its name instead of raw bytes.
void PrintTo(const CapabilityCase& c, std::ostream* pOut) { *pOut << c.pName; }

class CapabilityTest : public ::testing::TestWithParam<CapabilityCase> {
 protected:
  // A model with one behavior "b" (option /b) carrying the case's bit and
  // support, and an installer model that lists "b" or nothing.
  DescriptionPaths WriteModels() {
    std::string sAttributes;
    // An attribute is written only when set, so nullptr means an absent attribute, unlike an empty
    // one.
    if (GetParam().pBit) sAttributes += std::string(" capability=\"") + GetParam().pBit + "\"";
    if (GetParam().pSupport) sAttributes += std::string(" support=\"") + GetParam().pSupport + "\"";
    // The logfile parameter carries capability 18 with support "always", which is why
    // MaskAndSupport ORs in 1 << 18.
    std::ofstream(m_data.Sub("cmdline.xml"))
        << "<commandline xmlns=\"urn:updpkg:commandline\"><behaviors>"
        << "<behavior name=\"b\"" << sAttributes << "><option require=\"given\">b</option></behavior>"
        << "</behaviors><parameters>"
        << "<parameter name=\"logfile\" capability=\"18\" support=\"always\"><option value=\"yes\">l</option>"
        << "</parameter></parameters></commandline>";
    // The installer model lists "b" in its support group only when bInstallerLists is set, which
    // decides the "listed" cases.
    std::ofstream(m_data.Sub("installer.xml"))
        << "<installer xmlns=\"urn:updpkg:installer\"><entries><entry><exe>i.sh</exe></entry></entries>"
        << "<behaviors><behavior name=\"b\"/></behaviors><support>"
        << (GetParam().bInstallerLists ? "<group id=\"b\"/>" : "") << "</support></installer>";
    return DescriptionPaths{m_data.Sub("cmdline.xml"), m_data.Sub("installer.xml"), SamplePath("pkginfo.xml")};
  }
  DataFolder m_data;
  MachineProfile m_profile;
};

TEST_P(CapabilityTest, MaskAndSupport) {
  PackageRunner runner(L"prog /b", WriteModels());
  // "/b" must select behavior "b", or the mask and support checks below test nothing.
  ASSERT_EQ(runner.m_behavior, L"b");
  // The log parameter's bit 18 is always set.
  EXPECT_EQ(runner.ComputeCapabilityMask(), GetParam().dwMask | (1u << 18));
  runner.ValidateRequest();
  EXPECT_EQ(runner.m_bUnsupported, GetParam().bUnsupported);
}

// The low 16 bits are always set. A bit 0-31 is added with support "always", or "listed" when the
// installer lists it. "listed" without a listing, no support or another support word adds nothing
// and marks it unsupported. Bits 32 and up add nothing, yet per the names they test bit modulo 32,
// which is set. -1 tests bit 31, unset in 0xFFFF, so it is unsupported. A non-numeric bit sets bit
// 31 in the mask yet tests bit 0.
INSTANTIATE_TEST_SUITE_P(
    Bits, CapabilityTest,
    ::testing::Values(CapabilityCase{"EmptyBit", nullptr, "always", false, 0xFFFF, false},
                      CapabilityCase{"Bit20Always", "20", "always", false, 0x10FFFF, false},
                      CapabilityCase{"Bit20ListedAndListed", "20", "listed", true, 0x10FFFF, false},
                      CapabilityCase{"Bit20ListedNotListed", "20", "listed", false, 0xFFFF, true},
                      CapabilityCase{"Bit20NoSupport", "20", nullptr, true, 0xFFFF, true},
                      CapabilityCase{"Bit20OtherSupport", "20", "sometimes", true, 0xFFFF, true},
                      CapabilityCase{"Bit32", "32", "always", false, 0xFFFF, false},
                      CapabilityCase{"Bit33TestsBit1", "33", "always", false, 0xFFFF, false},
                      CapabilityCase{"Bit40TestsBit8", "40", "always", false, 0xFFFF, false},
                      CapabilityCase{"MinusOneTestsBit31", "-1", "always", false, 0xFFFF, true},
                      CapabilityCase{"NonNumericSetsBit31TestsBit0", "x", "always", false, 0x8000FFFF, false}),
    [](const ::testing::TestParamInfo<CapabilityCase>& caseInfo) { return std::string(caseInfo.param.pName); });

class Preparation : public ::testing::Test {
 protected:
  DataFolder m_data;
  MachineProfile m_profile;
};

TEST_F(Preparation, SampleMaskAndNoPackageModel) {
  PackageRunner runner(L"prog /c", SamplePaths());
  // silent 16 and force 19 are listed by the installer model; extract 17,
  // logfile 18 and fresh 20 are always supported.
  EXPECT_EQ(runner.ComputeCapabilityMask(), 0x1FFFFFu);
  DescriptionPaths paths = SamplePaths();
  // With the installer model missing, silent (16) and force (19) cannot be listed; 0x160000 keeps
  // bits 17, 18 and 20.
  paths.m_strInstallerModel = m_data.Sub("missing.xml");
  PackageRunner bare(L"prog /s", paths);
  EXPECT_EQ(bare.ComputeCapabilityMask(), 0x160000u | 0xFFFF);  // extract, logfile, fresh
  bare.ValidateRequest();
  // /s is silent, whose bit is now unset, so the request is unsupported.
  EXPECT_TRUE(bare.m_bUnsupported);
  // The step stopped before the log parameter.
  EXPECT_EQ(bare.m_parameters.count(L"logfile"), 0u);
}

TEST_F(Preparation, NoBehaviorStopsAtOnce) {
  // "/zzz" selects no behavior, so ValidateRequest returns before any check and sets no parameter.
  PackageRunner runner(L"prog /zzz", SamplePaths());
  ASSERT_TRUE(runner.m_behavior.empty());
  runner.ValidateRequest();
  EXPECT_FALSE(runner.m_bUnsupported);
  EXPECT_TRUE(runner.m_parameters.empty());
}

// --- the log parameter and the folder behaviors ---

TEST_F(Preparation, LogParameterAlwaysCarriesTheLogFile) {
  {
    // The expected log file is the given path with .log in place of .dat.
    PackageRunner runner(L"prog /s /l=" + ToWideText(m_data.Sub("given.dat")), SamplePaths());
    runner.ValidateRequest();
    EXPECT_EQ(runner.m_logFilePath, ToWideText(m_data.Sub("given.log")));
    EXPECT_EQ(runner.m_parameters.at(L"logfile"), runner.m_logFilePath);
  }
  {
    // Without /l a log path is still chosen, and the parameter carries it.
    PackageRunner runner(L"prog /s", SamplePaths());
    runner.ValidateRequest();
    ASSERT_FALSE(runner.m_logFilePath.empty());
    EXPECT_EQ(runner.m_parameters.at(L"logfile"), runner.m_logFilePath);
  }
  // "/l=" keeps the path empty, yet the logfile parameter is still set, to an empty string.
  PackageRunner runner(L"prog /s /l=", SamplePaths());
  ASSERT_TRUE(runner.m_logFilePath.empty());
  runner.ValidateRequest();
  EXPECT_EQ(runner.m_parameters.at(L"logfile"), L"");
}

TEST_F(Preparation, ExtractFolderBecomesAFullPath) {
  std::filesystem::path previous = std::filesystem::current_path();
  // Made the current folder so the relative /e=Sub/Folder resolves under the data folder; it is
  // restored at the end of the test.
  std::filesystem::current_path(m_data.Folder().Path());
  {
    PackageRunner runner(L"prog /e=Sub/Folder", SamplePaths());
    runner.ValidateRequest();
    EXPECT_FALSE(runner.m_bInvalidPath);
    EXPECT_EQ(runner.m_behaviorValue, ToWideText(m_data.Sub("Sub/Folder")));
    EXPECT_EQ(runner.m_parameters.count(L"logfile"), 1u);
  }
  // An empty /e= is an invalid path: the value is cleared and the step stops before the log
  // parameter.
  PackageRunner runner(L"prog /e=", SamplePaths());
  runner.ValidateRequest();
  EXPECT_TRUE(runner.m_bInvalidPath);
  EXPECT_TRUE(runner.m_behaviorValue.empty());
  EXPECT_EQ(runner.m_parameters.count(L"logfile"), 0u);
  std::filesystem::current_path(previous);
}

// --- applicability ---

struct MachineCase {
  const char* pName;
  // Bytes m_profile writes as the system table the applicability check reads.
  Bytes table;
  const char* pOs;      // os.txt, nullptr: none (the running system's record)
  const char* pLocale;  // locale.txt name, nullptr: none (then LANG=C: en)
  bool bApplies;
};

void PrintTo(const MachineCase& c, std::ostream* pOut) { *pOut << c.pName; }

// A type-1 structure whose strings give the product name Workstation that
// CheckLinesNameWhatWasFound finds in the log.
const Bytes kMaker = Structure(1, Bytes{1, 2, 0, 0}, {"Maker", "Workstation"});
// Version 12.0.5 with no service pack line.
const char* const kDebian = "Version = 12.0.5\nBuildNumber = 5\n";

class ApplicabilityTest : public ::testing::TestWithParam<MachineCase> {
 protected:
  void SetUp() override {
    setenv("LANG", "C", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared for LANG=C to decide
    // the language when no locale.txt is written.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  DataFolder m_data;
  MachineProfile m_profile;
};

TEST_P(ApplicabilityTest, AgainstTheBindingPackage) {
  m_profile.WriteTable(GetParam().table);
  if (GetParam().pOs) m_profile.Write("os.txt", GetParam().pOs);
  if (GetParam().pLocale) m_profile.Write("locale.txt", std::string("name = ") + GetParam().pLocale + "\n");
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = CheckFixture("pkginfo-binding.xml");
  PackageRunner runner(L"prog /s", paths);
  EXPECT_EQ(runner.CheckApplicability(), GetParam().bApplies);
  // Every COM initialization the check makes must be undone by the time it returns.
  EXPECT_EQ(platform::ComInitializationCount(), 0);
}

// Per the expectations, 6.1.7601 fails without a service pack and passes with
// ServicePackMajorVersion 1 or 2, while 12.0 passes with any. Languages match case-insensitively
// and by the part before the underscore ("dE_AT.UTF-8" passes, "fr_FR.UTF-8" fails). A version
// record with fewer than two readable numbers matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Machines, ApplicabilityTest,
    ::testing::Values(
        MachineCase{"ExtendedId", Join({kMaker, OemStructure(12, 0xFE, 0x04B2)}), kDebian, nullptr, true},
        MachineCase{"PrefixedId", Join({OemStructure(12, 0x7A)}), kDebian, "en_GB.UTF-8", true},
        MachineCase{"LowerCaseIdNeverMatches", Join({OemStructure(12, 0xFE, 0x0ABC)}), kDebian, nullptr, false},
        MachineCase{"UnlistedId", Join({OemStructure(12, 0x31)}), kDebian, nullptr, false},
        MachineCase{"NoOemStructure", Join({kMaker}), kDebian, nullptr, false},
        MachineCase{"CutOemStructure", Join({kMaker, Bytes{208, 12, 0, 0, 0, 0, 0x7A}}), kDebian, nullptr, false},
        MachineCase{"OtherMinorVersion", Join({OemStructure(12, 0x7A)}), "Version = 12.1.5\n", nullptr, false},
        MachineCase{"AnyServicePack", Join({OemStructure(12, 0x7A)}), "Version = 12.0.5\nServicePackMajorVersion = 3\n",
                    nullptr, true},
        MachineCase{"BelowLowestServicePack", Join({OemStructure(12, 0x7A)}), "Version = 6.1.7601\n", nullptr, false},
        MachineCase{"LowestServicePack", Join({OemStructure(12, 0x7A)}),
                    "Version = 6.1.7601\nServicePackMajorVersion = 1\n", "en", true},
        MachineCase{"ServicePackAndUpperCaseLanguage", Join({OemStructure(12, 0x7A)}),
                    "Version = 6.1.7601\nServicePackMajorVersion = 2\n", "EN_us", true},
        MachineCase{"MixedCaseLanguage", Join({OemStructure(12, 0x7A)}), kDebian, "dE_AT.UTF-8", true},
        MachineCase{"UnlistedLanguage", Join({OemStructure(12, 0x7A)}), kDebian, "fr_FR.UTF-8", false},
        MachineCase{"RecordWithoutVersionMatchesNothing", Join({OemStructure(12, 0x7A)}), "Version = -1.-1\n", "fr",
                    false},
        MachineCase{"VersionWithOneNumber", Join({OemStructure(12, 0x7A)}), "Version = 12\n", nullptr, false},
        MachineCase{"VersionWithDamagedMinor", Join({OemStructure(12, 0x7A)}), "Version = 12.x\n", nullptr, false},
        MachineCase{"EmptyVersion", Join({OemStructure(12, 0x7A)}), "Version =\n", nullptr, false},
        MachineCase{"FailedOsRecord", Join({OemStructure(12, 0x7A)}), "fail = 1\n", nullptr, false}),
    [](const ::testing::TestParamInfo<MachineCase>& caseInfo) { return std::string(caseInfo.param.pName); });

TEST_F(Preparation, ComFailureFailsTheCheckAndLogsIt) {
  m_profile.WriteTable(Join({OemStructure(12, 0x7A)}));
  m_profile.Write("os.txt", kDebian);
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = CheckFixture("pkginfo-open.xml");
  PackageRunner runner(L"prog /s", paths);
  // With COM working, the open package info accepts this machine, so the failure below comes from
  // COM alone.
  EXPECT_TRUE(runner.CheckApplicability());
  // From here COM initialization fails.
  m_profile.Write("com.txt", "fail = 1\n");
  LogCapture log;
  EXPECT_FALSE(runner.CheckApplicability());
  EXPECT_TRUE(log.Holds(L"ERROR: COM cannot be initialised for the system query: WMI error 0x80010106"));
  // The check ends there: the language is not looked at.
  EXPECT_FALSE(log.Holds(L"User language"));
  EXPECT_FALSE(log.Holds(L"Language supported"));
  // Even on the failed initialization, nothing is left initialized.
  EXPECT_EQ(platform::ComInitializationCount(), 0);
}

TEST_F(Preparation, NoSystemRecordsMatchEverySystemNoOsRecordsNone) {
  // Without a table, the open package info still accepts the machine, while pkginfo-no-os rejects
  // it, as the test's name says.
  m_profile.Write("os.txt", kDebian);  // and no SMBIOS table at all
  setenv("LANG", "en_US.UTF-8", 1);
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = CheckFixture("pkginfo-open.xml");
  {
    PackageRunner runner(L"prog /s", paths);
    EXPECT_TRUE(runner.CheckApplicability());
  }
  paths.m_strPackageInfo = CheckFixture("pkginfo-no-os.xml");
  PackageRunner runner(L"prog /s", paths);
  EXPECT_FALSE(runner.CheckApplicability());
}

TEST_F(Preparation, CheckLinesNameWhatWasFound) {
  m_profile.WriteTable(Join({kMaker, OemStructure(12, 0xFE, 0x04B2)}));
  m_profile.Write("os.txt", kDebian);
  m_profile.Write("locale.txt", "name = de_DE\n");
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = CheckFixture("pkginfo-binding.xml");
  PackageRunner runner(L"prog /s", paths);
  LogCapture log;
  EXPECT_TRUE(runner.CheckApplicability());
  // The id is printed in hex without leading zeros (0x04B2 as 0x4B2) and the language is
  // upper-cased (de_DE as DE); Version 12.0.5 with no service pack logs as "12.0 0.0".
  for (const wchar_t* pLine :
       {L"Package vendor version: 2.0.0", L"System id: 0x4B2", L"Product name: Workstation",
        L"Matched: Workstation 4B2 (4B2)", L"System supported: yes", L"OS version and SP: 12.0 0.0",
        L"Operating system supported: yes", L"User language: DE", L"Language supported: yes"})
    EXPECT_TRUE(log.Holds(pLine)) << ToNarrowText(pLine);
}

// Exempt behaviors never see a binding check; the guarded one does.
TEST_F(Preparation, BindingCheckSetsTheFlagOnlyForOtherBehaviors) {
  m_profile.WriteTable(Join({OemStructure(12, 0x31)}));  // not a listed system
  DescriptionPaths paths = SamplePaths();
  paths.m_strPackageInfo = CheckFixture("pkginfo-binding.xml");
  // Help, /c and /e never set m_bNotApplicable, even on this unlisted system.
  for (const wchar_t* pLine : {L"prog /c", L"prog /?", L"prog /h", L"prog /e=out"}) {
    PackageRunner runner(pLine, paths);
    runner.ValidateRequest();
    EXPECT_FALSE(runner.m_bNotApplicable) << ToNarrowText(pLine);
  }
  {
    PackageRunner runner(L"prog /s", paths);
    runner.ValidateRequest();
    EXPECT_TRUE(runner.m_bNotApplicable);
    // The step goes on after a failed check.
    EXPECT_EQ(runner.m_parameters.count(L"logfile"), 1u);
  }
  // Built with the sample paths, so the sample package info is used, and a failed check there does
  // not set the flag.
  PackageRunner informative(L"prog /s", SamplePaths());  // the sample's check does not bind
  informative.ValidateRequest();
  EXPECT_FALSE(informative.m_bNotApplicable);
}

// --- build helpers ---

TEST_F(Preparation, BuildInfoFromTheOsRecord) {
  PackageRunner runner(L"prog /s", SamplePaths());
  struct {
    const char* pOs;
    const char* pCom;
    std::string sBuild;
    int nMajor;
  } cases[] = {
      {"Version = 10.0.19045\nBuildNumber = 19045\nServicePackMajorVersion = 4\n", nullptr, "19045", 10},
      {"Version = x.0.1\nBuildNumber = 1\nServicePackMajorVersion = 12\n", nullptr, "1", -1},
      {"fail = 1\n", nullptr, "", -1},
      {"Version = 10.0.19045\nBuildNumber = 19045\n", "fail = 1\n", "", -1},
  };
  for (const auto& c : cases) {
    m_profile.Write("os.txt", c.pOs);
    // The runner is reused across cases, so com.txt is rewritten each time to clear the previous
    // case's failure.
    m_profile.Write("com.txt", c.pCom ? c.pCom : "");
    std::string sBuild;
    int nMajor = -1;
    runner.GetOsBuildInfo(sBuild, nMajor);
    EXPECT_EQ(sBuild, c.sBuild) << c.pOs;
    EXPECT_EQ(nMajor, c.nMajor) << c.pOs;
    // Each call must also undo every COM initialization it made.
    EXPECT_EQ(platform::ComInitializationCount(), 0);
  }
}

TEST_F(Preparation, WithinLimit) {
  PackageRunner runner(L"prog /s", SamplePaths());
  // A build at or above the limit is within it.
  EXPECT_TRUE(runner.IsWithinLimit(19041, 19041));
  EXPECT_TRUE(runner.IsWithinLimit(19045, 19041));
  EXPECT_FALSE(runner.IsWithinLimit(19040, 19041));
  // A limit of -1 fails quietly, while -2 below also logs the bad limit.
  EXPECT_FALSE(runner.IsWithinLimit(100, -1));
  LogCapture log;
  EXPECT_FALSE(runner.IsWithinLimit(100, -2));
  EXPECT_TRUE(log.Holds(L"Bad build limit: -2\r\n"));
  std::vector<int> vBuilds;
  // With a null argument the base build lookup returns -2.
  EXPECT_EQ(runner.GetBaseOsBuildNumber(nullptr, vBuilds), -2);
}

}  // namespace
