/*
 * Checks that GetFileVersionString takes the FileVersion value from a resource record in a package
 * file, and that IsPreVistaWindows reads the machine profile. Each package is built in memory as a
 * minimal ELF image followed by a resource block whose single resource holds "Key=value" lines,
 * then written into a TempFolder. Every failing case must return false and leave the caller's
 * buffer as it was.
 */
#include "common/FileVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>

#include "TempFolder.h"
#include "platform/packagefile/ResourceBlock.h"
#include "common/OsVersion.h"

namespace {

// Appends the low nBytes bytes of nValue, least significant first: PutLe(s, 0x0102, 2) adds 0x02
// then 0x01. Higher bytes are dropped, so each value must fit its field's width.
void PutLe(std::string& s, std::uint64_t nValue, int nBytes) {
  for (int i = 0; i < nBytes; ++i) s += static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// The smallest ELF image the block reader accepts: a 32-bit header with no
// tables, 52 bytes long.
std::string TinyElfImage() {
  // The literal is split so the hex escape ends after 7f; written as one string, the E would be
  // read as another hex digit.
  std::string s(
      "\x7f"
      "ELF\x01\x01\x01",
      7);
  s.resize(52, '\0');
  s[40] = 52;  // header size
  return s;
}

// A resource block with one resource, laid out as docs/package-format.md says.
std::string ResourceBlockWith(const std::string& sType, const std::string& sName, const std::string& sData) {
  std::string sTable;
  PutLe(sTable, sType.size(), 2);
  sTable += sType;
  PutLe(sTable, sName.size(), 2);
  sTable += sName;
  // data right after the table, stored as it is
  PutLe(sTable, platform::kResourceHeaderSize + sTable.size() + platform::kResourceEntryFieldsSize, 8);
  PutLe(sTable, sData.size(), 8);
  PutLe(sTable, static_cast<std::uint16_t>(platform::ResourceStorage::kStored), 2);
  PutLe(sTable, sData.size(), 8);
  PutLe(sTable, 0, 4);  // no CRC-32: the package digest guards stored bytes
  std::string sBlock(platform::kResourceBlockMagic, sizeof(platform::kResourceBlockMagic));
  PutLe(sBlock, platform::kResourceBlockFormat, 4);
  PutLe(sBlock, 1, 4);
  PutLe(sBlock, sTable.size(), 8);
  // kResourceHeaderSize must cover everything put into sBlock, digests included, for the offset
  // stored in the table to land on sData.
  PutLe(sBlock, platform::kResourceHeaderSize + sTable.size() + sData.size(), 8);
  PutLe(sBlock, 0, 8);
  PutLe(sBlock, 0, 8);
  sBlock.append(2 * platform::kPackageDigestSize, '\0');
  return sBlock + sTable + sData;
}

// ProductVersion comes first, so getting the FileVersion value shows that the key, not the line's
// position, picks it; the CRLF line end is not part of the result.
TEST(FileVersion, ReadsTheFourNumbersOfTheRecord) {
  TempFolder temp;
  WriteFileBytes(temp.Sub("pkg"), TinyElfImage() + ResourceBlockWith("#16", "#1",
                                                                     "ProductVersion=2.0.0.0\r\n"
                                                                     "FileVersion=10.0.19041.1\r\n"));
  wchar_t szVersion[260] = L"";
  ASSERT_TRUE(GetFileVersionString(temp.WSub("pkg").c_str(), szVersion));
  EXPECT_STREQ(szVersion, L"10.0.19041.1");
}

// One file per way to fail: not ELF, ELF without a block, a resource of another type, a
// non-numeric part, a part of 70000, a record cut five bytes short, and no file at all.
TEST(FileVersion, FilesWithoutARecordFailAndLeaveTheBufferAlone) {
  TempFolder temp;
  WriteFileBytes(temp.Sub("plain"), "just text");
  WriteFileBytes(temp.Sub("bare"), TinyElfImage());
  WriteFileBytes(temp.Sub("other"), TinyElfImage() + ResourceBlockWith("#10", "CMDLINE", "<x/>"));
  WriteFileBytes(temp.Sub("bad"), TinyElfImage() + ResourceBlockWith("#16", "#1", "FileVersion=1.2.x.4\n"));
  WriteFileBytes(temp.Sub("big"), TinyElfImage() + ResourceBlockWith("#16", "#1", "FileVersion=1.70000.0.0\n"));
  std::string sCut = TinyElfImage() + ResourceBlockWith("#16", "#1", "FileVersion=1.0.0.0\n");
  WriteFileBytes(temp.Sub("cut"), sCut.substr(0, sCut.size() - 5));
  for (const char* pName : {"plain", "bare", "other", "bad", "big", "cut", "missing"}) {
    wchar_t szVersion[260] = L"untouched";
    EXPECT_FALSE(GetFileVersionString(temp.WSub(pName).c_str(), szVersion)) << pName;
    EXPECT_STREQ(szVersion, L"untouched") << pName;
  }
}

TEST(FileVersion, TheBareRunningProgramAnswersWithItsBuiltInRecord) {
  wchar_t szVersion[260] = L"";
  ASSERT_TRUE(GetFileVersionString(L"/proc/self/exe", szVersion));
  EXPECT_STREQ(szVersion, L"1.0.0.0");
}

// With UPDPKG_MACHINE unset, or set to a folder without os.txt, the answer is false; with a
// "Version = " line, only the 5.x versions count as pre-Vista, and an unparsable version gives
// false.
TEST(OsVersion, PreVistaFromTheProfileAndFalseWithoutAVersion) {
  TempFolder temp;
  unsetenv("UPDPKG_MACHINE");
  EXPECT_FALSE(IsPreVistaWindows());
  setenv("UPDPKG_MACHINE", temp.Path().c_str(), 1);
  EXPECT_FALSE(IsPreVistaWindows());
  const struct {
    const char* pVersion;
    bool bPreVista;
  } cases[] = {{"5.1.2600", true},  {"5.2.3790", true},    {"6.0.6002", false},
               {"6.1.7601", false}, {"10.0.19045", false}, {"garbage", false}};
  for (const auto& c : cases) {
    WriteFileBytes(temp.Sub("os.txt"), std::string("Version = ") + c.pVersion + "\n");
    EXPECT_EQ(IsPreVistaWindows(), c.bPreVista) << c.pVersion;
  }
  unsetenv("UPDPKG_MACHINE");
}

}  // namespace
