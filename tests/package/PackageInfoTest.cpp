#include "package/PackageInfo.h"

#include <gtest/gtest.h>

#include "PackageTestSupport.h"

using namespace packagetest;

namespace {

using Strings = std::vector<std::string>;

TEST(PackageInfoTest, TextsAndLists) {
  PackageInfo info(FixturePath("pkginfo-records.xml"));
  EXPECT_EQ(info.GetName(), "Records");
  EXPECT_EQ(info.GetInfo1(), "Title");
  EXPECT_EQ(info.GetInfo2(), "Uneven columns");
  EXPECT_EQ(info.GetInfo3(), "Page text");
  EXPECT_EQ(info.GetInfo4(), "2.0");
  EXPECT_EQ(info.GetInfo5(), "M1");
  EXPECT_EQ(info.GetReleaseId(), "");  // no release id: empty, and the load succeeds
  EXPECT_EQ(info.GetDevices(), (Strings{"Dev A", "Dev B"}));
  EXPECT_EQ(info.GetOperatingSystems(), (Strings{"OS one", "OS two", "OS three", "OS four", "OS five"}));
  // the same key and detail twice give one entry; without a key the keyed
  // query asks for an empty key and finds nothing
  EXPECT_EQ(info.GetConstituentDetails(), (Strings{"Firmware 1.2 (fw)"}));
  EXPECT_FALSE(info.GetFlag());  // the expected value is compared exactly
}

TEST(PackageInfoTest, OperatingSystemColumnsFillRecordsByPosition) {
  PackageInfo info(FixturePath("pkginfo-records.xml"));
  std::vector<OsDetail> records = info.GetOsDetails();
  ASSERT_EQ(records.size(), 5u);
  struct Expected {
    const char* pName;
    int nMajor, nMinor, nSpMajor, nSpMinor;
    Strings vLanguages;
  } expected[] = {
      {"One", 10, 0, 1, 2, {"en"}}, {"Two", 6, -1, -1, -1, {"EN", "de"}},  // 6.1 reads as 6; x is no number
      {"Three", -1, 3, -1, -1, {}}, {"Four", -1, -1, -1, -1, {}},         {"Five", -1, -1, -1, -1, {"fr"}},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].m_strName, expected[i].pName);
    EXPECT_EQ(records[i].m_nMajorVersion, expected[i].nMajor) << i;
    EXPECT_EQ(records[i].m_nMinorVersion, expected[i].nMinor) << i;
    EXPECT_EQ(records[i].m_nServicePackMajor, expected[i].nSpMajor) << i;
    EXPECT_EQ(records[i].m_nServicePackMinor, expected[i].nSpMinor) << i;
    EXPECT_EQ(records[i].m_vLanguages, expected[i].vLanguages) << i;
  }
}

TEST(PackageInfoTest, SystemRecords) {
  PackageInfo info(FixturePath("pkginfo-records.xml"));
  std::vector<SystemDetail> systems = info.GetSystemDetails();
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0].m_strFirst, "s1");
  EXPECT_EQ(systems[0].m_strSecond, "First");
  EXPECT_EQ(systems[0].m_vSystemIds, (Strings{"4B2", "0x4B3"}));
  EXPECT_EQ(systems[0].m_vSystemDescriptions, (Strings{"Model A", "Model B"}));
  // without a key the queries use the empty key and find nothing; the record stays
  EXPECT_EQ(systems[1].m_strFirst, "");
  EXPECT_EQ(systems[1].m_strSecond, "Nameless");
  EXPECT_TRUE(systems[1].m_vSystemIds.empty());
}

TEST(PackageInfoTest, BindingFlag) {
  const std::pair<const char*, bool> cases[] = {
      {"<package><check binding='yes'/></package>", true},
      {"<package><check binding='no'/></package>", false},
      {"<package><check/></package>", false},
      {"<package/>", false},
  };
  for (const auto& c : cases) {
    PackageInfo info(WriteFile("flag.xml", c.first));
    EXPECT_EQ(info.GetFlag(), c.second) << c.first;
  }
}

TEST(PackageInfoTest, DocumentThatDoesNotLoadThrows) {
  // The display data in a namespace, or under another root, would read as
  // nothing at all.
  const std::string paths[] = {TempFolder() + "/missing-info.xml", WriteFile("bad-info.xml", "<package>"), "",
                               WriteFile("ns.xml", "<package xmlns='urn:x'><name>N</name></package>"),
                               WriteFile("root.xml", "<info><name>N</name></info>")};
  for (const std::string& sPath : paths) {
    LogCapture log;
    EXPECT_THROW(PackageInfo info(sPath), XmlException) << sPath;
    EXPECT_GE(log.CountErrors(), 1);
  }
}

}  // namespace
