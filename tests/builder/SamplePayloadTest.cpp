// The sample payload: carried in a package, unpacked by a zip tool, its
// installer run as the runner would run it.
#include <filesystem>

#include <gtest/gtest.h>

#include "BuilderTestSupport.h"

namespace fs = std::filesystem;
using namespace buildertest;

namespace {

// Builds a package from the fixture's description files plus the sample payload and helper
// folders, unpacks it with the system unzip, and runs the unpacked install.sh with /target= and
// /log= arguments, the way a runner would. The other tests run the sample scripts straight from
// the source tree. They check the installer's usage errors, and that the helper tools only report
// what they would do. SamplePath turns a name under resources/sample into an absolute path built
// on UPDPKG_SOURCE_DIR.
std::string SamplePath(const std::string& sName) {
  return std::string(UPDPKG_SOURCE_DIR) + "/resources/sample/" + sName;
}

TEST(SamplePayloadTest, InstallerFromAPackageWritesItsResultAndLog) {
  TempFolder temp;
  // The fixture's descriptions with the sample's payload and helpers.
  std::string sPackage = temp / "package";
  fs::create_directory(sPackage);
  for (const char* szName : {"cmdline.xml", "installer.xml", "pkginfo.xml"}) {
    fs::copy_file(FixturePath(std::string("package/") + szName), sPackage + "/" + szName);
  }
  // Payload and helpers come from the sample rather than the fixture, so the package carries the
  // real install.sh and helper scripts.
  fs::copy(SamplePath("payload"), sPackage + "/payload", fs::copy_options::recursive);
  fs::copy(SamplePath("helpers"), sPackage + "/helpers", fs::copy_options::recursive);
  std::string sOut = temp / "sample.pkg";
  RunResult build = RunProgram(
      {BinPath("updpkg-build"), "--package", sPackage, "--out", sOut, "--unzip", FixturePath("unzip-standin")},
      temp.Path());
  ASSERT_EQ(build.nExitCode, 0) << build.sErr;
  std::string sWork = temp / "work";
  // A successful unzip shows the built package is a zip archive a stock tool can open, and
  // install.sh is expected at the top of the extracted tree.
  ASSERT_EQ(RunProgram({"unzip", "-q", sOut, "-d", sWork}, temp.Path()).nExitCode, 0);

  // The space in the target name checks that the installer keeps such a path whole, and the logs
  // folder is not created beforehand, so the installer run must make it.
  std::string sTarget = temp / "target folder";
  std::string sLog = temp / "logs/install.log";
  RunResult install = RunProgram({sWork + "/install.sh", "/target=" + sTarget, "/log=" + sLog}, temp.Path());
  ASSERT_EQ(install.nExitCode, 0) << install.sErr;
  std::string sResult = ReadFileBytes(sTarget + "/installed.txt");
  EXPECT_NE(sResult.find("updpkg sample package"), std::string::npos) << sResult;
  std::string sLogText = ReadFileBytes(sLog);
  EXPECT_NE(sLogText.find("installing into " + sTarget), std::string::npos) << sLogText;
  EXPECT_NE(sLogText.find("finished"), std::string::npos) << sLogText;
}

TEST(SamplePayloadTest, InstallerRefusesMissingArguments) {
  TempFolder temp;
  // Each case leaves out at least one of the two required arguments: neither given, only /target=,
  // or only /log=.
  const std::vector<std::vector<std::string>> cases = {{}, {"/target=" + (temp / "t")}, {"/log=" + (temp / "l")}};
  for (const auto& args : cases) {
    std::vector<std::string> command = {SamplePath("payload/install.sh")};
    command.insert(command.end(), args.begin(), args.end());
    RunResult result = RunProgram(command, temp.Path());
    EXPECT_EQ(result.nExitCode, 2);
    EXPECT_NE(result.sErr.find("usage"), std::string::npos);
  }
  // The refused call that did get /target= must not have created the target folder.
  EXPECT_FALSE(fs::exists(temp / "t"));
}

TEST(SamplePayloadTest, HelperToolsOnlyTellWhatTheyWouldDo) {
  TempFolder temp;
  for (const char* szTool : {"appx-install", "appx-rollback"}) {
    RunResult result = RunProgram({SamplePath(std::string("helpers/") + szTool), "a.appx"}, temp.Path());
    EXPECT_EQ(result.nExitCode, 0);
    // Each helper must echo its own name followed by ': would' and the file it was given, and
    // still exit 0.
    EXPECT_NE(result.sOut.find(std::string(szTool) + ": would"), std::string::npos) << result.sOut;
    EXPECT_NE(result.sOut.find("a.appx"), std::string::npos);
  }
}

}  // namespace
