// The line a failed run leaves on standard error, whole: it names what
// failed (the installer's own exit code, its time-out, why it could not
// start, or the step before it and that step's error), never an error an
// earlier, optional step logged, then the result and the log's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// The sample package with an installer that exits as the environment says,
// after a pause when asked, installing nowhere.
const char* const kInstaller = R"SH(#!/bin/sh
[ -n "$FAILURE_LINES_SLEEP" ] && sleep "$FAILURE_LINES_SLEEP"
exit "${FAILURE_LINES_CODE:-0}"
)SH";

std::string MakePackage(const Sandbox& sandbox, const std::string& sName, const std::string& sExe,
                        const std::string& sTimeout = "600") {
  const std::string sFolder = sandbox.Sub(sName + "-folder");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  WriteBytes(sFolder + "/payload/install.sh", kInstaller);
  fs::permissions(sFolder + "/payload/install.sh", fs::perms::owner_all);
  // Another installer is in the payload, as the builder demands, but names
  // an interpreter no system has, so it cannot start.
  if (sExe != "install.sh") {
    WriteBytes(sFolder + "/payload/" + sExe, "#!/nonexistent/interpreter\n");
    fs::permissions(sFolder + "/payload/" + sExe, fs::perms::owner_all);
  }
  std::string sModel = ReadBytes(sFolder + "/installer.xml");
  for (const auto& swap : {std::pair<std::string, std::string>{"timeout=\"600\"", "timeout=\"" + sTimeout + "\""},
                           {"<exe>install.sh", "<exe>" + sExe}}) {
    const std::size_t n = sModel.find(swap.first);
    if (n != std::string::npos) sModel.replace(n, swap.first.size(), swap.second);
  }
  WriteBytes(sFolder + "/installer.xml", sModel);
  return BuildPackage(sFolder, sandbox.Sub(sName));
}

class FailureLines : public ::testing::Test {
 protected:
  // A desktop chassis: no platform probe, whose lines would join standard
  // error; no system id, so the optional check logs an error of its own.
  void SetUp() override {
    m_sandbox.WriteProfileFile("smbios.bin",
                               std::string("\x03\x06\x00\x03\x00\x03\x00\x00\x7F\x04\x00\x04\x00\x00", 14));
    m_sPackage = MakePackage(m_sandbox, "pkg", "install.sh");
  }
  std::string Tail(const std::string& sResult = "FAILURE (code 1)") const {
    return "; result " + sResult + "; the log is " + m_sandbox.DefaultLog("pkg") + "\n";
  }
  Sandbox m_sandbox;
  std::string m_sPackage;
};

TEST_F(FailureLines, TheInstallerIsBlamedForWhatItDid) {
  // Only the time-out case has one that a busy machine could reach.
  const std::string sShort = MakePackage(m_sandbox, "pkg-short", "install.sh", "1");
  struct Case {
    const std::string& sPackage;
    const char* pCode;
    const char* pSleep;
    std::string sWhat;
  };
  const Case cases[] = {
      {m_sPackage, "3", "", "the installer exited with code 3"},
      // No result key maps 7: the package's default result stands.
      {m_sPackage, "7", "", "the installer exited with code 7"},
      {sShort, "0", "3", "the installer was still running after its time-out of 1 s"},
  };
  for (const Case& c : cases) {
    m_sandbox.SetVariable("FAILURE_LINES_CODE", c.pCode);
    m_sandbox.SetVariable("FAILURE_LINES_SLEEP", c.pSleep);
    const RunResult result = m_sandbox.Run(c.sPackage, {"/s"});
    EXPECT_EQ(result.nExitStatus, 1) << c.sWhat;
    const std::string sLog = m_sandbox.DefaultLog(fs::path(c.sPackage).filename());
    EXPECT_EQ(result.sErr, "updpkg: the update failed: " + c.sWhat + "; result FAILURE (code 1); the log is " + sLog +
                               "\n")
        << c.sWhat;
  }
}

// An installer command the package description cannot give is named as
// the step that failed, with the description's own error: a value that
// would split the arguments, a marker-form run without a payload command.
TEST_F(FailureLines, AnInstallerCommandThatCannotBeBuiltIsNamedWithWhy) {
  const std::string sFolder = m_sandbox.Sub("valued-folder");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  std::string sModel = ReadBytes(sFolder + "/cmdline.xml");
  sModel.replace(sModel.find("<parameters>"), std::string("<parameters>").size(),
                 "<parameters><parameter name=\"target\" capability=\"21\" support=\"always\">"
                 "<option value=\"yes\">a</option></parameter>");
  WriteBytes(sFolder + "/cmdline.xml", sModel);
  sModel = ReadBytes(sFolder + "/installer.xml");
  sModel.replace(sModel.find("<parameters>"), std::string("<parameters>").size(),
                 "<parameters><parameter name=\"target\"><quoted prefix=\"/a=\" value=\"yes\"/></parameter>");
  WriteBytes(sFolder + "/installer.xml", sModel);
  const std::string sPackage = BuildPackage(sFolder, m_sandbox.Sub("valued"));
  const struct {
    std::vector<std::string> args;
    const char* pWhy;
  } cases[] = {
      {{"/s", "/a=xy\\"}, "Value refused, it would split the arguments: xy\\"},
      {{"--passthru", "/x"}, "No payload executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pWhy);
    const RunResult result = m_sandbox.Run(sPackage, c.args);
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.sErr, std::string("updpkg: the update failed: the installer's command could not be built from "
                                       "the package description (") +
                               c.pWhy + "); result FAILURE (code 1); the log is " + m_sandbox.DefaultLog("valued") +
                               "\n");
  }
}

TEST_F(FailureLines, AnInstallerThatCannotStartIsNamedWithWhy) {
  const std::string sMissing = MakePackage(m_sandbox, "missing", "missing.sh");
  const RunResult result = m_sandbox.Run(sMissing, {"/s"});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_EQ(result.sErr, "updpkg: the update failed: the installer could not be started: missing.sh: The "
                         "interpreter \"/nonexistent/interpreter\" that its #! line names cannot be found; result "
                         "FAILURE (code 1); the log is " +
                             m_sandbox.DefaultLog("missing") + "\n");
  // A script without a #! line (the builder only warns: the author may know
  // a system that starts it).
  const std::string sFolder = m_sandbox.Sub("missing-folder");
  WriteBytes(sFolder + "/payload/missing.sh", "exit 0\n");
  BuildPackage(sFolder, m_sandbox.Sub("plain"));
  const RunResult plain = m_sandbox.Run(m_sandbox.Sub("plain"), {"/s"});
  EXPECT_EQ(plain.sErr, "updpkg: the update failed: the installer could not be started: missing.sh: The file is not "
                        "a program or a script with a #! line; result FAILURE (code 1); the log is " +
                            m_sandbox.DefaultLog("plain") + "\n");
}

TEST_F(FailureLines, ExtractionTargetsSayWhatIsWrongWithThem) {
  WriteBytes(m_sandbox.Sub("file"), "x");
  struct Case {
    std::string sTarget;
    std::string sDetail;
  };
  const Case cases[] = {
      {m_sandbox.Sub("file/sub"),
       "Target folder not created: " + m_sandbox.Sub("file/sub") + ": The directory name is invalid"},
      {"/usr/updpkg-e2e", "Refused: the target lies in a system folder: /usr/updpkg-e2e"},
  };
  for (const Case& c : cases) {
    const RunResult result = m_sandbox.Run(m_sPackage, {"/e=" + c.sTarget});
    EXPECT_EQ(result.nExitStatus, 1) << c.sTarget;
    EXPECT_EQ(result.sErr, "updpkg: the update failed: the payload could not be extracted (" + c.sDetail + ")" + Tail())
        << c.sTarget;
  }
}

// The user may not write there, in the folder or in the one it would be
// made in: no system folder's doing. Root is made to obey the folder's mode
// by giving up the capability that overrides it.
TEST_F(FailureLines, ATargetTheUserCannotWriteIsSaidSo) {
  const std::string sLocked = m_sandbox.Sub("locked");
  fs::create_directories(sLocked);
  chmod(sLocked.c_str(), 0555);
  for (const std::string& sTarget : {sLocked, sLocked + "/sub"}) {
    std::string sProgram = m_sPackage;
    std::vector<std::string> vArgs{"/e=" + sTarget};
    if (geteuid() == 0) {
      sProgram = "/usr/bin/setpriv";
      if (access(sProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv to run without the override as root";
      vArgs.insert(vArgs.begin(), {"--bounding-set=-dac_override,-dac_read_search",
                                   "--inh-caps=-dac_override,-dac_read_search", m_sPackage});
    }
    const RunResult result = m_sandbox.Run(sProgram, vArgs);
    EXPECT_EQ(result.nExitStatus, 1) << sTarget;
    EXPECT_EQ(result.sErr, "updpkg: the update failed: the payload could not be extracted (The target folder cannot "
                           "be written: " + sTarget + ": Access is denied)" + Tail())
        << sTarget;
  }
}

// The step's first error is the cause; "the tool failed" only follows it.
TEST_F(FailureLines, AnExtractionTheToolRefusesGivesTheToolsReason) {
  const std::string sMount = m_sandbox.Sub("tiny");
  fs::create_directories(sMount);
  if (mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const std::string sFolder = m_sandbox.Sub("big-folder");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  WriteBytes(sFolder + "/payload/big.bin", std::string(200000, '\0'));
  const std::string sBig = BuildPackage(sFolder, m_sandbox.Sub("big"));
  const RunResult result = m_sandbox.Run(sBig, {"/e=" + sMount});
  umount2(sMount.c_str(), MNT_DETACH);
  EXPECT_EQ(result.nExitStatus, 1);
  const std::string sStart = "updpkg: the update failed: the payload could not be extracted (Unzip: updpkg-unzip: "
                             "refused archive larger than the free space of the target: ";
  EXPECT_EQ(result.sErr.substr(0, sStart.size()), sStart) << result.sErr;
  EXPECT_NE(result.sErr.find("; result FAILURE (code 1); the log is " + m_sandbox.DefaultLog("big") + "\n"),
            std::string::npos)
      << result.sErr;
}

TEST_F(FailureLines, ExtractWithoutAFolderSaysNoneWasGiven) {
  for (const char* pOption : {"/e=", "/e"}) {
    const RunResult result = m_sandbox.Run(m_sPackage, {pOption});
    EXPECT_EQ(result.nExitStatus, 1) << pOption;
    EXPECT_EQ(result.sErr, "updpkg: no folder was given: write it after the option's =; the options follow\n")
        << pOption;
  }
}

// The refusal names the folder and why; the failures it causes add nothing.
TEST_F(FailureLines, ARefusedDataFolderIsTheOneLine) {
  const std::string sData = m_sandbox.DataFolder();
  chmod(sData.c_str(), 0777);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/s"}, {"/e=" + m_sandbox.Sub("out")}}) {
    const RunResult result = m_sandbox.Run(m_sPackage, args);
    EXPECT_EQ(result.nExitStatus, 1) << args[0];
    EXPECT_EQ(result.sErr, "updpkg: refusing folder " + sData + ": its group or other users can write to it\n")
        << args[0];
  }
}

// Without a data folder there is no lock file either, and a run without
// its lock could overlap another: it refuses before anything else.
TEST_F(FailureLines, ADataFolderThatIsAFileGetsNoLogAndNoWorkFolder) {
  fs::remove_all(m_sandbox.DataFolder());
  WriteBytes(m_sandbox.DataFolder(), "x");
  const RunResult result = m_sandbox.Run(m_sPackage, {"/s"});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_EQ(result.sErr,
            "updpkg: the update failed: this package's lock file cannot be had, and without it runs of the package "
            "could overlap; result FAILURE (code 1); no log file was written\n");
}

// A log path the command line gave with a control character in it cannot
// forge or hide anything on the console: the line shows it escaped.
TEST_F(FailureLines, OutsideTextsInTheLineAreEscaped) {
  m_sandbox.SetVariable("FAILURE_LINES_CODE", "3");
  const std::string sLog = m_sandbox.Sub("a\x1b" "b.log");
  const RunResult result = m_sandbox.Run(m_sPackage, {"/s", "/l=" + sLog});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_EQ(result.sErr, "updpkg: the update failed: the installer exited with code 3; result FAILURE (code 1); "
                         "the log is " + m_sandbox.Sub("a\\x1Bb.log") + "\n");

  // So does a refused data folder, which comes from the environment.
  const std::string sData = m_sandbox.Sub("d\x1b" "ata");
  fs::create_directories(sData);
  chmod(sData.c_str(), 0777);
  m_sandbox.SetVariable("UPDPKG_DATA", sData);
  const RunResult refused = m_sandbox.Run(m_sPackage, {"/s"});
  EXPECT_EQ(refused.nExitStatus, 1);
  EXPECT_EQ(refused.sErr, "updpkg: refusing folder " + m_sandbox.Sub("d\\x1Bata") +
                              ": its group or other users can write to it\n");
}

}  // namespace
