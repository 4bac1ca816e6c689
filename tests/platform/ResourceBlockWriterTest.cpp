// The resource block writer against the reader: what one writes the other
// reads back, and the writer's own refusals.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Each test gets its own temporary folder and the running test binary's ELF image, cut to the size
// its headers state. Packages are then laid out as [image][block][payload].
class ResourceBlockWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-writer-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of the writable buffer in place, so sTemplate then holds the
    // created folder's path.
    ASSERT_NE(mkdtemp(&sTemplate[0]), nullptr);
    m_sFolder = sTemplate;
    std::string sWhy;
    ASSERT_TRUE(platform::ReadElfImageSize("/proc/self/exe", m_nImageSize, sWhy)) << sWhy;
    // Anything the binary carries past its stated image size is dropped, so the block always
    // starts right at m_nImageSize.
    m_sImage = ReadAll("/proc/self/exe").substr(0, m_nImageSize);
  }
  void TearDown() override { fs::remove_all(m_sFolder); }

  // Writes [image][block][payload] and returns the file's path.
  std::string WritePackage(const platform::ResourceBlockWriter& writer, const std::string& sPayload) {
    std::string sPath = m_sFolder + "/package";
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out.write(m_sImage.data(), static_cast<std::streamsize>(m_sImage.size()));
    std::string sWhy;
    // The block is told the image size and the payload length so it can record where the payload
    // that follows it lies. EXPECT is used rather than ASSERT because gtest's ASSERT only works in
    // functions returning void.
    EXPECT_TRUE(writer.Write(out, m_nImageSize, sPayload.size(), sWhy)) << sWhy;
    out << sPayload;
    return sPath;
  }

  std::string m_sFolder;
  std::uint64_t m_nImageSize = 0;
  std::string m_sImage;
};

// Byte i of the helper file is i * 7 cut to a char, so i = 37 gives 259, stored as 0x03. The file
// goes through AddFile, the plain variant, next to a small and an empty data entry.
TEST_F(ResourceBlockWriterTest, ReaderReadsBackWhatWasWritten) {
  std::string sFile = m_sFolder + "/helper.bin";
  std::string sFileBytes(200000, '\0');
  for (std::size_t i = 0; i < sFileBytes.size(); ++i) sFileBytes[i] = static_cast<char>(i * 7);
  std::ofstream(sFile, std::ios::binary) << sFileBytes;
  platform::ResourceBlockWriter writer;
  std::string sWhy;
  ASSERT_TRUE(writer.AddData("#10", "CMDLINE", "<a/>", sWhy));
  ASSERT_TRUE(writer.AddFile("BIN", "#188", sFile, sWhy)) << sWhy;
  ASSERT_TRUE(writer.AddData("#23", "empty", "", sWhy));
  std::string sPath = WritePackage(writer, "PAYLOAD");

  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sPath)) << block.Error();
  EXPECT_EQ(block.BlockSize(), writer.BlockSize());
  // The payload starts right after the block, and "PAYLOAD" is 7 bytes.
  EXPECT_EQ(block.PayloadOffset(), m_nImageSize + writer.BlockSize());
  EXPECT_EQ(block.PayloadSize(), 7u);
  // Pairs of type and name, in the same order as the expected contents below.
  const std::pair<const char*, const char*> names[] = {{"#10", "CMDLINE"}, {"BIN", "#188"}, {"#23", "empty"}};
  const std::string expected[] = {"<a/>", sFileBytes, ""};
  for (int i = 0; i < 3; ++i) {
    const platform::ResourceEntry* pEntry = block.Find(names[i].first, names[i].second);
    ASSERT_NE(pEntry, nullptr) << names[i].second;
    std::string sData;
    ASSERT_TRUE(block.Read(*pEntry, sData));
    EXPECT_EQ(sData, expected[i]) << names[i].second;
  }
}

// A file is deflated only when that makes it smaller; either way the reader
// gives back the file's own bytes.
TEST_F(ResourceBlockWriterTest, FilesAreDeflatedOnlyWhenThatMakesThemSmaller) {
  std::string sNoise(70000, '\0');
  // A fixed seed and the 13/17/5 xorshift steps give the same hard-to-compress bytes on every run.
  std::uint32_t nState = 2463534242u;
  for (char& c : sNoise) {
    nState ^= nState << 13, nState ^= nState >> 17, nState ^= nState << 5;
    c = static_cast<char>(nState);
  }
  const struct {
    const char* szName;
    std::string sBytes;
    platform::ResourceStorage storage;
  } cases[] = {
      {"#187", std::string(300000, 'z'), platform::ResourceStorage::kDeflated},
      {"#188", "ELF" + std::string(5000, '\0') + sNoise.substr(0, 1000), platform::ResourceStorage::kDeflated},
      {"#190", sNoise, platform::ResourceStorage::kStored},
      {"#191", "", platform::ResourceStorage::kStored},
      {"#192", "x", platform::ResourceStorage::kStored},
  };
  platform::ResourceBlockWriter writer;
  std::string sWhy;
  for (const auto& c : cases) {
    const std::string sFile = m_sFolder + "/" + c.szName;
    std::ofstream(sFile, std::ios::binary) << c.sBytes;
    ASSERT_TRUE(writer.AddFileDeflated("BIN", c.szName, sFile, sWhy)) << sWhy;
  }
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, WritePackage(writer, "PAYLOAD"))) << block.Error();
  EXPECT_EQ(block.PayloadOffset(), m_nImageSize + writer.BlockSize());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    const platform::ResourceEntry* pEntry = block.Find("BIN", c.szName);
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->storage, c.storage);
    EXPECT_EQ(pEntry->nSize, c.sBytes.size());
    // Only deflated entries are checked for shrinking; every entry must still read back its
    // original bytes.
    if (c.storage == platform::ResourceStorage::kDeflated) {
      EXPECT_LT(pEntry->nStoredSize, c.sBytes.size());
    }
    std::string sData;
    ASSERT_TRUE(block.Read(*pEntry, sData));
    EXPECT_EQ(sData, c.sBytes);
  }
}

// With an empty payload the block records offset 0 rather than the image size plus the block size.
TEST_F(ResourceBlockWriterTest, NoPayloadIsRecordedAsOffsetZero) {
  platform::ResourceBlockWriter writer;
  std::string sWhy;
  ASSERT_TRUE(writer.AddData("#16", "#1", "FileVersion=1.0.0.0\n", sWhy));
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, WritePackage(writer, ""))) << block.Error();
  EXPECT_EQ(block.PayloadOffset(), 0u);
  EXPECT_EQ(block.PayloadSize(), 0u);
}

// Refused here: a type and name pair already added, an empty type, a 65536-byte name, a path that
// does not exist, and a folder given as a file. The last call fails either because the file is
// missing or because the pair is a duplicate.
TEST_F(ResourceBlockWriterTest, RefusesWhatTheReaderCouldNotFindOrRead) {
  platform::ResourceBlockWriter writer;
  std::string sWhy;
  ASSERT_TRUE(writer.AddData("#10", "INSTALL", "x", sWhy));
  EXPECT_FALSE(writer.AddData("#10", "INSTALL", "y", sWhy));
  EXPECT_FALSE(writer.AddData("", "name", "y", sWhy));
  EXPECT_FALSE(writer.AddData("#10", std::string(0x10000, 'n'), "y", sWhy));
  EXPECT_FALSE(writer.AddFile("BIN", "#187", m_sFolder + "/absent", sWhy));
  EXPECT_FALSE(writer.AddFile("BIN", "#187", m_sFolder, sWhy));
  EXPECT_FALSE(writer.AddFileDeflated("BIN", "#187", m_sFolder + "/absent", sWhy));
  EXPECT_FALSE(writer.AddFileDeflated("BIN", "#188", m_sFolder, sWhy));
  EXPECT_FALSE(writer.AddFileDeflated("#10", "INSTALL", m_sFolder + "/absent", sWhy));
}

// The file grows between AddFile and Write, so Write fails with a message mentioning "changed".
// The output goes to a string stream, so no package file is written.
TEST_F(ResourceBlockWriterTest, FileThatChangedSizeFailsTheWrite) {
  std::string sFile = m_sFolder + "/grows";
  std::ofstream(sFile) << "short";
  platform::ResourceBlockWriter writer;
  std::string sWhy;
  ASSERT_TRUE(writer.AddFile("BIN", "#190", sFile, sWhy));
  std::ofstream(sFile, std::ios::app) << " and longer";
  std::ostringstream out;
  // No payload is given, so the payload size passed is 0.
  EXPECT_FALSE(writer.Write(out, m_nImageSize, 0, sWhy));
  EXPECT_NE(sWhy.find("changed"), std::string::npos);
}

}  // namespace
