// The program end to end on built packages: help, command list, capability
// mask, invalid command lines, the exit status, and a bare program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;

namespace {

const std::string& HelpPackage() {
  static const std::string sPath = BuildPackage(FixturePath("help-package"), PackageFolder().Sub("help-pkg"));
  return sPath;
}

class ConsoleRoads : public ::testing::Test {
 protected:
  // A desktop chassis: a client computer, whose start-up asks no platform
  // probe (the probe writes its own lines on standard error).
  void SetUp() override {
    const std::string sDesktop("\x03\x06\x00\x03\x00\x03\x00\x00\x7F\x04\x00\x04\x00\x00", 14);
    m_sandbox.WriteProfileFile("smbios.bin", sDesktop);
  }
  Sandbox m_sandbox;
};

const char* const kExpectedHelp =
    "HELP-7 - Help test package\n"
    "Usage: help-pkg [/option[=value] ...]\n"
    "Options (names are not case-sensitive):\n"
    "A value with blanks goes in double quotes: /option=\"a value\".\n"
    "\n"
    "Option\tDescription\n"
    "------\t-----------\n"
    "/?\tShows this help.\n"
    "\n"
    "/h\tShows this help too.\n"
    "\n"
    "/s\tInstalls without asking.\n"
    "\tExit code 5 asks for a restart.\n"
    "\n"
    "/l=FILE\tWrites the log to FILE.\n"
    "\n"
    "Examples:\n"
    "help-pkg /h (same as help-pkg /?)\n"
    "help-pkg /s /l=/tmp/100%.log\n";

TEST_F(ConsoleRoads, HelpTextLayout) {
  for (const char* pOption : {"/?", "/H"}) {
    RunResult result = m_sandbox.Run(HelpPackage(), {pOption});
    EXPECT_EQ(result.nExitStatus, 0) << pOption;
    EXPECT_EQ(result.sOut, kExpectedHelp) << pOption;
    EXPECT_EQ(result.sErr, "");
  }
}

TEST_F(ConsoleRoads, InvalidOrUnmatchedCommandLineShowsHelpWithItsCode) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/s", "/S"}, std::vector<std::string>{"/zz"},
        std::vector<std::string>{"/s", "stray"}, std::vector<std::string>{std::string(9000, 'a')}}) {
    RunResult result = m_sandbox.Run(HelpPackage(), args);
    EXPECT_EQ(result.nExitStatus, 2) << args[0];
    EXPECT_EQ(result.sOut, kExpectedHelp) << args[0];
  }
}

TEST_F(ConsoleRoads, CommandListGoesToTheConsole) {
  RunResult result = m_sandbox.Run(SamplePackage(), {"/list"});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_NE(result.sOut.find("silent : install.sh /target=/opt/updpkg-sample"), std::string::npos)
      << result.sOut;
}

TEST_F(ConsoleRoads, CommandListIsAppendedToTheFileGiven) {
  std::string sList = m_sandbox.Sub("Lists/Commands.txt");
  std::string sPrevious = "earlier text\n";
  std::filesystem::create_directories(m_sandbox.Sub("Lists"));
  WriteBytes(sList, sPrevious);
  for (int i = 0; i < 2; ++i) {
    RunResult result = m_sandbox.Run(SamplePackage(), {"/LIST=" + sList});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.sOut, "");
  }
  std::string sText = ReadBytes(sList);
  EXPECT_EQ(sText.rfind(sPrevious, 0), 0u);
  std::size_t nFirst = sText.find("silent : install.sh");
  ASSERT_NE(nFirst, std::string::npos);
  EXPECT_NE(sText.find("silent : install.sh", nFirst + 1), std::string::npos);
}

TEST_F(ConsoleRoads, CapabilityMaskIsWrittenAndTheStatusIsCapped) {
  RunResult result = m_sandbox.Run(SamplePackage(), {"/c"});
  ASSERT_FALSE(result.sOut.empty());
  EXPECT_EQ(result.sOut.back(), '\n');
  EXPECT_EQ(result.sOut.find('\n'), result.sOut.size() - 1);
  unsigned long nMask = std::stoul(result.sOut);
  EXPECT_EQ(nMask & 0xFFFF, 0xFFFFu);
  // The mask never fits 8 bits, so the status is 255 and the log has it all.
  EXPECT_EQ(result.nExitStatus, 255);
  std::wstring sLog = DecodeUtf16(ReadBytes(m_sandbox.DefaultLog("sample-pkg")), 2);
  EXPECT_NE(sLog.find(L"Exit status: 255, result code: " + std::to_wstring(static_cast<int>(nMask))),
            std::wstring::npos);
}

// A package cut short says so, wherever the cut falls: in the payload or in
// the resource block's table.
TEST_F(ConsoleRoads, TruncatedPackageSaysItIsDamaged) {
  const std::uintmax_t nSize = std::filesystem::file_size(SamplePackage());
  for (std::uintmax_t nCut : {std::uintmax_t{30}, nSize / 4}) {
    const std::string sCopy = m_sandbox.Sub("cut-pkg");
    std::filesystem::copy_file(SamplePackage(), sCopy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(sCopy, nSize - nCut);
    RunResult result = m_sandbox.Run(sCopy, {"/s"});
    EXPECT_EQ(result.nExitStatus, 254) << nCut;
    EXPECT_NE(result.sErr.find("the package file is damaged or truncated"), std::string::npos) << result.sErr;
    EXPECT_EQ(result.sErr.find("carries no package"), std::string::npos) << result.sErr;
  }
}

TEST_F(ConsoleRoads, BareProgramEndsWithAMessageAndAFixedStatus) {
  RunResult result = m_sandbox.Run(BinPath("updpkg"), {"/?"});
  EXPECT_EQ(result.nExitStatus, 254);
  EXPECT_NE(result.sErr.find("carries no package"), std::string::npos) << result.sErr;
  EXPECT_EQ(result.sOut, "");
  EXPECT_FALSE(std::filesystem::exists(m_sandbox.DataFolder() + "/updpkg/logs"));
}

}  // namespace
