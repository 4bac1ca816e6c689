// The sample package's three descriptions load and say what the runner and
// the payload's installer rely on.
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "package/BehaviorCatalog.h"
#include "package/InstallerDescription.h"
#include "package/PackageInfo.h"

using namespace packagetest;

namespace {

// One expected match: pBehavior is the behavior name, or "" when none matches; pValue is that
// behavior's own value; mapParameters holds the options carried over as named parameters.
struct SampleCase {
  std::map<std::string, std::string> mapCommandLine;  // as the runner hands it over
  const char* pBehavior;
  const char* pValue;
  std::map<std::string, std::string> mapParameters;
};

// Each row names the options the runner passes and what the catalog should make of them. With s
// and l, it matches silent and carries l's path as the logfile parameter. With s, f and r, it
// matches silent and gives force and fresh empty values. An uppercase S still matches silent. With
// s and e together, or with an option the catalog does not know, nothing matches: the value and
// the parameters are empty too.
TEST(SampleDescriptionsTest, CommandLineModelMatchesTheSampleOptions) {
  const SampleCase cases[] = {
      {{}, "interact", "", {}},
      {{{"s", ""}}, "silent", "", {}},
      {{{"s", ""}, {"l", "/Logs/My Run.log"}}, "silent", "", {{"logfile", "/Logs/My Run.log"}}},
      {{{"e", "/tmp/Extract Here"}}, "extract", "/tmp/Extract Here", {}},
      {{{"c", ""}}, "capabilities", "", {}},
      {{{"?", ""}}, "help", "", {}},
      {{{"h", ""}}, "usage", "", {}},
      {{{"list", ""}}, "list", "", {}},
      {{{"list", "/tmp/Commands.txt"}}, "list", "/tmp/Commands.txt", {}},
      {{{"s", ""}, {"f", ""}, {"r", ""}}, "silent", "", {{"force", ""}, {"fresh", ""}}},
      {{{"S", ""}}, "silent", "", {}},
      {{{"s", ""}, {"e", "/tmp/x"}}, "", "", {}},
      {{{"s", ""}, {"unknown", ""}}, "", "", {}},
  };
  for (const SampleCase& c : cases) {
    // Each case loads its own catalog, so the value and parameters checked come from this match
    // alone.
    BehaviorCatalog catalog(SamplePath("cmdline.xml"));
    EXPECT_EQ(catalog.MatchBehavior(c.mapCommandLine), c.pBehavior) << c.pBehavior;
    EXPECT_EQ(catalog.GetBehaviorValue(), c.pValue) << c.pBehavior;
    EXPECT_EQ(catalog.GetParameterValues(), c.mapParameters) << c.pBehavior;
  }
}

// The six result names give the exit code texts 0 to 5. Three of them also give their attribute
// pair names. Every listed option name has a help entry whose option text is not empty.
TEST(SampleDescriptionsTest, ResultTableAndHelp) {
  BehaviorCatalog catalog(SamplePath("cmdline.xml"));
  const std::pair<const char*, const char*> codes[] = {{"success", "0"},     {"fail", "1"},          {"invalid", "2"},
                                                       {"unsupported", "3"}, {"notapplicable", "4"}, {"reboot", "5"}};
  for (const auto& c : codes) EXPECT_EQ(catalog.LookupReferenceText(c.first), c.second) << c.first;
  EXPECT_EQ(catalog.LookupAttributePair("success"), "SUCCESS");
  EXPECT_EQ(catalog.LookupAttributePair("reboot"), "REBOOT");
  EXPECT_EQ(catalog.LookupAttributePair("fail"), "FAILURE");
  for (const char* pName : {"silent", "extract", "help", "usage", "logfile", "force", "fresh"}) {
    HelpEntry entry;
    EXPECT_TRUE(catalog.GetHelpData(pName, entry)) << pName;
    EXPECT_NE(entry.m_strOption, CString(L"")) << pName;
  }
}

// Both behaviors build the same command. The target is fixed, and the instlog parameter becomes
// /log, quoted because its path holds a space. The logfile parameter is not passed on.
TEST(SampleDescriptionsTest, InstallerModelRunsInstallShWithTargetAndLog) {
  LogCapture log;
  InstallerDescription model(SamplePath("installer.xml"));
  for (const char* pBehavior : {"silent", "interact"}) {
    InstallerCommand command = model.GetInstallerCommand(
        pBehavior, "", {{"instlog", "/var/lib/updpkg/Work Dir/inst1.log"}, {"logfile", "/tmp/run.log"}});
    EXPECT_EQ(command.m_strExe, "install.sh");
    EXPECT_EQ(command.m_strArgs, "/target=/opt/updpkg-sample /log=\"/var/lib/updpkg/Work Dir/inst1.log\"");
  }
  EXPECT_EQ(model.GetExitCodeResult("0"), "success");
  // Exit code 10 is reported as a reboot, not as a failure.
  EXPECT_EQ(model.GetExitCodeResult("10"), "reboot");
  EXPECT_EQ(model.GetExecutionTimeout(), "600");
  EXPECT_TRUE(model.IsPackGroupSupported("fresh"));
  EXPECT_TRUE(model.IsPackGroupSupported("silent"));
  EXPECT_TRUE(model.IsListed("force"));
  EXPECT_EQ(model.GetSupportedBehaviors(), (std::vector<std::string>{"silent", "interact"}));
  EXPECT_EQ(log.CountErrors(), 0);
  // An instlog value holding a double quote yields an empty command instead of an argument string
  // whose quoting it would break.
  EXPECT_TRUE(model.GetInstallerCommand("silent", "", {{"instlog", "/tmp/a\"b"}}).IsEmpty());
}

// No system list, so every machine matches; Debian 12 as its os-release
// reads, with languages.
TEST(SampleDescriptionsTest, DisplayDataListsDebianButDoesNotBind) {
  PackageInfo info(SamplePath("pkginfo.xml"));
  EXPECT_FALSE(info.GetName().empty());
  EXPECT_FALSE(info.GetReleaseId().empty());
  EXPECT_FALSE(info.GetFlag());
  EXPECT_TRUE(info.GetSystemDetails().empty());
  ASSERT_FALSE(info.GetOsDetails().empty());
  EXPECT_EQ(info.GetOsDetails()[0].m_nMajorVersion, 12);
  EXPECT_EQ(info.GetOsDetails()[0].m_nMinorVersion, 0);
  EXPECT_FALSE(info.GetOsDetails()[0].m_vLanguages.empty());
}

}  // namespace
