#include "platform/windows/OsRecord.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/platform/ProfileFolder.h"

namespace {

class OsRecordTest : public ProfileFolderTest {
 protected:
  void WriteOs(const std::string& sText) { Write("os.txt", sText); }
};

TEST_F(OsRecordTest, ReadsEveryKey) {
  WriteOs("Version = 10.0.19045\nServicePackMajorVersion = 1\nServicePackMinorVersion = 2\n"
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
  EXPECT_EQ(record.nServerR2, 0);
}

TEST_F(OsRecordTest, MissingOrBadNumbersAreZero) {
  WriteOs("Version = 6.1.7601\nProductType = x\n");
  platform::OsRecord record;
  ASSERT_TRUE(platform::QueryOsRecord(record));
  EXPECT_EQ(record.nProductType, 0);
  EXPECT_EQ(record.nServicePackMajor, 0);
}

TEST_F(OsRecordTest, UnavailableRecord) {
  platform::OsRecord record;
  EXPECT_FALSE(platform::QueryOsRecord(record));  // no os.txt
  WriteOs("Version = 6.1.7601\nfail = 1\n");
  EXPECT_FALSE(platform::QueryOsRecord(record));
  unsetenv("UPDPKG_MACHINE");
  EXPECT_FALSE(platform::QueryOsRecord(record));  // no profile
}

}  // namespace
