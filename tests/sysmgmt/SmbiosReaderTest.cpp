/*
 * Tests SmbiosReader against SMBIOS tables written as smbios.bin into a test profile folder, which
 * platform::GetSystemFirmwareTable serves behind an 8-byte header. Tables come from the
 * SmbiosTestTables builders or from recorded fixtures, are loaded, then queried for BIOS, system
 * and OEM strings, tokens, structure counts and keyed structures. Damaged, truncated and empty
 * tables check that every query answers empty or false instead of reading past the table. The last
 * test checks the start and done lines each query writes to the debug trace.
 */
#include "sysmgmt/SmbiosReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/windows/FirmwareTable.h"
#include "sysmgmt/DebugTraceLog.h"
#include "sysmgmt/LibraryFolders.h"
#include "sysmgmt/SmbiosReaderTexts.h"
#include "tests/sysmgmt/SmbiosTestTables.h"
#include "tests/sysmgmt/TestFolder.h"

namespace sysmgmt {
namespace test {
namespace {

class SmbiosReaderTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the folder exists before ScopedEnv points
  // UPDPKG_MACHINE at it, and the reader is built only after that.
  SmbiosReaderTest() : m_profile("UPDPKG_MACHINE", m_folder.Path()) {}

  // Puts the table in the profile and loads a reader from it.
  bool LoadTable(const std::string& sTable) {
    // Each write replaces the file, so one test can load several tables in turn.
    WriteFile(m_folder / "smbios.bin", sTable);
    return m_reader.Load();
  }
  bool LoadFixture(const std::string& sName) {
    return LoadTable(ReadFile(std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/sysmgmt/" + sName));
  }

  TestFolder m_folder;
  ScopedEnv m_profile;
  SmbiosReader m_reader;
};

TEST_F(SmbiosReaderTest, FirmwareAnswerCarriesEightByteHeaderBeforeTheTable) {
  std::string sTable = Structure(1, {0, 0, 0, 0}) + EndOfTable();
  WriteFile(m_folder / "smbios.bin", sTable);
  // A null buffer of size 0 asks only for the size: the 10-byte type-1 structure plus the 6-byte
  // end-of-table give 16, and the header makes 24.
  std::uint32_t nSize = platform::GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, nullptr, 0);
  ASSERT_EQ(nSize, sTable.size() + 8);
  std::vector<std::uint8_t> small(nSize - 1, 0xAA);
  EXPECT_EQ(platform::GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, small.data(), nSize - 1), nSize);
  EXPECT_EQ(small[0], 0xAA);  // too small: nothing copied
  std::vector<std::uint8_t> raw(nSize);
  ASSERT_EQ(platform::GetSystemFirmwareTable(platform::kFirmwareProviderRsmb, 0, raw.data(), nSize), nSize);
  // Bytes 4 to 7 carry the table length little-endian; for 16 bytes only byte 4 is nonzero.
  EXPECT_EQ(raw[4], sTable.size());
  EXPECT_EQ(raw[5] | raw[6] | raw[7], 0);
  EXPECT_EQ(std::memcmp(raw.data() + 8, sTable.data(), sTable.size()), 0);
  EXPECT_EQ(platform::GetSystemFirmwareTable(0x4649524D, 0, nullptr, 0), 0u);  // another provider
}

TEST_F(SmbiosReaderTest, RecordedTableAnswersEveryQuery) {
  ASSERT_TRUE(LoadFixture("smbios-recorded.bin"));
  EXPECT_EQ(m_reader.GetBiosVendor(), "Example Firmware Co.");
  EXPECT_EQ(m_reader.GetBiosVersion(), "1.4.2");
  EXPECT_EQ(m_reader.GetProductName(), "Model 7");
  EXPECT_EQ(m_reader.GetSerialNumber(), "SN-0042");
  EXPECT_EQ(m_reader.GetOemString(), texts::kExpectedOemIdentity);
  EXPECT_EQ(m_reader.GetSystemId(), "ID-04B2");
  std::vector<std::string> strings{"kept"};
  // Strings are appended, so "kept" stays in front of the two read from the table.
  EXPECT_TRUE(m_reader.GetOemStrings(&strings, 0));
  EXPECT_EQ(strings, (std::vector<std::string>{"kept", "Platform Maker", "PMSVC ready"}));
  EXPECT_FALSE(m_reader.GetOemStrings(nullptr, 0));
  // A nonzero second argument makes the call fail here.
  EXPECT_FALSE(m_reader.GetOemStrings(&strings, 1));
  EXPECT_TRUE(m_reader.HasOemMarker());
  EXPECT_TRUE(m_reader.HasToken(0x0010));
  EXPECT_TRUE(m_reader.HasToken(0x1234));
  EXPECT_FALSE(m_reader.HasToken(0x0011));
  EXPECT_EQ(m_reader.CountStructures(1), 1u);
  // The end-of-table structure of type 127 is not counted.
  EXPECT_EQ(m_reader.CountStructures(127), 0u);
  const std::uint8_t* pStructure = nullptr;
  std::uint32_t nLength = 0;
  EXPECT_TRUE(m_reader.FindStructure(&nLength, &pStructure, 1, 0));
  EXPECT_EQ(nLength, 27u);
  // The index counts matches of the type from 0, and this table holds only one type-1 structure.
  EXPECT_FALSE(m_reader.FindStructure(&nLength, &pStructure, 1, 1));
  EXPECT_TRUE(m_reader.Release());
  // After Release every query answers as if nothing had been loaded.
  EXPECT_EQ(m_reader.GetBiosVendor(), "");
  EXPECT_EQ(m_reader.CountStructures(1), 0u);
}

TEST_F(SmbiosReaderTest, TruncatedRecordedTableAnswersNotFoundBeyondTheCut) {
  ASSERT_TRUE(LoadFixture("smbios-truncated.bin"));
  EXPECT_EQ(m_reader.GetBiosVendor(), "Example Firmware Co.");
  EXPECT_EQ(m_reader.GetProductName(), "");  // its string set is cut short
  EXPECT_EQ(m_reader.GetOemString(), "");
  EXPECT_EQ(m_reader.CountStructures(1), 1u);
  EXPECT_EQ(m_reader.CountStructures(11), 0u);
}

TEST_F(SmbiosReaderTest, NoTableOrAnEmptyOneLeavesTheReaderEmpty) {
  // Load fails without the file, and queries on the unloaded reader still answer empty.
  EXPECT_FALSE(m_reader.Load());  // profile without smbios.bin
  EXPECT_EQ(m_reader.GetOemString(), "");
  EXPECT_FALSE(m_reader.HasOemMarker());
  ASSERT_TRUE(LoadTable(""));  // only the header: a loaded table of no bytes
  EXPECT_EQ(m_reader.CountStructures(0), 0u);
  EXPECT_EQ(m_reader.GetBiosVendor(), "");
}

TEST_F(SmbiosReaderTest, StringRuleAndStepsOverEmptySets) {
  // The type-0 body puts string number 1 at offset 4 and 3 at offset 5, of a set of two; the first
  // type-1 body names string 0 at offsets 4 to 7.
  std::string sTable = Structure(0, {1, 3}, {"Vendor", "v2"}) + Structure(1, {0, 0, 0, 0}) +
                       Structure(1, {0, 0}, {"a", "b", "c"}) + EndOfTable();
  ASSERT_TRUE(LoadTable(sTable));
  EXPECT_EQ(m_reader.GetBiosVendor(), "Vendor");
  EXPECT_EQ(m_reader.GetBiosVersion(), "");    // string 3 of a set of two
  EXPECT_EQ(m_reader.GetProductName(), "");    // string number 0
  EXPECT_EQ(m_reader.CountStructures(1), 2u);  // the empty set is stepped over
  // Formatted length 6: the serial number's byte at 07h lies in the string
  // set ('a' is 0x61, no such string), still inside the table.
  char* pszText = nullptr;
  EXPECT_FALSE(m_reader.ReadStructureString(1, 7, 0, &pszText, 1));
  // An offset past the end of the table is refused, not read.
  EXPECT_FALSE(m_reader.ReadStructureString(1, 4000, 0, &pszText, 0));
  // A refused read leaves the out pointer null.
  EXPECT_EQ(pszText, nullptr);
}

TEST_F(SmbiosReaderTest, DamagedTablesNeverReadPastTheEnd) {
  struct Case {
    const char* pName;
    std::string sTable;
  };
  // The first case claims length 3, below the 4-byte header; the second claims 0x20 bytes of a
  // 6-byte table; the third's strings lack the closing NULs; the fourth is a single byte.
  const std::vector<Case> cases = {
      {"length below the header", std::string("\x00\x03\x00\x00\x01\x00\x00", 7) + Structure(0, {1, 1}, {"x"})},
      {"length past the end", std::string("\x00\x20\x00\x00\x01\x01", 6)},
      {"string set without its end", std::string("\x00\x06\x00\x00\x01\x01"
                                                 "Vendor",
                                                 12)},
      {"one byte only", std::string("\x00", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    // Loading still succeeds: the damage only shows when a query walks the table.
    ASSERT_TRUE(LoadTable(c.sTable));
    EXPECT_EQ(m_reader.GetBiosVendor(), "");
    char* pszText = nullptr;
    bool bRead = m_reader.ReadStructureString(0, 4, 64, &pszText, 0);
    // Nothing of a malformed structure may come back as its string.
    EXPECT_TRUE(!bRead || !pszText || !*pszText) << pszText;
    // Any returned text belongs to the caller and is freed with delete[]; deleting null does
    // nothing.
    delete[] pszText;
  }
}

TEST_F(SmbiosReaderTest, EndOfTableStopsSearchesButNotTheKeyedLookup) {
  std::string sTable = Structure(1, {0, 0, 0, 0}) + EndOfTable() + Structure(1, {0, 0, 0, 0}) +
                       Structure(0xC0, {0x90, 0x05, 0x34, 0x12, 1}, {"keyed"});
  ASSERT_TRUE(LoadTable(sTable));
  // Counting stops at the first end-of-table, so the type-1 structure after it is not seen.
  EXPECT_EQ(m_reader.CountStructures(1), 1u);
  EXPECT_FALSE(m_reader.FindStructure(nullptr, nullptr, 0xC0, 0));
  // The query reads the word at offset 6, bytes 0x34 then 0x12 giving 0x1234, and the string
  // number at offset 8, whose value 1 names "keyed".
  SmbiosKeyedQuery query{0xC0, 6, 8, nullptr, 0};
  // The key's byte at offset 4 is compared as a signed value: 144 misses the 0x90 there, -112
  // matches it, and 5 matches the byte at offset 5.
  EXPECT_FALSE(m_reader.ReadKeyedStructure({144, 5, 4, 5}, &query));     // 0x90 reads as -112
  EXPECT_FALSE(m_reader.ReadKeyedStructure({-112, 5, -1, 5}, &query));   // negative offset
  EXPECT_FALSE(m_reader.ReadKeyedStructure({-112, 5, 4, 500}, &query));  // offset past the table
  ASSERT_TRUE(m_reader.ReadKeyedStructure({-112, 5, 4, 5}, &query));
  EXPECT_EQ(query.m_nWord, 0x1234);
  ASSERT_NE(query.m_pszText, nullptr);
  EXPECT_STREQ(query.m_pszText, "keyed");
  // The keyed text is handed to the caller, who frees it.
  delete[] query.m_pszText;
  SmbiosKeyedQuery farWord{0xC0, 250, 8, nullptr, 0};
  // A word offset of 250 lies past this structure's bytes, so the query is refused.
  EXPECT_FALSE(m_reader.ReadKeyedStructure({-112, 5, 4, 5}, &farWord));
}

TEST_F(SmbiosReaderTest, SystemIdByMarkerAndIdentity) {
  std::string sOem = OemStrings({texts::kExpectedOemIdentity}, 1);
  // The type-208 body starts at offset 4, so 0x07 lies at 06h and the word 0x1234 at 08h; a 0x07
  // there gives "ID-07".
  ASSERT_TRUE(LoadTable(sOem + Structure(208, {0, 0, 0x07, 0, 0x34, 0x12}) + EndOfTable()));
  EXPECT_EQ(m_reader.GetSystemId(), "ID-07");
  // 0xFE at 06h switches to the word at 08h, giving "ID-1234".
  ASSERT_TRUE(LoadTable(sOem + Structure(208, {0, 0, 0xFE, 0, 0x34, 0x12}) + EndOfTable()));
  EXPECT_EQ(m_reader.GetSystemId(), "ID-1234");
  ASSERT_TRUE(LoadTable(sOem + Structure(208, {0, 0, 0xFE})));
  EXPECT_EQ(m_reader.GetSystemId(), "");  // the word would lie past the end
  // Without the expected OEM identity no system id is given.
  ASSERT_TRUE(LoadTable(OemStrings({"Other Maker"}, 1) + Structure(208, {0, 0, 0x07}) + EndOfTable()));
  EXPECT_EQ(m_reader.GetSystemId(), "");
  EXPECT_FALSE(m_reader.IsExpectedOemIdentity(nullptr));
}

TEST_F(SmbiosReaderTest, TokenListsAndOemStringCounts) {
  std::vector<std::uint8_t> firstEnds(8, 0);
  // Token entries of five bytes start at offset 12; the first entry's 0xFFFF ends the list, so
  // 0x21 in the second entry is never reached.
  firstEnds.insert(firstEnds.end(), {0xFF, 0xFF, 0, 0, 0, 0x21, 0x00, 0, 0, 0});
  std::vector<std::uint8_t> holds(8, 0);
  holds.insert(holds.end(), {0x22, 0x00, 0, 0, 0});
  // The OEM structure claims three strings but holds two; none of them has the marker.
  ASSERT_TRUE(LoadTable(Structure(212, firstEnds) + Structure(212, holds) + OemStrings({"a", "b"}, 3) + EndOfTable()));
  EXPECT_FALSE(m_reader.HasToken(0x21));
  EXPECT_TRUE(m_reader.HasToken(0x22));
  std::vector<std::string> strings;
  EXPECT_TRUE(m_reader.GetOemStrings(&strings, 0));
  EXPECT_EQ(strings.size(), 2u);
  EXPECT_FALSE(m_reader.HasOemMarker());

  std::string sMany;
  for (int i = 0; i < 16; ++i) sMany += Structure(212, firstEnds);
  ASSERT_TRUE(LoadTable(sMany + Structure(212, holds) + EndOfTable()));
  EXPECT_FALSE(m_reader.HasToken(0x22));  // only the first sixteen are searched
}

TEST_F(SmbiosReaderTest, MarkerQueryLoadsAnEmptyReader) {
  WriteFile(m_folder / "smbios.bin", OemStrings({"x PMSVC y"}, 1) + EndOfTable());
  SmbiosReader reader;
  // A reader that was never loaded loads the table itself to answer the marker query.
  EXPECT_TRUE(reader.HasOemMarker());
}

// With the marker present, each query's trace shows where it starts and
// where it ends, so a trace of several queries can be read apart.
TEST_F(SmbiosReaderTest, EachQueryTracesItsStartAndItsEnd) {
  TestFolder data;
  ScopedEnv dataEnv("UPDPKG_DATA", data.Path());
  // The trace log is a process-wide instance, closed before and after so this test's trace is not
  // mixed with another test's.
  DebugTraceLog::Instance().Close();
  ASSERT_EQ(mkdir((data / "sysmgmt").c_str(), 0700), 0);
  ASSERT_TRUE(CreateDebugTraceMarker());
  WriteFile(m_folder / "smbios.bin",
            ReadFile(std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/sysmgmt/smbios-recorded.bin"));
  {
    // The inner scope ends the reader before the trace file is read.
    SmbiosReader reader;
    ASSERT_TRUE(reader.Load());
    std::vector<std::string> strings;
    reader.GetBiosVendor();
    reader.GetSystemId();
    reader.GetOemStrings(&strings, 0);
  }
  std::string sTrace = ReadFile(DebugTraceLogPath());
  DebugTraceLog::Instance().Close();
  for (const char* pName : {"Load", "ReadField", "GetSystemId", "GetOemStrings"}) {
    SCOPED_TRACE(pName);
    // Load is checked only for its done line.
    if (std::string(pName) != "Load") {
      EXPECT_NE(sTrace.find(std::string("| ") + pName + ": start\n"), std::string::npos);
    }
    EXPECT_NE(sTrace.find(std::string("| ") + pName + ": done\n"), std::string::npos) << sTrace;
  }
  // The system id's end comes after its own reads, not before.
  EXPECT_LT(sTrace.find("| GetSystemId: start"), sTrace.find("| GetSystemId: done"));
}

}  // namespace
}  // namespace test
}  // namespace sysmgmt
