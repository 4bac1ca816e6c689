/*
 * Tests OS detection by writing an os.txt into a temporary profile, pointing UPDPKG_MACHINE at it,
 * and reading back what OsInfoHolder reports. A table of version and product-type pairs checks the
 * code and the product class for each, including malformed or unknown versions that must give code
 * 0. Further tests cover an unavailable record, the version text built from the service pack,
 * GetOsVersionFromWmi with and without a record, and SplitVersion's parsing rules.
 */
#include "sysmgmt/OsInfo.h"

#include <gtest/gtest.h>

#include "TestFolder.h"

namespace sysmgmt {
namespace {

using test::ScopedEnv;
using test::TestFolder;
using test::WriteFile;

struct Detected {
  std::int32_t nCode;
  std::int32_t nProductClass;
  std::int32_t nDetected;
};

// Writes os.txt into a fresh profile and detects from it.
Detected DetectFrom(const std::string& sOsText) {
  TestFolder profile;
  WriteFile(profile / "os.txt", sOsText);
  // Set before the holder is created, so that detection reads this profile's os.txt.
  ScopedEnv env("UPDPKG_MACHINE", profile.Path());
  OsInfoHolder holder;
  EXPECT_TRUE(holder.EnsureCreated());
  // The values are copied out before Release is called on the holder.
  Detected d{holder.GetOsCode(), holder.GetProductClass(), holder.GetDetected()};
  EXPECT_EQ(holder.GetFurtherField(), 0);
  holder.Release();
  return d;
}

TEST(OsInfoTest, CodeTable) {
  struct Case {
    const char* pVersion;
    int nProductType;
    const char* pExtra;
    std::int32_t nCode;
    std::int32_t nProductClass;
  } cases[] = {
      {"10.0.19045", 1, "", 1, 1}, {"10.0.20348", 3, "", 2, 2},
      {"10.0.17763", 2, "", 2, 2},  // domain controller counts as server
      {"6.3.9600", 1, "", 3, 1},   {"6.3.9600", 3, "", 4, 2},
      {"6.2.9200", 1, "", 5, 1},   {"6.2.9200", 3, "", 6, 2},
      {"6.1.7601", 1, "", 7, 1},   {"6.1.7601", 3, "", 8, 2},
      {"6.0.6002", 1, "", 10, 1},  // the pair is reversed for 6.0
      {"6.0.6002", 3, "", 9, 2},   {"5.2.3790", 3, "ServerR2 = 1\n", 11, 2},
      {"5.2.3790", 3, "", 13, 2},  {"5.2.3790", 1, "", 13, 2},
      {"5.1.2600", 1, "", 15, 1},  {"5.1.2600", 3, "", 15, 1},
      {"5.0.2195", 1, "", 16, 1},  {"10.1.1", 1, "", 0, 0},
      {"6.4.1", 1, "", 0, 0},      {"5.3.1", 1, "", 0, 0},
      {"7.0.1", 1, "", 0, 0},      {"9.0.1", 3, "", 0, 0},
      {"10.0", 1, "", 0, 0},      // two parts
      {"10.0.1.2", 1, "", 0, 0},  // four parts
      {"10.x.1", 1, "", 0, 0},    // not a number
      {"10..1", 1, "", 0, 0},     // an empty part
      {"12.0.0", 1, "", 0, 0},    // Debian 12 as its os-release gives it
      {"22.4.0", 1, "", 0, 0},    // Ubuntu 22.04
  };
  for (const Case& c : cases) {
    // For example, version 6.0.6002 with type 1 gives "Version = 6.0.6002\nProductType = 1\n" and
    // expects code 10 with class 1.
    std::string sText =
        std::string("Version = ") + c.pVersion + "\nProductType = " + std::to_string(c.nProductType) + "\n" + c.pExtra;
    Detected d = DetectFrom(sText);
    EXPECT_EQ(d.nCode, c.nCode) << c.pVersion << " type " << c.nProductType;
    EXPECT_EQ(d.nProductClass, c.nProductClass) << c.pVersion << " type " << c.nProductType;
    // Detection counts as done even for rows that match no code and give 0.
    EXPECT_EQ(d.nDetected, 1);
  }
}

TEST(OsInfoTest, UnavailableRecordGivesCodeZero) {
  // The fail line makes the record unavailable, so the code is 0 while detection is still
  // reported.
  Detected d = DetectFrom("Version = 6.1.7601\nProductType = 1\nfail = 1\n");
  EXPECT_EQ(d.nCode, 0);
  EXPECT_EQ(d.nDetected, 1);
}

TEST(OsInfoTest, VersionTextAndServicePack) {
  TestFolder profile;
  WriteFile(profile / "os.txt",
            "Version = 6.1.7601\nServicePackMajorVersion = 1\nServicePackMinorVersion = 2\n"
            "ProductType = 1\n");
  ScopedEnv env("UPDPKG_MACHINE", profile.Path());
  OsInfo info;
  EXPECT_TRUE(info.DetectOsCode());
  // The text is major and minor followed by the service pack's major and minor, not the build: 6.1
  // with 1 and 2 gives 6.1.1.2.
  EXPECT_EQ(info.GetVersionText(), u"6.1.1.2");
  OsVersionRecord record;
  ASSERT_TRUE(GetOsVersionFromWmi(&record));
  EXPECT_EQ(record.nBuild, 7601u);
  EXPECT_FALSE(GetOsVersionFromWmi(nullptr));
}

TEST(OsInfoTest, SplitVersion) {
  std::vector<std::int32_t> parts;
  // A space after a separator and a leading minus sign are both accepted.
  EXPECT_TRUE(SplitVersion(WideString(u"10. 0.-3"), u'.', parts));
  EXPECT_EQ(parts, (std::vector<std::int32_t>{10, 0, -3}));
  // A part too large for 32 bits fails, and so does an empty string.
  EXPECT_FALSE(SplitVersion(WideString(u"1.99999999999"), u'.', parts));
  EXPECT_FALSE(SplitVersion(WideString(u""), u'.', parts));
}

}  // namespace
}  // namespace sysmgmt
