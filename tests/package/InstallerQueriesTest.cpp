/*
 * Checks InstallerDescription's read-only queries over an installer model: pack-group and listed
 * support, behavior and parameter names, exit-code results, package facts, the specification major
 * version and operating-system build numbers. Each case writes a small model under the installer
 * root and namespace through Model and WriteFile, then compares the answer with the expected value
 * and, where a row needs it, with what LogCapture collected. Absent elements give empty strings,
 * empty containers or sentinel numbers (-1 for the version, -2 for the base build) instead of
 * throwing.
 */
#include <gtest/gtest.h>

#include "PackageTestSupport.h"
#include "package/InstallerDescription.h"

using namespace packagetest;

namespace {

std::string Model(const std::string& sBody) {
  return "<installer xmlns='urn:updpkg:installer'>" + sBody + "</installer>";
}

struct PackGroupCase {
  const char* pGrouping;
  const char* pId;
  bool bExpected;
  bool bSpecialLine;
};

// The groupings MAKER, Maker-Bundle and maker accept fresh, extract and silent in any case and log
// a line; every other id or grouping falls back to the model's group list, queried with the id
// lower-cased, so "Listed" finds 'listed' silently.
TEST(InstallerQueriesTest, PackGroupSupport) {
  const PackGroupCase cases[] = {
      {"MAKER", "FRESH", true, true},  // special grouping, special id, any case
      {"Maker-Bundle", "Extract", true, true}, {"maker", "silent", true, true},
      {"maker", "other", false, false},        {"plain", "fresh", false, false},  // only the model's list counts
      {"plain", "Listed", true, false},                                           // the id is lower-cased for the query
  };
  for (const PackGroupCase& c : cases) {
    LogCapture log;
    InstallerDescription model(WriteFile("group.xml", Model(std::string("<package grouping='") + c.pGrouping +
                                                            "'/><support><group id='listed'/></support>")));
    EXPECT_EQ(model.IsPackGroupSupported(c.pId), c.bExpected) << c.pGrouping << " " << c.pId;
    // Any captured text counts here, not just ERROR lines.
    EXPECT_EQ(!log.Text().empty(), c.bSpecialLine) << c.pGrouping << " " << c.pId;
  }
  InstallerDescription model(WriteFile("listed.xml", Model("<support><listed id='force'/></support>")));
  // IsListed compares the id exactly, so "Force" misses, unlike the lower-cased pack-group query.
  EXPECT_TRUE(model.IsListed("force"));
  EXPECT_FALSE(model.IsListed("Force"));
}

TEST(InstallerQueriesTest, SupportedNamesSkipNodesWithoutName) {
  LogCapture log;
  InstallerDescription model(
      WriteFile("names.xml", Model("<behaviors><behavior/><behavior name='silent'/></behaviors>"
                                   "<parameters><parameter name='instlog'/><parameter/></parameters>")));
  EXPECT_EQ(model.GetSupportedBehaviors(), std::vector<std::string>{"silent"});
  EXPECT_EQ(model.GetSupportedParameters(), std::vector<std::string>{"instlog"});
  // Each node without a name is left out of its list and costs one error, two here.
  EXPECT_EQ(log.CountErrors(), 2);
}

TEST(InstallerQueriesTest, ExitCodeResults) {
  InstallerDescription model(WriteFile(
      "exit.xml", Model("<exitcodes><exitcode code='0' result='success'/><exitcode code='3010' result='reboot'/>"
                        "<exitcode code='7'/><exitcode code='3010' result='later'/></exitcodes>")));
  // Created after the model, so only the lookups below are counted.
  LogCapture log;
  EXPECT_EQ(model.GetExitCodeResult("0"), "success");
  // The first exitcode for 3010 wins: "reboot", never "later".
  EXPECT_EQ(model.GetExitCodeResult("3010"), "reboot");
  EXPECT_EQ(model.GetExitCodeResult("7"), "");
  EXPECT_EQ(log.CountErrors(), 0);
  // A listed code without result gives "" silently; an unlisted code gives "" and one error.
  EXPECT_EQ(model.GetExitCodeResult("1603"), "");
  EXPECT_EQ(log.CountErrors(), 1);
}

TEST(InstallerQueriesTest, PackageFacts) {
  InstallerDescription model(WriteFile(
      "facts.xml",
      Model("<package grouping='Kind-A' type='Script' specversion='12.4' logfolder='yes'>"
            "<driverarchive>drivers</driverarchive></package>"
            "<execution/><execution timeout='900'/><execution timeout='60'/>"
            "<oscodes><os code='10' qualifier='x64'/><os code='11'/><os code='12' qualifier='arm'/></oscodes>")));
  EXPECT_EQ(model.GetPackageGrouping(), "Kind-A");
  EXPECT_EQ(model.GetInstallerType(), "Script");
  EXPECT_EQ(model.GetSpecificationMajorVersion(), 12);
  EXPECT_TRUE(model.HasAttributeValue());
  EXPECT_EQ(model.GetDriverArchive(), "drivers");
  // The first execution element carrying a timeout wins: the bare one is skipped and 60 is never
  // reached.
  EXPECT_EQ(model.GetExecutionTimeout(), "900");
  // Only os nodes with a qualifier appear, as code-qualifier.
  EXPECT_EQ(model.GetOsCodes(), (std::vector<std::string>{"10-x64", "12-arm"}));

  InstallerDescription empty(WriteFile("nofacts.xml", Model("")));
  EXPECT_EQ(empty.GetPackageGrouping(), "");
  EXPECT_EQ(empty.GetInstallerType(), "");
  EXPECT_EQ(empty.GetSpecificationMajorVersion(), -1);
  EXPECT_FALSE(empty.HasAttributeValue());
  EXPECT_EQ(empty.GetDriverArchive(), "");
  EXPECT_EQ(empty.GetExecutionTimeout(), "");
  EXPECT_TRUE(empty.GetOsCodes().empty());
  // With no osbuilds element validation still passes.
  EXPECT_TRUE(empty.ValidateSupportedOsBuildNumbers());
}

// The major version is the number before the first dot; no dot, a non-numeric or overflowing part,
// or two package elements give -1.
TEST(InstallerQueriesTest, SpecificationVersion) {
  const std::pair<const char*, int> cases[] = {
      {"<package specversion='3.0'/>", 3},
      {"<package specversion='10.2.1'/>", 10},
      {"<package specversion='3'/>", -1},
      {"<package specversion='x.1'/>", -1},
      {"<package specversion='99999999999.1'/>", -1},
      {"<package specversion='3.0'/><package specversion='4.0'/>", -1},
  };
  for (const auto& c : cases) {
    InstallerDescription model(WriteFile("specversion.xml", Model(c.first)));
    EXPECT_EQ(model.GetSpecificationMajorVersion(), c.second) << c.first;
  }
}

struct BaseBuildCase {
  const char* pNodes;
  int nExpected;
  std::vector<int> vExpected;
};

// Only a base node with an entry attribute and kind base, in any case, counts: kind Other is
// skipped while BASE is taken, and a build that is empty, not all digits or overflowing gives -2
// and leaves the vector empty.
TEST(InstallerQueriesTest, BaseBuildNumbers) {
  const BaseBuildCase cases[] = {
      {"<base entry='1' kind='base' build='19041'/>", 19041, {19041}},
      {"<base entry='1' kind='Other' build='1'/><base entry='2' kind='BASE' build='22000'/>", 22000, {22000}},
      {"<base entry='1' kind='base' build='190a1'/>", -2, {}},
      {"<base entry='1' kind='base' build=''/>", -2, {}},
      {"<base kind='base' build='1'/>", -2, {}},  // no entry attribute: skipped
      {"<base entry='1' build='1'/>", -2, {}},    // never marked as base
      {"<base entry='1' kind='base' build='99999999999'/>", -2, {}},
      {"", -2, {}},
      {"<base entry='1'/><base entry='2'/><base entry='3'/>", -2, {}},
  };
  for (const BaseBuildCase& c : cases) {
    InstallerDescription model(WriteFile("base.xml", Model(std::string("<osbuilds>") + c.pNodes + "</osbuilds>")));
    std::vector<int> vBuilds;
    EXPECT_EQ(model.GetBaseOsBuildNumber(vBuilds), c.nExpected) << c.pNodes;
    EXPECT_EQ(vBuilds, c.vExpected) << c.pNodes;
  }
}

TEST(InstallerQueriesTest, SupportedBuildNumbers) {
  InstallerDescription good(WriteFile(
      "builds.xml",
      Model("<osbuilds><build number='19041'/><build/><build number='22000'/><build number='17763'/></osbuilds>")));
  // A build without a number attribute is skipped, while an empty, non-digit or negative number
  // fails validation and logs.
  EXPECT_TRUE(good.ValidateSupportedOsBuildNumbers());
  EXPECT_EQ(good.GetBuildNumbers(), (std::set<int>{17763, 19041, 22000}));
  // 22000 lies above 20000, so 19041 is the highest; no build lies under 100, which gives 0.
  EXPECT_EQ(good.GetHighestBuildNumberUpTo(20000), 19041);
  EXPECT_EQ(good.GetHighestBuildNumberUpTo(100), 0);
  const char* kBad[] = {"<build number=''/>", "<build number='19a'/>", "<build number='-1'/>"};
  for (const char* pBad : kBad) {
    LogCapture log;
    InstallerDescription model(WriteFile("badbuild.xml", Model(std::string("<osbuilds>") + pBad + "</osbuilds>")));
    EXPECT_FALSE(model.ValidateSupportedOsBuildNumbers()) << pBad;
    EXPECT_FALSE(log.Text().empty());
  }
  // An empty string is not all digits, and leading zeros are accepted.
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123"));
}

}  // namespace
