/*
 * Tests how DateTime converts between local calendar parts and a 64-bit file-time value, along
 * with its range checks, date and time formatting, and ordering. The zone is pinned so every
 * expected number is fixed.
 */
#include "sysmgmt/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>

#include "TestFolder.h"

namespace sysmgmt {
namespace {

// Every case runs in a fixed zone: UTC+2 without daylight saving.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { tzset(); }
  void TearDown() override { tzset(); }
  // In POSIX TZ form, XST-2 is two hours east of UTC. m_tz is set while the fixture is built,
  // before SetUp's tzset reads it.
  test::ScopedEnv m_tz{"TZ", "XST-2"};
};

TEST_F(DateTimeTest, PartsRoundTripInLocalTime) {
  DateTime t;
  // 13:05:09 local is 11:05:09 UTC, which is 1709204709 Unix seconds. Adding 11644473600 moves the
  // epoch to 1601-01-01, and multiplying by 10^7 gives 100-ns ticks.
  ASSERT_TRUE(t.SetFromParts(2024, 2, 29, 13, 5, 9));
  // 11:05:09 UTC on 2024-02-29, as a file time.
  EXPECT_EQ(t.GetValue(), (1709204709ULL + 11644473600ULL) * 10000000ULL);
  int y, mo, d, h, mi, s, dow;
  ASSERT_TRUE(t.GetParts(&y, &mo, &d, &h, &mi, &s, &dow));
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, dow}), std::vector<int>({2024, 2, 29, 13, 5, 9, 5}));
  int nOnlyYear = 0;
  // A null pointer skips that part.
  EXPECT_TRUE(t.GetParts(&nOnlyYear, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(nOnlyYear, 2024);
}

TEST_F(DateTimeTest, OutOfRangePartsLeaveTheValue) {
  DateTime t(12345);
  struct Case {
    int y, mo, d, h, mi, s;
  } cases[] = {
      {1600, 1, 1, 0, 0, 0},   {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0},
      {2024, 1, 0, 0, 0, 0},   {2024, 1, 32, 0, 0, 0}, {2024, 1, 1, 24, 0, 0},
      {2024, 1, 1, 0, 60, 0},  {2024, 1, 1, 0, 0, 60}, {2023, 2, 29, 0, 0, 0},  // no such day
      {2024, 4, 31, 0, 0, 0},  {1601, 1, 1, 1, 0, 0},                           // before 1601-01-01 in UTC
      {100000, 1, 1, 0, 0, 0},                                                  // past the last file time
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(t.SetFromParts(c.y, c.mo, c.d, c.h, c.mi, c.s)) << c.y << "-" << c.mo << "-" << c.d << " " << c.h;
    EXPECT_EQ(t.GetValue(), 12345u);
  }
  // 02:00 local on 1601-01-01 is midnight UTC, the earliest value, while 01:00 local in the cases
  // above fell before it.
  EXPECT_TRUE(t.SetFromParts(1601, 1, 1, 2, 0, 0));
  EXPECT_EQ(t.GetValue(), 0u);  // the first file time, which reads as "not set"
}

TEST_F(DateTimeTest, Formatting) {
  DateTime t;
  ASSERT_TRUE(t.SetFromParts(2024, 3, 7, 9, 4, 59));
  WideString sText(u"old");
  // true gives the numeric MM/DD/YYYY form and false the long form with weekday and month names.
  // Both replace the old text.
  EXPECT_TRUE(t.FormatDate(sText, true));
  EXPECT_EQ(sText, u"03/07/2024");
  EXPECT_TRUE(t.FormatDate(sText, false));
  EXPECT_EQ(sText, u"Thursday, March 07, 2024");
  EXPECT_TRUE(t.FormatTime(sText));
  EXPECT_EQ(sText, u"09:04");

  DateTime unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_FALSE(unset.FormatDate(sText, true));
  // An unset value fails and also empties the output text.
  EXPECT_TRUE(sText.empty());
  EXPECT_FALSE(unset.FormatTime(sText));
  EXPECT_FALSE(unset.GetParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DateTimeTest, NowAndOrder) {
  DateTime now = DateTime::Now();
  DateTime t;
  ASSERT_TRUE(t.SetFromParts(2020, 1, 1, 0, 0, 0));
  EXPECT_TRUE(now > t);
  EXPECT_TRUE(t < now);
  EXPECT_TRUE(t != now);
  EXPECT_TRUE(DateTime(t) == t);
  // Values above 2^63 compare unsigned.
  EXPECT_TRUE(DateTime(1) < DateTime(0x8000000000000000ULL));
}

}  // namespace
}  // namespace sysmgmt
