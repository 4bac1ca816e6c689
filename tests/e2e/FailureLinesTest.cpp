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
    EXPECT_EQ(result.sErr,
              "updpkg: the update failed: " + c.sWhat + "; result FAILURE (code 1); the log is " + sLog + "\n")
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
  EXPECT_EQ(result.sErr,
            "updpkg: the update failed: the installer could not be started: missing.sh: The "
            "interpreter \"/nonexistent/interpreter\" that its #! line names cannot be found; result "
            "FAILURE (code 1); the log is " +
                m_sandbox.DefaultLog("missing") + "\n");
  // A script without a #! line (the builder only warns: the author may know
  // a system that starts it).
  const std::string sFolder = m_sandbox.Sub("missing-folder");
  WriteBytes(sFolder + "/payload/missing.sh", "exit 0\n");
  BuildPackage(sFolder, m_sandbox.Sub("plain"));
  const RunResult plain = m_sandbox.Run(m_sandbox.Sub("plain"), {"/s"});
  EXPECT_EQ(plain.sErr,
            "updpkg: the update failed: the installer could not be started: missing.sh: The file is not "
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
    EXPECT_EQ(result.sErr,
              "updpkg: the update failed: the payload could not be extracted (The target folder cannot "
              "be written: " +
                  sTarget + ": Access is denied)" + Tail())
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
  const std::string sStart =
      "updpkg: the update failed: the payload could not be extracted (Unzip: updpkg-unzip: "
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
  const std::string sLog = m_sandbox.Sub(
      "a\x1b"
      "b.log");
  const RunResult result = m_sandbox.Run(m_sPackage, {"/s", "/l=" + sLog});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_EQ(result.sErr,
            "updpkg: the update failed: the installer exited with code 3; result FAILURE (code 1); "
            "the log is " +
                m_sandbox.Sub("a\\x1Bb.log") + "\n");

  // So does a refused data folder, which comes from the environment.
  const std::string sData = m_sandbox.Sub(
      "d\x1b"
      "ata");
  fs::create_directories(sData);
  chmod(sData.c_str(), 0777);
  m_sandbox.SetVariable("UPDPKG_DATA", sData);
  const RunResult refused = m_sandbox.Run(m_sPackage, {"/s"});
  EXPECT_EQ(refused.nExitStatus, 1);
  EXPECT_EQ(refused.sErr,
            "updpkg: refusing folder " + m_sandbox.Sub("d\\x1Bata") + ": its group or other users can write to it\n");
}

}  // namespace

namespace {

// A tmpfs mounted for one test, detached however the test ends.
class SmallMount {
 public:
  SmallMount(const std::string& sPath, const std::string& sOptions) : m_sPath(sPath) {
    fs::create_directories(sPath);
    m_bMounted = mount("tmpfs", sPath.c_str(), "tmpfs", 0, sOptions.c_str()) == 0;
    if (m_bMounted) chmod(sPath.c_str(), 0755);
  }
  ~SmallMount() {
    if (m_bMounted) umount2(m_sPath.c_str(), MNT_DETACH);
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  bool Mounted() const { return m_bMounted; }
  bool MakeReadOnly() const { return mount(nullptr, m_sPath.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string m_sPath;
  bool m_bMounted = false;
};

// Whether a file of that name lies anywhere below the folder.
bool HoldsFileNamed(const std::string& sFolder, const std::string& sName) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(sFolder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == sName) return true;
  }
  return false;
}

}  // namespace

// A limit the caller set is the reason given, not the failures it causes
// later: too few descriptors refuse the start at once, and a write past the
// file-size limit fails with its reason whether or not the caller ignored
// SIGXFSZ, never ending the run silently.
TEST_F(FailureLines, ACallersLimitIsNamed) {
  const std::string sTools = m_sandbox.DataFolder() + "/updpkg-tools/";
  const std::string sTooLarge = ": The file size exceeds the limit allowed)" + Tail();
  struct Case {
    const char* pName;
    std::vector<std::string> args;
    int nStatus;
    std::string sStart;
    std::string sEnd;
  };
  const Case cases[] = {
      {"descriptors",
       {"--nofile=20", m_sPackage, "/s"},
       254,
       "updpkg: cannot start: this process may open only 20 files at once (ulimit -n), and a run needs 64\n",
       ""},
      {"file size",
       {"--fsize=65536", m_sPackage, "/s"},
       1,
       "updpkg: the update failed: the payload could not be extracted (The unzip tool cannot be written in " + sTools,
       sTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    const RunResult result = m_sandbox.Run("/usr/bin/prlimit", c.args);
    EXPECT_EQ(result.nExitStatus, c.nStatus) << result.sErr;
    EXPECT_EQ(result.sErr.substr(0, c.sStart.size()), c.sStart) << result.sErr;
    if (c.sEnd.empty()) {
      EXPECT_EQ(result.sErr, c.sStart);
    } else {
      ASSERT_GE(result.sErr.size(), c.sEnd.size()) << result.sErr;
      EXPECT_EQ(result.sErr.substr(result.sErr.size() - c.sEnd.size()), c.sEnd) << result.sErr;
    }
  }
  // A caller that ignores SIGXFSZ gets the same line: the write's own
  // reason, not a number.
  const RunResult ignored =
      m_sandbox.Run("/bin/sh", {"-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=65536 \"$0\" /s", m_sPackage});
  EXPECT_EQ(ignored.nExitStatus, 1) << ignored.sErr;
  ASSERT_GE(ignored.sErr.size(), sTooLarge.size()) << ignored.sErr;
  EXPECT_EQ(ignored.sErr.substr(ignored.sErr.size() - sTooLarge.size()), sTooLarge) << ignored.sErr;
}

// An installer named by an absolute path that is not there is missing, no
// one's change: the start's own reason, and no line about another user.
TEST_F(FailureLines, AMissingInstallerByAbsolutePathIsSaidMissing) {
  const std::string sFolder = m_sandbox.Sub("absolute-folder");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  const std::string sMissing = m_sandbox.Sub("gone/install.sh");
  std::string sModel = ReadBytes(sFolder + "/installer.xml");
  sModel.replace(sModel.find("<exe>install.sh"), std::string("<exe>install.sh").size(), "<exe>" + sMissing);
  WriteBytes(sFolder + "/installer.xml", sModel);
  const std::string sPackage = BuildPackage(sFolder, m_sandbox.Sub("absolute"));
  const RunResult result = m_sandbox.Run(sPackage, {"/s"});
  EXPECT_EQ(result.nExitStatus, 1);
  EXPECT_EQ(result.sErr, "updpkg: the update failed: the installer could not be started: " + sMissing +
                             ": The file cannot be found; result FAILURE (code 1); the log is " +
                             m_sandbox.DefaultLog("absolute") + "\n");
}

// A log or command list path the run cannot use says why in the program's
// words where the system has none that fits; a command list asked for and
// not written is a failure, not a silent success.
TEST_F(FailureLines, LogAndListPathsSayWhyTheyCannotBeUsed) {
  const std::string sFifo = m_sandbox.Sub("pipe.log");
  ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
  const RunResult fifo = m_sandbox.Run(m_sPackage, {"/s", "/l=" + sFifo});
  EXPECT_EQ(fifo.nExitStatus, 0);
  EXPECT_EQ(fifo.sErr, "updpkg: the log file " + sFifo +
                           " cannot be written (it is not a plain file); the run goes on without it\n");

  WriteBytes(m_sandbox.Sub("file"), "x");
  const std::string sList = m_sandbox.Sub("file/sub/list.txt");
  const RunResult list = m_sandbox.Run(m_sPackage, {"/list=" + sList});
  EXPECT_EQ(list.nExitStatus, 1);
  EXPECT_EQ(list.sErr, "updpkg: the update failed: the command list could not be written: " + sList +
                           ": Not a directory" + Tail());

  if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root";
  fs::create_directories(m_sandbox.Sub("elsewhere"));
  const std::string sLink = m_sandbox.Sub("theirs");
  fs::create_directory_symlink(m_sandbox.Sub("elsewhere"), sLink);
  ASSERT_EQ(lchown(sLink.c_str(), 65534, 65534), 0);
  const RunResult link = m_sandbox.Run(m_sPackage, {"/s", "/l=" + sLink + "/run.log"});
  EXPECT_EQ(link.nExitStatus, 0);
  EXPECT_EQ(link.sErr, "updpkg: the log file " + sLink +
                           "/run.log cannot be written (a symbolic link on its way is not followed); the run goes on "
                           "without it\n");
  EXPECT_TRUE(fs::is_empty(m_sandbox.Sub("elsewhere")));
}

// A data folder without room or writes is named with the system's reason,
// not by a number or by a step that only followed from it.
TEST_F(FailureLines, AFullOrReadOnlyDataFolderIsNamed) {
  const std::string sFull = m_sandbox.Sub("full");
  const SmallMount full(sFull, "size=64k");
  if (!full.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  m_sandbox.SetVariable("UPDPKG_DATA", sFull);
  const RunResult result = m_sandbox.Run(m_sPackage, {"/s"});
  EXPECT_EQ(result.nExitStatus, 1);
  const std::string sStart =
      "updpkg: the update failed: the payload could not be extracted (The unzip tool cannot "
      "be written in " +
      sFull + "/updpkg-tools/";
  const std::string sEnd = ": There is not enough space on the disk); result FAILURE (code 1); the log is " + sFull +
                           "/updpkg/logs/pkg.log\n";
  EXPECT_EQ(result.sErr.substr(0, sStart.size()), sStart) << result.sErr;
  ASSERT_GE(result.sErr.size(), sEnd.size()) << result.sErr;
  EXPECT_EQ(result.sErr.substr(result.sErr.size() - sEnd.size()), sEnd) << result.sErr;

  // Out of entries at each step in turn (the lock, the work folder, the
  // tools folder, the tool): whichever step meets the full disk, the line
  // gives the system's reason and the folder, never a number or a step that
  // only followed.
  for (int nInodes = 4; nInodes <= 14; ++nInodes) {
    SCOPED_TRACE(nInodes);
    const std::string sFew = m_sandbox.Sub("few-" + std::to_string(nInodes));
    const SmallMount few(sFew, "size=1m,nr_inodes=" + std::to_string(nInodes));
    ASSERT_TRUE(few.Mounted());
    m_sandbox.SetVariable("UPDPKG_DATA", sFew);
    const RunResult ran = m_sandbox.Run(m_sPackage, {"/s"});
    EXPECT_EQ(ran.nExitStatus, 1);
    const std::size_t nLine = ran.sErr.rfind("updpkg: the update failed: ");
    ASSERT_NE(nLine, std::string::npos) << ran.sErr;
    const std::string sLine = ran.sErr.substr(nLine);
    EXPECT_NE(sLine.find(" " + sFew + "/"), std::string::npos) << sLine;
    EXPECT_NE(sLine.find(": There is not enough space on the disk"), std::string::npos) << sLine;
  }

  const std::string sReadOnly = m_sandbox.Sub("read-only");
  const SmallMount readOnly(sReadOnly, "size=64k");
  fs::create_directories(sReadOnly + "/data");
  ASSERT_TRUE(readOnly.MakeReadOnly());
  m_sandbox.SetVariable("UPDPKG_DATA", sReadOnly + "/data");
  const RunResult locked = m_sandbox.Run(m_sPackage, {"/s"});
  EXPECT_EQ(locked.nExitStatus, 1);
  EXPECT_EQ(locked.sErr,
            "updpkg: the update failed: this package's lock file cannot be had, and without it runs of "
            "the package could overlap (" +
                sReadOnly +
                "/data/updpkg/locks: The file system is "
                "read-only); result FAILURE (code 1); no log file was written\n");
}

// The program's own folders are refused as a target with the dialog's
// words, however the path is spelled and whether or not the folder exists,
// before anything is written there.
TEST_F(FailureLines, ExtractingIntoTheProgramsOwnFoldersIsRefused) {
  const std::string sData = m_sandbox.DataFolder();
  fs::create_directory_symlink(sData, m_sandbox.Sub("alias"));
  for (const std::string& sTarget :
       {sData, sData + "/updpkg", sData + "/updpkg/logs", sData + "/updpkg-work", sData + "/updpkg-tools",
        sData + "/updpkg-work/new", m_sandbox.Sub("alias/updpkg-tools")}) {
    const RunResult result = m_sandbox.Run(m_sPackage, {"/e=" + sTarget});
    EXPECT_EQ(result.nExitStatus, 1) << sTarget;
    EXPECT_EQ(result.sErr, "updpkg: the update failed: the payload could not be extracted (" + sTarget +
                               " holds this program's own data and cannot take the update's files.)" + Tail())
        << sTarget;
  }
  EXPECT_FALSE(HoldsFileNamed(sData, "install.sh"));
  EXPECT_FALSE(fs::exists(sData + "/updpkg-work/new"));
}
