// The zip records the builder writes when it moves a payload: offsets past
// 4 GiB go into the zip64 extra, and the end records take zip64 form when a
// count or offset needs it. Packages that large stay in the benchmark.
#include <gtest/gtest.h>

#include "ZipLayout.h"
#include "platform/system/ExactIo.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::uint64_t Le(const std::string& s, std::size_t nPos, int nBytes) {
  std::uint64_t v = 0;
  for (int i = nBytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(s[nPos + i]);
  }
  return v;
}

TEST(ZipLayoutTest, MovedOffsetsPastFourGiBGoIntoTheZip64Extra) {
  ziplayout::DirectoryEntry entry;
  entry.nMethod = 8;
  entry.nCrc = 0x1234;
  entry.nCompressedSize = 10;
  entry.nSize = 20;
  entry.sName = "a/b.txt";
  entry.sExtra = std::string("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);  // a time stamp, kept
  for (std::uint64_t nOffset : {std::uint64_t{0xFFFFFFFE}, std::uint64_t{0xFFFFFFFF}, std::uint64_t{5} << 30}) {
    SCOPED_TRACE(nOffset);
    entry.nLocalOffset = nOffset;
    const std::string sBytes = ziplayout::WriteDirectoryEntry(entry);
    ziplayout::DirectoryEntry parsed;
    ASSERT_EQ(ziplayout::ParseDirectoryEntry(sBytes.data(), sBytes.size(), parsed), sBytes.size());
    EXPECT_EQ(parsed.nLocalOffset, nOffset);
    EXPECT_EQ(parsed.nSize, 20u);
    EXPECT_EQ(parsed.nCompressedSize, 10u);
    EXPECT_EQ(parsed.sName, "a/b.txt");
    EXPECT_EQ(parsed.sExtra, entry.sExtra);
    const bool bZip64 = nOffset >= 0xFFFFFFFF;
    EXPECT_EQ(Le(sBytes, 42, 4), bZip64 ? 0xFFFFFFFFu : nOffset);
    EXPECT_EQ(parsed.bOffsetIn64, bZip64);
    EXPECT_FALSE(parsed.bSizeIn64);
    EXPECT_GE(Le(sBytes, 6, 2), bZip64 ? 45u : 0u);
  }
}

TEST(ZipLayoutTest, EndRecordsTakeZip64FormWhenACountOrOffsetNeedsIt) {
  struct Case {
    std::uint64_t nEntries, nOffset;
    bool bSourceZip64, bZip64;
  };
  const Case cases[] = {{10, 1000, false, false},
                        {70000, 1000, false, true},
                        {10, std::uint64_t{5} << 30, false, true},
                        {10, 1000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nEntries);
    const std::string s = ziplayout::WriteEndRecords(c.nEntries, c.nOffset, 500, "note", c.bSourceZip64);
    const std::size_t nEnd = s.size() - 22 - 4;
    EXPECT_EQ(Le(s, nEnd, 4), 0x06054b50u);
    EXPECT_EQ(s.substr(s.size() - 4), "note");
    EXPECT_EQ(s.size(), (c.bZip64 ? 56u + 20u : 0u) + 22u + 4u);
    if (c.bZip64) {
      EXPECT_EQ(Le(s, 0, 4), 0x06064b50u);
      EXPECT_EQ(Le(s, 32, 8), c.nEntries);
      EXPECT_EQ(Le(s, 40, 8), 500u);
      EXPECT_EQ(Le(s, 48, 8), c.nOffset);
      EXPECT_EQ(Le(s, 56, 4), 0x07064b50u);
      EXPECT_EQ(Le(s, 64, 8), c.nOffset + 500);  // the zip64 end record follows the directory
    }
    EXPECT_EQ(Le(s, nEnd + 10, 2), c.nEntries >= 0xFFFF ? 0xFFFFu : c.nEntries);
    EXPECT_EQ(Le(s, nEnd + 16, 4), c.nOffset >= 0xFFFFFFFF ? 0xFFFFFFFFu : c.nOffset);
  }
}

// A read that meets the archive's end too soon is an error with a reason:
// no call failed, yet the message must not say "Success".
TEST(ZipLayoutTest, ReadPastTheEndFailsWithAnInputOutputError) {
  char szPath[] = "/tmp/updpkg-ziplayout-XXXXXX";
  const int nFd = mkstemp(szPath);
  ASSERT_GE(nFd, 0);
  unlink(szPath);
  ASSERT_EQ(write(nFd, "0123456789", 10), 10);
  char buffer[16];
  for (const std::uint64_t nOffset : {std::uint64_t{5}, std::uint64_t{10}, std::uint64_t{100}}) {
    SCOPED_TRACE(nOffset);
    errno = 0;
    EXPECT_FALSE(platform::exact::ReadAt(nFd, nOffset, buffer, 10));
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_TRUE(platform::exact::ReadAt(nFd, 0, buffer, 10));
  close(nFd);
}

}  // namespace
