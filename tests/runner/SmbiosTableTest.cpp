// The SMBIOS table reader: fields of the three structures, damaged tables,
// and every failing step of the read.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Convert.h"
#include "platform/windows/Com.h"
#include "runner/CheckTexts.h"
#include "runner/SmbiosTable.h"
#include "tests/runner/ChecksTestSupport.h"

using namespace checkstest;

namespace {

// A type-0 structure with 14 zero body bytes and two strings, placed before the structure under
// test so that the readers must step over it.
const Bytes kBios = Structure(0, Bytes(14, 0), {"Vendor", "1.0"}, 0x0000);
// A type-4 structure with an empty string list.
const Bytes kNoStrings = Structure(4, Bytes(2, 0), {}, 0x0004);

// One table and the answer GetSystemId should give for it; dwId is compared only when bFound is
// true.
struct IdCase {
  const char* pName;
  Bytes table;
  bool bFound;
  std::uint32_t dwId;
};

// Makes gtest print a failing case by its name instead of its bytes.
void PrintTo(const IdCase& c, std::ostream* pOut) { *pOut << c.pName; }

class SystemIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(SystemIdTest, ReadsTheOemStructure) {
  MachineProfile profile;
  profile.WriteTable(GetParam().table);
  SmbiosTable table;
  // Preset so the case shows whether a found read wrote the value; a read that finds nothing is
  // not checked.
  std::uint32_t dwId = 0xDEAD;
  EXPECT_EQ(table.GetSystemId(dwId), GetParam().bFound);
  if (GetParam().bFound) {
    EXPECT_EQ(dwId, GetParam().dwId);
  }
}

// Truncates the table by nDrop bytes; nDrop must not exceed its size.
Bytes Cut(Bytes bytes, std::size_t nDrop) {
  bytes.resize(bytes.size() - nDrop);
  return bytes;
}

// Overwrites the byte after the structure's type byte at nAt, which is its length in the SMBIOS
// header.
Bytes WithLength(Bytes bytes, std::size_t nAt, std::uint8_t nLength) {
  bytes[nAt + 1] = nLength;
  return bytes;
}

// A marker byte 0xFE makes the reader take the following word (0x04B2 → 0x4B2), and another byte
// is returned as it stands (0x7A). In a structure of length 8 the word would lie outside it, so
// 0xFE itself is returned. With length 6 the byte read lies outside the structure, so nothing is
// found. The search goes on past an end-of-table structure. A truncated table, a length below the
// header or past the table, and a string set with no end all give not found.
INSTANTIATE_TEST_SUITE_P(
    Tables, SystemIdTest,
    ::testing::Values(IdCase{"ExtendedWord", Join({kBios, OemStructure(12, 0xFE, 0x04B2), EndOfTable()}), true, 0x4B2},
                      IdCase{"PlainByte", Join({kBios, OemStructure(12, 0x7A, 0x04B2)}), true, 0x7A},
                      IdCase{"MarkerInShortStructure", Join({OemStructure(8, 0xFE, 0)}), true, 0xFE},
                      IdCase{"AfterStringlessAndEndStructures",
                             Join({kNoStrings, EndOfTable(), OemStructure(10, 0x31)}), true, 0x31},
                      IdCase{"NoOemStructure", Join({kBios, kNoStrings, EndOfTable()}), false, 0},
                      IdCase{"ByteSixOutsideStructure", Join({OemStructure(6, 0x31)}), false, 0},
                      IdCase{"TableCutInsideOemArea", Cut(Join({kBios, OemStructure(12, 0xFE, 0x04B2)}), 5), false, 0},
                      IdCase{"TableCutInsideHeader", Join({kBios, Bytes{208, 12}}), false, 0},
                      IdCase{"LengthBelowHeader", Join({WithLength(kBios, 0, 2), OemStructure(12, 0x7A)}), false, 0},
                      IdCase{"LengthPastTable", WithLength(Join({OemStructure(12, 0x7A)}), 0, 200), false, 0},
                      IdCase{"StringSetWithoutEnd", Join({Cut(kBios, 1)}), false, 0},
                      IdCase{"OemWithoutStringSetEnd", Cut(Join({kBios, OemStructure(12, 0x7A)}), 1), false, 0},
                      IdCase{"EmptyTable", Bytes{}, false, 0}),
    [](const ::testing::TestParamInfo<IdCase>& caseInfo) { return std::string(caseInfo.param.pName); });

// nBufferSize is passed as the buffer's size and limits how much of the name is copied.
struct NameCase {
  const char* pName;
  Bytes table;
  std::size_t nBufferSize;
  bool bFound;
  std::string sExpected;
};

void PrintTo(const NameCase& c, std::ostream* pOut) { *pOut << c.pName; }

class ProductNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProductNameTest, ReadsTheNamedString) {
  MachineProfile profile;
  profile.WriteTable(GetParam().table);
  SmbiosTable table;
  char szBuffer[64];
  std::memset(szBuffer, 0, sizeof(szBuffer));
  // Pre-filled so a case can tell whether the reader wrote anything; string number 0 reports found
  // yet leaves "untouched".
  std::strcpy(szBuffer, "untouched");
  EXPECT_EQ(table.GetProductName(szBuffer, GetParam().nBufferSize), GetParam().bFound);
  if (GetParam().bFound) {
    EXPECT_EQ(std::string(szBuffer), GetParam().sExpected);
  }
}

// A structure of length 6 is too short for the name's field and is passed over in favour of the
// next one. "Maker" fits a 6-byte buffer with its terminator. With 5 bytes the reader still
// reports found but writes an empty string. A string number past the set, an empty set, only short
// structures, no type-1 structure or a cut string set all give not found.
INSTANTIATE_TEST_SUITE_P(
    Tables, ProductNameTest,
    ::testing::Values(NameCase{"SecondString", Join({kBios, SystemInformation(2, {"Maker", "Workstation 4B2"})}), 64,
                               true, "Workstation 4B2"},
                      NameCase{"FirstString", Join({SystemInformation(1, {"Maker"}), EndOfTable()}), 64, true, "Maker"},
                      NameCase{"NoStringNumber", Join({SystemInformation(0, {"Maker"})}), 64, true, "untouched"},
                      NameCase{
                          "ShortStructurePassedOver",
                          Join({SystemInformation(2, {"Old", "Short"}, 6), SystemInformation(2, {"Maker", "Long"})}),
                          64, true, "Long"},
                      NameCase{"NameFillsBufferExactly", Join({SystemInformation(1, {"Maker"})}), 6, true, "Maker"},
                      NameCase{"NameTooLong", Join({SystemInformation(1, {"Maker"})}), 5, true, ""},
                      NameCase{"NumberPastStrings", Join({SystemInformation(3, {"Maker", "Box"})}), 64, false, ""},
                      NameCase{"NumberWithEmptySet", Join({SystemInformation(1, {})}), 64, false, ""},
                      NameCase{"OnlyShortStructure", Join({SystemInformation(2, {"A", "B"}, 7)}), 64, false, ""},
                      NameCase{"NoSystemInformation", Join({kBios}), 64, false, ""},
                      NameCase{"StringSetCut", Cut(Join({SystemInformation(2, {"Maker", "Box"})}), 2), 64, false, ""}),
    [](const ::testing::TestParamInfo<NameCase>& caseInfo) { return std::string(caseInfo.param.pName); });

TEST(SmbiosChassis, KeepsTheLockBitAndNeedsTheField) {
  MachineProfile profile;
  // The chassis body holds 1 and 0x83, and the getter must return 0x83 whole, high bit included.
  profile.WriteTable(Join({kBios, Structure(3, Bytes{1, 0x83}, {"Maker"})}));
  {
    // Scoped so this reader is gone before the table file is rewritten and a second reader is
    // made.
    SmbiosTable table;
    std::uint32_t dwType = 0;
    ASSERT_TRUE(table.GetChassisType(dwType));
    EXPECT_EQ(dwType, 0x83u);
  }
  // A body of one byte gives length 5, so the structure ends before the type byte and the read
  // fails.
  profile.WriteTable(Join({Structure(3, Bytes{1}, {})}));  // length 5: no type byte
  SmbiosTable table;
  std::uint32_t dwType = 0;
  EXPECT_FALSE(table.GetChassisType(dwType));
}

TEST(SmbiosRead, WithoutTableFileEveryGetterAnswersNotFound) {
  MachineProfile profile;
  LogCapture log;
  SmbiosTable table;
  std::uint32_t dwValue = 0;
  char szName[16] = {};
  EXPECT_FALSE(table.GetSystemId(dwValue));
  EXPECT_FALSE(table.GetProductName(szName, sizeof(szName)));
  EXPECT_FALSE(table.GetChassisType(dwValue));
  // Only GetSystemId's error line is checked: the missing table is logged as a missing structure.
  EXPECT_TRUE(log.Holds(std::wstring(L"(SmbiosTable::GetSystemId) ERROR: ") + checktext::kStructureNotFoundText));
  // The failed reads leave no COM initialisation outstanding.
  EXPECT_EQ(platform::ComInitializationCount(), 0);
}

struct FailureCase {
  const char* pName;
  std::string sWmi;
  // Written to the machine profile as wmi.txt and com.txt; an empty text writes no file for that
  // step.
  std::string sCom;
  std::wstring sErrorLine;  // empty: the read fails without a level-3 line
};

void PrintTo(const FailureCase& c, std::ostream* pOut) { *pOut << c.pName; }

class SmbiosFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SmbiosFailureTest, LeavesNoDataAndReleasesCom) {
  MachineProfile profile;
  // A valid OEM table, so each failure comes only from the injected WMI or COM step.
  profile.WriteTable(Join({OemStructure(12, 0x7A)}));
  if (!GetParam().sWmi.empty()) profile.Write("wmi.txt", GetParam().sWmi);
  if (!GetParam().sCom.empty()) profile.Write("com.txt", GetParam().sCom);
  LogCapture log;
  SmbiosTable table;
  std::uint32_t dwId = 0;
  EXPECT_FALSE(table.GetSystemId(dwId));
  // Every failing step must still undo COM initialisation.
  EXPECT_EQ(platform::ComInitializationCount(), 0);
  if (!GetParam().sErrorLine.empty()) {
    EXPECT_TRUE(log.Holds(GetParam().sErrorLine)) << ToNarrow(log.Text());
  }
}

// Connect, given 0x8004100E, logs the code in lower case. Locator and Enumeration, given no code,
// log 0x80041001. Next and Get fail without an error line.
INSTANTIATE_TEST_SUITE_P(
    Steps, SmbiosFailureTest,
    ::testing::Values(
        FailureCase{"Com", "", "fail = 1\n", L"COM cannot be initialised for the SMBIOS read: WMI error 0x80010106"},
        FailureCase{"Locator", "fail = locator\n", "", L"The WMI locator cannot be created: WMI error 0x80041001"},
        FailureCase{"Connect", "fail = connect\ncode = 0x8004100E\n", "",
                    L"The WMI namespace cannot be opened: WMI error 0x8004100e"},
        FailureCase{"Proxy", "fail = proxy\ncode = 0x80041003\n", "",
                    L"The WMI proxy security cannot be set: WMI error 0x80041003"},
        FailureCase{"Enumeration", "fail = query\n", "",
                    L"The SMBIOS tables cannot be enumerated: WMI error 0x80041001"},
        FailureCase{"Next", "fail = next\n", "", L""}, FailureCase{"Get", "fail = get\n", "", L""},
        FailureCase{"WrongType", "fail = type\n", "", checktext::kSmbiosWrongTypeText}),
    [](const ::testing::TestParamInfo<FailureCase>& caseInfo) { return std::string(caseInfo.param.pName); });

TEST(SmbiosRead, FailureLimitedToAnotherNamespaceSparesTheRead) {
  MachineProfile profile;
  profile.WriteTable(Join({OemStructure(12, 0x7A)}));
  // The failure is limited to root\cimv2, and the read still succeeds, so the SMBIOS read does not
  // open that namespace.
  profile.Write("wmi.txt", "fail = connect\nnamespace = root\\cimv2\n");
  SmbiosTable table;
  std::uint32_t dwId = 0;
  EXPECT_TRUE(table.GetSystemId(dwId));
  EXPECT_EQ(dwId, 0x7Au);
}

}  // namespace
