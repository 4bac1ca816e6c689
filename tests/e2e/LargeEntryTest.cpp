// A package whose payload holds a large file, which the builder deflates in
// pieces listed in a table of its headers: /e= extracts it whole, and the
// table, like every payload byte, is under the payload digest: a table
// damaged after the build is not believed (the file is still inflated
// right, in one piece), and the run fails the digest and takes the
// extraction back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

std::string LargeText() {
  std::string s;
  for (std::uint64_t i = 0; s.size() < (20u << 20) + 777; ++i) s += "line " + std::to_string(i * 7919 % 100003) + "\n";
  s.resize((20u << 20) + 777);
  return s;
}

TEST(LargeEntry, AFileInPiecesIsExtractedWholeAndItsTableIsUnderThePayloadDigest) {
  Sandbox sandbox;
  const std::string sFolder = sandbox.Sub("large");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  const std::string sData = LargeText();
  WriteBytes(sFolder + "/payload/large.bin", sData);
  const std::string sPackage = BuildPackage(sFolder, sandbox.Sub("large-pkg"));
  std::string sBytes = ReadBytes(sPackage);
  // The table's id, its length (5 + 4 for each of 21 pieces) and version,
  // among the extra fields after the entry's name in its local header.
  const std::string sTable = std::string("\x70\x69\x59\x00\x01", 5);
  const std::size_t nName = sBytes.find("large.bin");
  const std::size_t nTable = sBytes.find(sTable, nName);
  ASSERT_LT(nTable - nName, 64u);

  const std::string sTarget = sandbox.Sub("unpacked");
  RunResult result = sandbox.Run(sPackage, {"/e=" + sTarget});
  ASSERT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_TRUE(ReadBytes(sTarget + "/large.bin") == sData);

  // The first piece's compressed size, one more.
  sBytes[nTable + sTable.size() + 4] = static_cast<char>(sBytes[nTable + sTable.size() + 4] + 1);
  const std::string sChanged = sandbox.Sub("changed-pkg");
  WriteBytes(sChanged, sBytes);
  fs::permissions(sChanged, fs::perms::owner_all);
  fs::remove_all(sTarget);
  result = sandbox.Run(sChanged, {"/e=" + sTarget});
  EXPECT_NE(result.nExitStatus, 0);
  EXPECT_NE(result.sErr.find("the update failed: the package file is damaged or truncated"), std::string::npos)
      << result.sErr;
  EXPECT_FALSE(fs::exists(sTarget + "/large.bin"));
  // The tool itself extracted the file: only the digest failed.
  const std::wstring sLog = DecodeUtf16(ReadBytes(sandbox.DefaultLog("changed-pkg")), 2);
  EXPECT_NE(sLog.find(L"Payload check failed"), std::wstring::npos);
  EXPECT_NE(sLog.find(L"Unzip exit code: 0"), std::wstring::npos);
}

}  // namespace
