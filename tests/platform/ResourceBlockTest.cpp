// The resource block reader on deflated resources: a block whose deflated
// data or whose stated sizes were changed is refused, at Open where the table
// alone shows it, else at Read. The package digest is not involved (Open
// does not check it), so each change reaches the reader's own checks.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"
#include "platform/packagefile/ResourceBlockWriter.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLe(std::string& s, std::uint64_t nPos, std::uint64_t nValue, int nBytes) {
  for (int i = 0; i < nBytes; ++i) s[nPos + i] = static_cast<char>((nValue >> (8 * i)) & 0xFF);
}

// A helper file that deflates well but not to nothing: lines of text.
std::string HelperBytes() {
  std::string s;
  for (int i = 0; s.size() < 100000; ++i) s += "helper line " + std::to_string(i * 7919 % 1000) + "\n";
  return s;
}

class ResourceBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-block-XXXXXX").string();
    ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
    m_sFolder = sTemplate;
    std::string sWhy;
    ASSERT_TRUE(platform::ReadElfImageSize("/proc/self/exe", m_nImageSize, sWhy)) << sWhy;
    // [image][block] with the deflated helper first and a stored resource
    // after it, so the helper's data is followed by more data.
    const std::string sHelper = m_sFolder + "/helper";
    std::ofstream(sHelper, std::ios::binary) << HelperBytes();
    platform::ResourceBlockWriter writer;
    ASSERT_TRUE(writer.AddFileDeflated("BIN", "#188", sHelper, sWhy)) << sWhy;
    ASSERT_TRUE(writer.AddData("#10", "CMDLINE", "<a/>", sWhy)) << sWhy;
    std::ostringstream out;
    out << ReadAll("/proc/self/exe").substr(0, m_nImageSize);
    ASSERT_TRUE(writer.Write(out, m_nImageSize, 0, sWhy)) << sWhy;
    m_sGood = out.str();
    // The helper's entry is the table's first: its fields follow its type
    // and name.
    m_nFields = m_nImageSize + platform::kResourceHeaderSize + 2 + 3 + 2 + 4;
  }
  void TearDown() override { fs::remove_all(m_sFolder); }

  std::string Write(const std::string& sBytes) const {
    const std::string sPath = m_sFolder + "/package";
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sBytes;
    return sPath;
  }

  std::string m_sFolder;
  std::uint64_t m_nImageSize = 0;
  std::string m_sGood;
  std::uint64_t m_nFields = 0;  // where the helper entry's data offset lies
};

TEST_F(ResourceBlockTest, DeflatedHelperReadsBackAsItsOwnBytes) {
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, Write(m_sGood))) << block.Error();
  const platform::ResourceEntry* pEntry = block.Find("BIN", "#188");
  ASSERT_NE(pEntry, nullptr);
  EXPECT_EQ(pEntry->storage, platform::ResourceStorage::kDeflated);
  EXPECT_EQ(pEntry->nSize, HelperBytes().size());
  EXPECT_LT(pEntry->nStoredSize, pEntry->nSize / 4);
  std::string sData;
  ASSERT_TRUE(block.Read(*pEntry, sData));
  EXPECT_EQ(sData, HelperBytes());
}

// Bytes held in memory, whose reads can be made to fail.
class MemoryBytes : public platform::ByteSource {
 public:
  explicit MemoryBytes(std::string sBytes) : m_sBytes(std::move(sBytes)) {}
  bool ReadAt(std::uint64_t nOffset, void* pBuffer, std::size_t nSize) const override {
    if (m_bFailing || nOffset > m_sBytes.size() || nSize > m_sBytes.size() - nOffset) return false;
    m_sBytes.copy(static_cast<char*>(pBuffer), nSize, static_cast<std::size_t>(nOffset));
    return true;
  }
  std::uint64_t Size() const override { return m_sBytes.size(); }
  void Fail() { m_bFailing = true; }

 private:
  std::string m_sBytes;
  bool m_bFailing = false;
};

// The block reads through the bytes it was opened on and nothing else: not
// the path again once it names another file, and no file at all when the
// bytes are in memory.
TEST_F(ResourceBlockTest, ReadsOnlyThroughTheBytesItWasOpenedOn) {
  std::string sData;
  auto pMemory = std::make_shared<MemoryBytes>(m_sGood);
  platform::ResourceBlock inMemory;
  ASSERT_TRUE(inMemory.Open(pMemory, "in memory")) << inMemory.Error();
  ASSERT_NE(inMemory.Find("#10", "CMDLINE"), nullptr);
  ASSERT_TRUE(inMemory.Read(*inMemory.Find("#10", "CMDLINE"), sData));
  EXPECT_EQ(sData, "<a/>");
  pMemory->Fail();
  EXPECT_FALSE(inMemory.Read(*inMemory.Find("#10", "CMDLINE"), sData));

  platform::ResourceBlock onDisk;
  const std::string sPath = Write(m_sGood);
  ASSERT_TRUE(platform::OpenResourceBlock(onDisk, sPath)) << onDisk.Error();
  const std::string sOther = m_sFolder + "/other";
  std::string sChanged = m_sGood;
  sChanged.replace(sChanged.rfind("<a/>"), 4, "<b/>");
  std::ofstream(sOther, std::ios::binary) << sChanged;
  fs::rename(sOther, sPath);
  ASSERT_TRUE(onDisk.Read(*onDisk.Find("#10", "CMDLINE"), sData));
  EXPECT_EQ(sData, "<a/>");

  platform::ResourceBlock missing;
  EXPECT_FALSE(platform::OpenResourceBlock(missing, m_sFolder + "/none"));
  EXPECT_TRUE(missing.IsDamaged());
  EXPECT_EQ(missing.Error(), "cannot open " + m_sFolder + "/none");
}

// The check value is the one of zip and gzip, so other tools agree with it.
TEST(ResourceCrc32, IsTheZipCrc) {
  const struct {
    std::string sData;
    std::uint32_t nCrc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(3, '\xFF'), 0xFFFFFF00u},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ResourceCrc32(c.sData.data(), c.sData.size()), c.nCrc) << c.sData;
}

// Changes the block so that Open still takes it: the deflated data then
// does not inflate to exactly the helper's stated size and CRC-32.
TEST_F(ResourceBlockTest, DeflatedDataThatDoesNotInflateToItsStatedSizeIsNotRead) {
  platform::ResourceBlock good;
  ASSERT_TRUE(platform::OpenResourceBlock(good, Write(m_sGood))) << good.Error();
  const platform::ResourceEntry entry = *good.Find("BIN", "#188");
  const std::uint64_t nStoredField = m_nFields + 8;
  const std::uint64_t nSizeField = m_nFields + 18;
  const std::uint64_t nCrcField = m_nFields + 26;
  const struct {
    const char* szName;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"a flipped byte in the middle of the data",
       [&](std::string& s) { s[entry.nOffset + entry.nStoredSize / 2] ^= 0x10; }},
      {"a flipped byte in the first block header", [&](std::string& s) { s[entry.nOffset] ^= 0x06; }},
      {"stated size one short", [&](std::string& s) { PutLe(s, nSizeField, entry.nSize - 1, 8); }},
      {"stated size one over", [&](std::string& s) { PutLe(s, nSizeField, entry.nSize + 1, 8); }},
      {"stated size zero", [&](std::string& s) { PutLe(s, nSizeField, 0, 8); }},
      {"stream cut one byte short", [&](std::string& s) { PutLe(s, nStoredField, entry.nStoredSize - 1, 8); }},
      {"data running on past the stream's end",
       [&](std::string& s) { PutLe(s, nStoredField, entry.nStoredSize + 1, 8); }},
      {"a CRC-32 one bit off", [&](std::string& s) { PutLe(s, nCrcField, entry.nCrc32 ^ 1, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    std::string sBytes = m_sGood;
    c.change(sBytes);
    platform::ResourceBlock block;
    ASSERT_TRUE(platform::OpenResourceBlock(block, Write(sBytes))) << block.Error();
    std::string sData = "left over";
    EXPECT_FALSE(block.Read(*block.Find("BIN", "#188"), sData));
    EXPECT_TRUE(sData.empty());
    // The resource after it is untouched and still reads.
    ASSERT_TRUE(block.Read(*block.Find("#10", "CMDLINE"), sData));
    EXPECT_EQ(sData, "<a/>");
  }
}

TEST_F(ResourceBlockTest, EntriesWhoseStorageFieldsAreOutOfBoundsAreRefusedAtOpen) {
  const std::uint64_t nStoredField = m_nFields + 8;
  const std::uint64_t nStorageField = m_nFields + 16;
  const std::uint64_t nSizeField = m_nFields + 18;
  // The stored resource's entry follows the helper's.
  const std::uint64_t nStoredEntryFields = m_nFields + platform::kResourceEntryFieldsSize + 2 + 3 + 2 + 7;
  const struct {
    const char* szName;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"stated size one past the bound",
       [&](std::string& s) { PutLe(s, nSizeField, platform::kMaxDeflatedResourceSize + 1, 8); }},
      {"stated size of all ones", [&](std::string& s) { PutLe(s, nSizeField, ~0ull, 8); }},
      {"unknown storage", [&](std::string& s) { PutLe(s, nStorageField, 2, 2); }},
      {"storage with a high byte", [&](std::string& s) { PutLe(s, nStorageField, 0x0101, 2); }},
      {"deflated data of no bytes", [&](std::string& s) { PutLe(s, nStoredField, 0, 8); }},
      {"a deflated helper marked stored", [&](std::string& s) { PutLe(s, nStorageField, 0, 2); }},
      {"a stored resource stating another size", [&](std::string& s) { PutLe(s, nStoredEntryFields + 18, 5, 8); }},
      {"a stored resource with a CRC-32", [&](std::string& s) { PutLe(s, nStoredEntryFields + 26, 1, 4); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    std::string sBytes = m_sGood;
    c.change(sBytes);
    platform::ResourceBlock block;
    EXPECT_FALSE(platform::OpenResourceBlock(block, Write(sBytes)));
    EXPECT_TRUE(block.IsDamaged());
    EXPECT_NE(block.Error().find("resource '"), std::string::npos) << block.Error();
    EXPECT_TRUE(block.Entries().empty());
  }
}

}  // namespace
