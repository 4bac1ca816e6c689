// The program end to end on built packages: help, command list, capability
// mask, invalid command lines, the exit status, and a bare program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// The descriptions start in one column, two blanks after the longest
// option, whatever the options' widths.
const char* const kExpectedHelp =
    "HELP-7 - Help test package\n"
    "Usage: help-pkg [/option[=value] ...]\n"
    "Options (names are not case-sensitive):\n"
    "A value with blanks goes in double quotes: /option=\"a value\".\n"
    "\n"
    "Option   Description\n"
    "------   -----------\n"
    "/?       Shows this help.\n"
    "\n"
    "/h       Shows this help too.\n"
    "\n"
    "/s       Installs without asking.\n"
    "         Exit code 5 asks for a restart.\n"
    "\n"
    "/l=FILE  Writes the log to FILE.\n"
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

// A refused command line shows the help with the result code, and one line
// on standard error says which option (or text) was the trouble.
TEST_F(ConsoleRoads, RefusedCommandLineShowsHelpAndNamesTheOption) {
  struct Case {
    std::vector<std::string> args;
    int nStatus;
    std::string sReason;
  };
  const Case cases[] = {
      {{"/zz"}, 2, "unknown option: /zz"},
      {{"/s", "/Typo"}, 2, "unknown option: /typo"},
      {{"--help"}, 2, "not an option: --help"},
      {{"/s", "stray"}, 2, "not an option: stray"},
      {{"/s", "/S"}, 2, "option given twice: /s"},
      {{"/s", "/h"}, 2, "these options make no request together: /h /s"},
      {{std::string(9000, 'a')}, 2, "the command line is longer than 8191 characters"},
      {{"/x"}, 3, "this package does not support the request"},
  };
  for (const Case& c : cases) {
    RunResult result = m_sandbox.Run(HelpPackage(), c.args);
    const std::string sArgs = c.args[0].substr(0, 20) + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(result.nExitStatus, c.nStatus) << sArgs;
    EXPECT_EQ(result.sOut, kExpectedHelp) << sArgs;
    EXPECT_EQ(result.sErr, "updpkg: " + c.sReason + "; the options follow\n") << sArgs;
  }
}

// A package whose every behavior needs an option: the builder warns, and a
// run without options says that an option is needed and how to list them,
// in place of an empty list of options that make no request.
TEST_F(ConsoleRoads, RunWithoutOptionsOfAPackageThatNeedsOneSaysSo) {
  const std::string sFolder = m_sandbox.Sub("needs-option");
  std::filesystem::copy(FixturePath("help-package"), sFolder, std::filesystem::copy_options::recursive);
  std::string sModel = ReadBytes(sFolder + "/cmdline.xml");
  const std::string sInteract =
      "    <behavior name=\"interact\">\n      <option require=\"absent\">list</option>\n    </behavior>\n";
  ASSERT_NE(sModel.find(sInteract), std::string::npos);
  WriteBytes(sFolder + "/cmdline.xml", sModel.erase(sModel.find(sInteract), sInteract.size()));
  std::filesystem::create_directories(m_sandbox.Sub("out"));
  const std::string sPackage = m_sandbox.Sub("out/help-pkg");
  RunResult build = m_sandbox.Run(BinPath("updpkg-build"), {"--package", sFolder, "--out", sPackage});
  ASSERT_EQ(build.nExitStatus, 0) << build.sErr;
  EXPECT_NE(build.sErr.find("updpkg-build: warning: cmdline.xml:7: every behavior needs an option given, so a run "
                            "without options is refused with the help"),
            std::string::npos)
      << build.sErr;

  RunResult result = m_sandbox.Run(sPackage, {});
  EXPECT_EQ(result.nExitStatus, 2);
  EXPECT_EQ(result.sOut, kExpectedHelp);
  EXPECT_EQ(result.sErr, "updpkg: this package needs an option, and /? lists them; the options follow\n");
}

// The example package of docs/package-format.md, taken from the page as it
// stands: it answers every query a newcomer tries, refuses a mistyped option
// with a failure status, not 0, and installs where the page says (here moved
// into the sandbox).
TEST_F(ConsoleRoads, PackageFromTheFormatPageAnswersQueriesAndInstalls) {
  const std::string sPage = ReadBytes(SourcePath("docs/package-format.md"));
  const std::string sFolder = m_sandbox.Sub("docs-package");
  const std::string sTarget = m_sandbox.Sub("example-target");
  std::filesystem::create_directories(sFolder);
  for (const auto& file : {std::pair<const char*, const char*>{"<commandline", "cmdline.xml"},
                           {"<installer", "installer.xml"},
                           {"<package>", "pkginfo.xml"}}) {
    const std::size_t nStart = sPage.find(std::string("```xml\n") + file.first);
    ASSERT_NE(nStart, std::string::npos) << file.first;
    const std::size_t nEnd = sPage.find("```", nStart + 6);
    std::string sText = sPage.substr(nStart + 7, nEnd - nStart - 7);
    const std::string sPageTarget = "/tmp/updpkg-example";
    if (file.second == std::string("installer.xml")) {
      ASSERT_NE(sText.find(sPageTarget), std::string::npos);
      sText.replace(sText.find(sPageTarget), sPageTarget.size(), sTarget);
    }
    WriteBytes(sFolder + "/" + file.second, sText);
  }
  EXPECT_NE(sPage.find("installs into `/tmp/updpkg-example`"), std::string::npos);
  std::filesystem::copy(SamplePackageFolder() + "/payload", sFolder + "/payload");
  const std::string sPackage = m_sandbox.Sub("docs-pkg");
  RunResult build = m_sandbox.Run(BinPath("updpkg-build"), {"--package", sFolder, "--out", sPackage});
  ASSERT_EQ(build.nExitStatus, 0) << build.sErr;
  EXPECT_EQ(build.sErr, "");

  RunResult result = m_sandbox.Run(sPackage, {"/x"});
  EXPECT_EQ(result.nExitStatus, 2);
  EXPECT_EQ(result.sErr, "updpkg: unknown option: /x; the options follow\n");

  struct Query {
    const char* pOption;
    int nStatus;
    std::string sOut;  // a piece of standard output
  };
  const Query queries[] = {
      {"/?", 0, "docs-pkg /s /l=/tmp/example-update.log\n"},
      {"/h", 0, "/e=FOLDER  Unpacks the update into FOLDER"},
      {"/list", 0, "silent : install.sh /target=" + sTarget},
      {"/c", 255, "\n"},
  };
  for (const Query& query : queries) {
    result = m_sandbox.Run(sPackage, {query.pOption});
    EXPECT_EQ(result.nExitStatus, query.nStatus) << query.pOption;
    EXPECT_NE(result.sOut.find(query.sOut), std::string::npos) << query.pOption << ": " << result.sOut;
    if (query.nStatus == 0) {
      EXPECT_EQ(result.sErr, "") << query.pOption;
    }
  }

  result = m_sandbox.Run(sPackage, {"/s"});
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;
  EXPECT_EQ(result.sErr, "");
  EXPECT_TRUE(std::filesystem::exists(sTarget + "/installed.txt"));
}

TEST_F(ConsoleRoads, CommandListGoesToTheConsole) {
  RunResult result = m_sandbox.Run(SamplePackage(), {"/list"});
  EXPECT_EQ(result.nExitStatus, 0);
  EXPECT_NE(result.sOut.find("silent : install.sh /target=/opt/updpkg-sample"), std::string::npos) << result.sOut;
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
  // The mask never fits 8 bits, so the status is 255, standard error says
  // why, and the log has it all.
  EXPECT_EQ(result.nExitStatus, 255);
  EXPECT_NE(result.sErr.find("capability mask " + std::to_string(nMask) + " "), std::string::npos) << result.sErr;
  EXPECT_NE(result.sErr.find("the exit status is 255"), std::string::npos) << result.sErr;
  std::wstring sLog = DecodeUtf16(ReadBytes(m_sandbox.DefaultLog("sample-pkg")), 2);
  EXPECT_NE(sLog.find(L"Exit status: 255, result code: " + std::to_wstring(static_cast<int>(nMask))),
            std::wstring::npos);
}

// A package cut short says so, wherever the cut falls: in the payload or in
// the resource block's table (100 bytes of the block left: its header and
// the table's start). A cut into the program image itself is left out: the
// system cannot even load such a file.
TEST_F(ConsoleRoads, TruncatedPackageSaysItIsDamaged) {
  const std::uintmax_t nSize = std::filesystem::file_size(SamplePackage());
  const std::uintmax_t nImage = std::filesystem::file_size(BinPath("updpkg"));
  for (std::uintmax_t nCut : {std::uintmax_t{30}, nSize - nImage - 100}) {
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
