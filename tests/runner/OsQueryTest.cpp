// The operating-system query and the version splitters.
#include <gtest/gtest.h>

#include "platform/windows/Com.h"
#include "runner/OsQuery.h"
#include "tests/runner/ChecksTestSupport.h"

using namespace checkstest;

namespace {

// Every piece between separators is kept, so "10..1." gives an empty piece for each doubled or
// trailing dot, and an empty text gives one empty piece rather than none.
TEST(SplitVersionText, KeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitVersionText("10.0.19041", '.'), (V{"10", "0", "19041"}));
  EXPECT_EQ(SplitVersionText("10..1.", '.'), (V{"10", "", "1", ""}));
  EXPECT_EQ(SplitVersionText("10", '.'), (V{"10"}));
  EXPECT_EQ(SplitVersionText("", '.'), (V{""}));
}

// Numbers are kept up to the first piece that is not all digits: "10.x.5" gives {10}. A sign, a
// leading space, an empty piece or a piece too large for int ("99999999999") also end the list
// there.
TEST(SplitToInts, StopsAtTheFirstPieceThatIsNoNumber) {
  using V = std::vector<int>;
  EXPECT_EQ(SplitToInts("10.0.19041", '.'), (V{10, 0, 19041}));
  EXPECT_EQ(SplitToInts("6.1", '.'), (V{6, 1}));
  EXPECT_EQ(SplitToInts("12", '.'), (V{12}));
  EXPECT_EQ(SplitToInts("", '.'), V{});
  EXPECT_EQ(SplitToInts("10.x.5", '.'), (V{10}));
  EXPECT_EQ(SplitToInts("10.0a", '.'), (V{10}));
  EXPECT_EQ(SplitToInts("-1.0", '.'), V{});
  EXPECT_EQ(SplitToInts(" 6.1", '.'), V{});
  EXPECT_EQ(SplitToInts("10.99999999999", '.'), (V{10}));
  EXPECT_EQ(SplitToInts("10..1", '.'), (V{10}));
}

// COM is initialized before each test and uninitialized after it; OsQueryWithoutCom below shows
// the query fails without that.
class OsQuery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::Succeeded(platform::CoInitializeEx(nullptr, 2))); }
  void TearDown() override { platform::CoUninitialize(); }
  MachineProfile m_profile;
};

TEST_F(OsQuery, ReadsTheFourValues) {
  m_profile.Write("os.txt",
                  "Version = 6.1.7601\nServicePackMajorVersion = 1\nServicePackMinorVersion = 2\n"
                  "BuildNumber = 7601\n");
  std::string sVersion, sBuild;
  // Seeded with -5 so a value the query left unwritten would show.
  int nMajor = -5, nMinor = -5;
  ASSERT_TRUE(QueryOsInfoWmi(sVersion, nMajor, nMinor, sBuild));
  EXPECT_EQ(sVersion, "6.1.7601");
  EXPECT_EQ(nMajor, 1);
  EXPECT_EQ(nMinor, 2);
  EXPECT_EQ(sBuild, "7601");
}

TEST_F(OsQuery, FailureStoresNothing) {
  m_profile.Write("os.txt", "Version = 6.1.7601\nServicePackMajorVersion = 1\nBuildNumber = 7601\n");
  // Each wmi.txt line makes a different step of the query fail.
  for (const char* pWmi : {"fail = connect\n", "fail = proxy\n", "fail = query\n", "fail = next\n", "fail = get\n",
                           "fail = type\n", "fail = locator\n"}) {
    m_profile.Write("wmi.txt", pWmi);
    std::string sVersion = "v", sBuild = "b";
    int nMajor = -5, nMinor = -5;
    EXPECT_FALSE(QueryOsInfoWmi(sVersion, nMajor, nMinor, sBuild)) << pWmi;
    // On every failing step the seeded "v", "b" and -5 must survive, so nothing is stored unless
    // the whole query succeeds.
    EXPECT_EQ(sVersion + sBuild, "vb") << pWmi;
    EXPECT_EQ(nMajor + nMinor, -10) << pWmi;
  }
}

TEST_F(OsQuery, FailedRecordIsLogged) {
  m_profile.Write("os.txt", "fail = 1\n");
  LogCapture log;
  std::string sVersion, sBuild;
  int nMajor = 0, nMinor = 0;
  EXPECT_FALSE(QueryOsInfoWmi(sVersion, nMajor, nMinor, sBuild));
  // A failed os.txt record makes the query log an ERROR line carrying the error code.
  EXPECT_TRUE(log.Holds(L"ERROR: The operating-system query failed: WMI error 0x80041002"));
}

TEST(OsQueryWithoutCom, LocatorNeedsCom) {
  // No fixture here, so COM is never initialized and the query fails even with a readable os.txt.
  MachineProfile profile;
  profile.Write("os.txt", "Version = 6.1.7601\n");
  std::string sVersion, sBuild;
  int nMajor = 0, nMinor = 0;
  EXPECT_FALSE(QueryOsInfoWmi(sVersion, nMajor, nMinor, sBuild));
}

}  // namespace
