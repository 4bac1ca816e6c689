/*
 * Tests QueryOsRecord and OsRecordFromOsRelease. QueryOsRecord fills an OsRecord from os.txt, a
 * file of "Key = value" lines in the test profile folder, or from the running system when that
 * file is absent. OsRecordFromOsRelease maps /etc/os-release text onto the same record. Missing or
 * unparsable numbers come out as zero, and a fail key makes the query fail. In every os-release
 * case the product type is 1, the service pack is 0, and the architecture follows the build's
 * pointer size.
 */
#include "platform/windows/OsRecord.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/platform/ProfileFolder.h"

namespace {

class OsRecordTest : public ProfileFolderTest {
 protected:
  // Writes os.txt into the profile folder through the fixture's Write.
  void WriteOs(const std::string& sText) { Write("os.txt", sText); }
};

TEST_F(OsRecordTest, ReadsEveryKey) {
  WriteOs(
      "Version = 10.0.19045\nServicePackMajorVersion = 1\nServicePackMinorVersion = 2\n"
      "BuildNumber = 19045\nProductType = 3\nCaption = Test System\nOSArchitecture = 64-bit\n");
  platform::OsRecord record;
  ASSERT_TRUE(platform::QueryOsRecord(record));
  EXPECT_EQ(record.sVersion, "10.0.19045");
  EXPECT_EQ(record.nServicePackMajor, 1);
  EXPECT_EQ(record.nServicePackMinor, 2);
  EXPECT_EQ(record.sBuildNumber, "19045");
  EXPECT_EQ(record.nProductType, 3);
  EXPECT_EQ(record.sCaption, "Test System");
  EXPECT_EQ(record.sArchitecture, "64-bit");
  // No key in os.txt feeds nServerR2, so it stays zero.
  EXPECT_EQ(record.nServerR2, 0);
}

TEST_F(OsRecordTest, MissingOrBadNumbersAreZero) {
  WriteOs("Version = 6.1.7601\nProductType = x\n");
  platform::OsRecord record;
  ASSERT_TRUE(platform::QueryOsRecord(record));
  EXPECT_EQ(record.nProductType, 0);
  EXPECT_EQ(record.nServicePackMajor, 0);
}

TEST_F(OsRecordTest, FailingRecord) {
  platform::OsRecord record;
  // A fail key makes the query report failure instead of returning a record.
  WriteOs("Version = 6.1.7601\nfail = 1\n");
  EXPECT_FALSE(platform::QueryOsRecord(record));
}

// Without os.txt, with a profile or without one, the record is the running
// system's.
TEST_F(OsRecordTest, RunningSystemWithoutOsFile) {
  std::string sText;
  std::ifstream in("/etc/os-release");
  if (!in) GTEST_SKIP() << "this system has no /etc/os-release";
  sText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const platform::OsRecord expected = platform::OsRecordFromOsRelease(sText);
  for (bool bProfile : {true, false}) {
    // The second pass drops UPDPKG_MACHINE. The query must then still read the running system and
    // match a direct parse of /etc/os-release.
    if (!bProfile) unsetenv("UPDPKG_MACHINE");
    platform::OsRecord record;
    ASSERT_TRUE(platform::QueryOsRecord(record));
    EXPECT_EQ(record.sVersion, expected.sVersion);
    EXPECT_EQ(record.sCaption, expected.sCaption);
    // Product type is 1 either way, as OsRecordFromOsRelease gives.
    EXPECT_EQ(record.nProductType, 1);
  }
}

struct OsReleaseCase {
  const char* pName;
  const char* pText;
  const char* pVersion;
  const char* pBuild;
  const char* pCaption;
};

class OsReleaseTest : public ::testing::TestWithParam<OsReleaseCase> {};

TEST_P(OsReleaseTest, MapsToTheRecord) {
  const platform::OsRecord record = platform::OsRecordFromOsRelease(GetParam().pText);
  EXPECT_EQ(record.sVersion, GetParam().pVersion);
  EXPECT_EQ(record.sBuildNumber, GetParam().pBuild);
  EXPECT_EQ(record.sCaption, GetParam().pCaption);
  EXPECT_EQ(record.nProductType, 1);
  EXPECT_EQ(record.nServicePackMajor, 0);
  // The architecture comes from this build's pointer width, not from the text.
  EXPECT_EQ(record.sArchitecture, sizeof(void*) == 8 ? "64-bit" : "32-bit");
}

INSTANTIATE_TEST_SUITE_P(
    Systems, OsReleaseTest,
    ::testing::Values(
        OsReleaseCase{"Debian",
                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nID=debian\n",
                      "12.0.0", "0", "Debian GNU/Linux 12 (bookworm)"},
        OsReleaseCase{"Ubuntu", "NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nPRETTY_NAME=\"Ubuntu 22.04.4 LTS\"\n", "22.4.0",
                      "0", "Ubuntu 22.04.4 LTS"},
        OsReleaseCase{"ThreeNumbersUnquoted", "VERSION_ID=3.18.4\nNAME=Alpine\n", "3.18.4", "4", "Alpine"},
        OsReleaseCase{"MoreThanThreeNumbers", "VERSION_ID='2024.1.5.6'\n", "2024.1.5", "5", ""},
        OsReleaseCase{"TrailingTextOfANumber", "VERSION_ID=\"10-beta.x\"\n", "10.0.0", "0", ""},
        OsReleaseCase{"NoVersionId", "PRETTY_NAME=\"Debian GNU/Linux trixie/sid\"\n", "", "",
                      "Debian GNU/Linux trixie/sid"},
        OsReleaseCase{"VersionIdNotANumber", "VERSION_ID=rolling\n", "", "", ""},
        OsReleaseCase{"EscapesCommentsAndLastKeyWins",
                      "# PRETTY_NAME=no\nPRETTY_NAME=\"A \\\"quoted\\\" \\$name\"  \r\nVERSION_ID=1\nVERSION_ID=2\n",
                      "2.0.0", "0", "A \"quoted\" $name"}),
    [](const ::testing::TestParamInfo<OsReleaseCase>& caseInfo) { return std::string(caseInfo.param.pName); });

}  // namespace
