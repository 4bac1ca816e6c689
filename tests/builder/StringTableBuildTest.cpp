// The builder packs the program's string table and refuses a source the
// program could not read.
#include <filesystem>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/PackageFile.h"
#include "platform/windows/StringTable.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

// Runs updpkg-build on the fixture package with a chosen resources folder, then checks the string
// table the build packs and how a faulty source is refused. Args builds the shared command line,
// so the two runs differ only in the resources folder. The good run's output is opened as a
// resource block, and entry "#6"/"#1" is read and unpacked. Three ids in it must have text.
std::vector<std::string> Args(const std::string& sResources, const std::string& sOut) {
  return {BinPath("updpkg-build"),
          "--package",
          FixturePath("package"),
          "--out",
          sOut,
          "--unzip",
          FixturePath("unzip-standin"),
          "--resources",
          sResources};
}

TEST(StringTableBuildTest, ProjectStringsArePackedAndABadSourceIsRefused) {
  TempFolder temp;
  const std::string sOut = temp / "out.pkg";
  RunResult good = RunProgram(Args(UPDPKG_SOURCE_DIR "/resources", sOut), temp.Path());
  ASSERT_EQ(good.nExitCode, 0) << good.sErr;
  platform::ResourceBlock block;
  ASSERT_TRUE(platform::OpenResourceBlock(block, sOut)) << block.Error();
  const platform::ResourceEntry* pEntry = block.Find("#6", "#1");
  ASSERT_NE(pEntry, nullptr);
  std::string sPacked;
  ASSERT_TRUE(block.Read(*pEntry, sPacked));
  platform::StringTableEntries entries;
  ASSERT_TRUE(platform::UnpackStringTable(sPacked, entries));
  for (std::uint32_t nId : {170u, 171u, 189u}) EXPECT_FALSE(entries[nId].empty()) << nId;

  const std::string sResources = temp / "resources";
  fs::create_directory(sResources);
  // Id 1 appears twice, so the second line is the one the error must name.
  WriteFileBytes(sResources + "/strings.txt", "1 = fine\n1 = twice\n");
  // Removing the first build's output lets the final check prove the failed build wrote nothing.
  fs::remove(sOut);
  RunResult bad = RunProgram(Args(sResources, sOut), temp.Path());
  EXPECT_EQ(bad.nExitCode, 1);
  EXPECT_NE(bad.sErr.find("bad string table"), std::string::npos) << bad.sErr;
  EXPECT_NE(bad.sErr.find("line 2"), std::string::npos) << bad.sErr;
  EXPECT_FALSE(fs::exists(sOut));
}

}  // namespace
