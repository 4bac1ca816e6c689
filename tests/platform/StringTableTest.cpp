// The string table's source format, its packed form, and a packed table
// that is damaged.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/StringTable.h"

using platform::StringTableEntries;

namespace {

// The byte-order mark, the comment and the blank line give no entry. Text runs from after the
// first '=' only, so "e = equals kept" stays in the text. The outer blanks and a CR are trimmed,
// and only escaped \s blanks survive at the ends. "00189" reads as 189, and "65535 =" gives an
// empty text. The expected list is in id order, though 170 comes before 7 in the source.
TEST(StringTableTest, SourceLinesBecomeEntries) {
  const std::string sSource =
      "\xEF\xBB\xBF# comment\r\n"
      "\n"
      "170 = Plain text  \r\n"
      "  7=\\sLeading blank and a break\\nsecond line\\tafter a tab \\\\ end\\s\n"
      "00189 =   Gr\xC3\xBC\xC3\x9F"
      "e = equals kept\n"
      "65535 =\n";
  StringTableEntries entries;
  std::string sError;
  ASSERT_TRUE(platform::ParseStringTableSource(sSource, entries, sError)) << sError;
  EXPECT_EQ(entries, (StringTableEntries{{7, " Leading blank and a break\nsecond line\tafter a tab \\ end "},
                                         {170, "Plain text"},
                                         {189,
                                          "Gr\xC3\xBC\xC3\x9F"
                                          "e = equals kept"},
                                         {65535, ""}}));
}

// Each bad source must fail, and its error must contain szWhy. Together with 65535 being accepted
// above, the -1 and 65536 cases pin both edges of the id range.
TEST(StringTableTest, BadSourcesNameTheLine) {
  const struct {
    const char* szSource;
    const char* szWhy;
  } cases[] = {
      {"1 = a\nno equals sign\n", "line 2"},
      {"x = a\n", "line 1"},
      {"-1 = a\n", "line 1"},
      {"65536 = a\n", "line 1"},
      {"1 = a\n\n1 = b\n", "line 3: id 1 is given twice"},
      {"1 = a\\q\n", "unknown escape"},
      {"1 = ends in a backslash\\\n", "unknown escape"},
      {"1 = \xC3\x28\n", "not UTF-8"},
      {"1 = \xED\xA0\x80\n", "not UTF-8"},  // an encoded surrogate
      {"1 = \xC0\xAF\n", "not UTF-8"},      // an overlong form
      {"1 = a\xE2\x82", "not UTF-8"},       // the text ends inside a sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szSource);
    StringTableEntries entries;
    std::string sError;
    EXPECT_FALSE(platform::ParseStringTableSource(c.szSource, entries, sError));
    EXPECT_NE(sError.find(c.szWhy), std::string::npos) << sError;
  }
}

TEST(StringTableTest, PackedTableRoundTripsAndDamageIsRefused) {
  const StringTableEntries entries = {{1, "one"}, {170, ""}, {65535, "last \xE2\x82\xAC"}};
  const std::string sPacked = platform::PackStringTable(entries);
  StringTableEntries back;
  ASSERT_TRUE(platform::UnpackStringTable(sPacked, back));
  EXPECT_EQ(back, entries);

  std::string sOutOfOrder = platform::PackStringTable({{2, "b"}, {1, "a"}});
  sOutOfOrder[8] = 2;  // the first id becomes 2, the same as the next one
  std::string sHugeLength = sPacked;
  sHugeLength[12] = '\xFF';  // the first text's length reaches past the end
  // The bad inputs are an empty table, one byte cut off the end, one stray byte added, the first
  // four bytes replaced, ids that do not rise, and a length that overruns.
  for (const std::string& sBad : {std::string(), sPacked.substr(0, sPacked.size() - 1), sPacked + "x",
                                  "XXXX" + sPacked.substr(4), sOutOfOrder, sHugeLength}) {
    // The seeded entry shows that a refused unpack leaves the output empty instead of keeping what
    // it held.
    StringTableEntries damaged = {{9, "kept?"}};
    EXPECT_FALSE(platform::UnpackStringTable(sBad, damaged));
    EXPECT_TRUE(damaged.empty());
  }
}

}  // namespace
