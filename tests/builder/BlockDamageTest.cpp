// The resource block reader on package files that were cut short or
// altered: Open refuses each with a reason and never reads past the file.
#include <cstdint>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

// Writes the low nBytes bytes of nValue into s at nPos, least significant first, so the value 2
// over 4 bytes becomes 02 00 00 00. The range nPos to nPos + nBytes must already lie inside s,
// because operator[] does not grow the string.
void PutLe(std::string& s, std::uint64_t nPos, std::uint64_t nValue, int nBytes) {
  for (int i = 0; i < nBytes; ++i) s[nPos + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// One named way to spoil a good package. The name goes into SCOPED_TRACE, so a failure shows which
// damage Open accepted.
struct Damage {
  const char* szName;
  // Changes the package bytes; nBlock is where the block starts, nEntry
  // where the first entry's offset field lies.
  std::function<void(std::string& sFile, std::uint64_t nBlock, std::uint64_t nEntry)> apply;
};

TEST(BlockDamageTest, DamagedPackagesAreRefused) {
  TempFolder temp;
  std::string sPackage = temp / "good.pkg";
  RunResult build = RunProgram({BinPath("updpkg-build"), "--package", FixturePath("package"), "--out", sPackage,
                                "--unzip", FixturePath("unzip-standin"), "--resources", FixturePath("resources")},
                               temp.Path());
  // Every offset below is read from this package, so the test stops here if the build failed and
  // there is nothing to measure.
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  platform::ResourceBlock good;
  // The good package must open first. A refusal in the loop then comes from the damage alone.
  ASSERT_TRUE(platform::OpenResourceBlock(good, sPackage)) << good.Error();
  const std::string sGood = ReadFileBytes(sPackage);
  // The image size is where the block begins in the file, and every damage offset is counted from
  // it.
  const std::uint64_t nBlock = good.ImageSize();
  const platform::ResourceEntry& first = good.Entries().front();
  // The sum assumes the first entry opens with a two-byte length and the type bytes, then a
  // two-byte length and the name bytes, then the offset field. For a type of 4 bytes and a name of
  // 1 byte, nEntry = nBlock + kResourceHeaderSize + 9.
  const std::uint64_t nEntry = nBlock + platform::kResourceHeaderSize + 2 + first.sType.size() + 2 + first.sName.size();
  const std::uint64_t nBlockSize = good.BlockSize();

  // Each damage changes one thing: a cut length or a single field, named by its label. The lambdas
  // that capture good and nBlockSize by reference run only inside the loop below, while both still
  // exist.
  const std::vector<Damage> damages = {
      {"cut inside the header", [](std::string& s, std::uint64_t b, std::uint64_t) { s.resize(b + 30); }},
      {"cut inside the table", [](std::string& s, std::uint64_t, std::uint64_t e) { s.resize(e + 4); }},
      {"cut inside the data", [&](std::string& s, std::uint64_t b, std::uint64_t) { s.resize(b + nBlockSize - 5); }},
      {"cut inside the payload", [](std::string& s, std::uint64_t, std::uint64_t) { s.resize(s.size() - 10); }},
      {"no block at all", [](std::string& s, std::uint64_t b, std::uint64_t) { s.resize(b); }},
      {"flipped magic", [](std::string& s, std::uint64_t b, std::uint64_t) { s[b] ^= 0x20; }},
      {"older format", [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 8, 2, 4); }},
      // One digest over block and payload: an older runner's package.
      {"format 3", [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 8, 3, 4); }},
      {"unknown format", [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 8, 5, 4); }},
      {"too many entries", [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 12, 0xFFFFFFFF, 4); }},
      {"one entry more than the table holds",
       [&](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 12, good.Entries().size() + 1, 4); }},
      {"table larger than the block",
       [&](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 16, nBlockSize, 8); }},
      {"table size overflowing",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 16, ~0ull - 8, 8); }},
      {"block past the end of the file",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 24, s.size(), 8); }},
      {"payload offset past the end",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 32, s.size() + 1, 8); }},
      {"payload offset inside the block",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 32, b + 10, 8); }},
      {"payload size past the end",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 40, s.size(), 8); }},
      {"payload size overflowing", [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + 40, ~0ull, 8); }},
      {"entry offset past the block",
       [&](std::string& s, std::uint64_t, std::uint64_t e) { PutLe(s, e, nBlockSize, 8); }},
      {"entry offset inside the header", [](std::string& s, std::uint64_t, std::uint64_t e) { PutLe(s, e, 4, 8); }},
      {"entry size past the block",
       [&](std::string& s, std::uint64_t, std::uint64_t e) { PutLe(s, e + 8, nBlockSize, 8); }},
      {"entry size overflowing", [](std::string& s, std::uint64_t, std::uint64_t e) { PutLe(s, e + 8, ~0ull, 8); }},
      {"entry type length past the table",
       [](std::string& s, std::uint64_t b, std::uint64_t) { PutLe(s, b + platform::kResourceHeaderSize, 0xFFFF, 2); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.szName);
    // Each pass starts again from the good bytes, so the damages never add up and each case tests
    // exactly one fault.
    std::string sBytes = sGood;
    damage.apply(sBytes, nBlock, nEntry);
    // The same file is written over on every pass, and no other test reads it.
    std::string sDamaged = temp / "damaged.pkg";
    WriteFileBytes(sDamaged, sBytes);
    platform::ResourceBlock block;
    // A refusal has to carry a reason, and it must leave no entries behind. Otherwise the caller
    // could use a table Open read only partly.
    EXPECT_FALSE(platform::OpenResourceBlock(block, sDamaged));
    EXPECT_FALSE(block.Error().empty());
    EXPECT_TRUE(block.Entries().empty());
  }
}

}  // namespace
