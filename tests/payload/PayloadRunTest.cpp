// The payload run end to end: packages built by the tests, run as processes
// with their own data folder, checked by exit status, what the installer
// received, the files left behind and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <iostream>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/CpuTime.h"
#include "tests/PackageSealSupport.h"
#include "tests/SanitizerSupport.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;

namespace {

using testfiles::ReadLog;
using testfiles::ReadText;
using testfiles::WriteText;

const std::string kBin = UPDPKG_BIN_DIR;
const std::string kSample = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample";

// The test installer: records its arguments, folder and loader variables,
// writes a line into its log, then sleeps and exits as the test asks.
const char* const kRecorder = R"SH(#!/bin/sh
out="$UPDPKG_TEST_OUT"
{
  for a in "$@"; do printf '[%s]\n' "$a"; done
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'LD_PRELOAD=%s\n' "${LD_PRELOAD-unset}"
  printf 'LD_LIBRARY_PATH=%s\n' "${LD_LIBRARY_PATH-unset}"
  printf 'fd9=%s\n' "$(readlink /proc/$$/fd/9 2>/dev/null || echo none)"
} > "$out"
for a in "$@"; do
  case $a in /log=*) echo "RECORDER LOG LINE" >> "${a#/log=}"
    if [ -n "$UPDPKG_TEST_LOG_LINES" ]; then
      seq -f 'line %09g of a large installer log' 1 "$UPDPKG_TEST_LOG_LINES" >> "${a#/log=}"
    fi ;;
  esac
done
if [ -n "$UPDPKG_TEST_WAIT_FOR" ]; then
  n=0
  while [ ! -e "$UPDPKG_TEST_WAIT_FOR" ] && [ "$n" -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
fi
sleep "${UPDPKG_TEST_SLEEP:-0}"
if [ -n "$UPDPKG_TEST_END" ]; then echo ended > "$UPDPKG_TEST_END"; fi
exit "${UPDPKG_TEST_EXIT:-0}"
)SH";

std::string InstallerXml(const std::string& sTimeout, const std::string& sExe = "record.sh") {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<installer xmlns="urn:updpkg:installer">
  <package type="script" specversion="1.0"/>
  <entries><entry><exe>)" +
         sExe + R"(</exe><args>/target="/tmp/a b"</args></entry></entries>
  <behaviors><behavior name="silent"/><behavior name="interact"/></behaviors>
  <parameters><parameter name="instlog"><quoted prefix="/log=" value="yes"/></parameter></parameters>
  <support><group id="silent"/></support>
  <execution timeout=")" +
         sTimeout + R"("/>
  <exitcodes><exitcode code="0" result="success"/><exitcode code="10" result="reboot"/></exitcodes>
</installer>
)";
}

class PayloadRunTest : public testfiles::RunFoldersTest {
 protected:
  PayloadRunTest() : RunFoldersTest("updpkg-payload-e2e") {}

  // A package folder from the sample's descriptions with the recorder (or
  // the given zip) as the payload.
  std::string MakePackage(const std::string& sTimeout = "600", const std::string& sPayloadZip = "",
                          const std::string& sExe = "record.sh") {
    const std::string sDir = m_sRoot + "/pkg" + std::to_string(++m_nPackages);
    fs::create_directories(sDir);
    fs::copy_file(kSample + "/cmdline.xml", sDir + "/cmdline.xml");
    fs::copy_file(kSample + "/pkginfo.xml", sDir + "/pkginfo.xml");
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    WriteText(sDir + "/installer.xml",
              sPayloadZip.empty() ? InstallerXml(sTimeout, sExe) : OutsideInstallerXml(sTimeout));
    if (sPayloadZip.empty()) {
      fs::create_directories(sDir + "/payload");
      WriteText(sDir + "/payload/record.sh", kRecorder);
      fs::permissions(sDir + "/payload/record.sh", fs::perms(0755));
    } else {
      fs::copy_file(sPayloadZip, sDir + "/payload.zip");
    }
    const std::string sOut = m_sRoot + "/package" + std::to_string(m_nPackages);
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }

  // The installer model for a payload zip, which need not hold the recorder:
  // the recorder beside the packages, by its absolute path.
  std::string OutsideInstallerXml(const std::string& sTimeout) {
    const std::string sRecorder = m_sRoot + "/record.sh";
    if (!fs::exists(sRecorder)) {
      WriteText(sRecorder, kRecorder);
      fs::permissions(sRecorder, fs::perms(0755));
    }
    std::string sModel = InstallerXml(sTimeout);
    return sModel.replace(sModel.find("<exe>record.sh"), std::string("<exe>record.sh").size(), "<exe>" + sRecorder);
  }

  // A package folder with its own installer model, the sample's command-line
  // model with the maker's behaviors added, and a payload of the recorder,
  // the maker's installer (a second recorder) and the given zip's entries.
  std::string MakeMakerPackage(const std::string& sPackageElement, const std::string& sBehavior) {
    const std::string sDir = m_sRoot + "/pkg" + std::to_string(++m_nPackages);
    fs::create_directories(sDir + "/payload");
    fs::copy_file(kSample + "/pkginfo.xml", sDir + "/pkginfo.xml");
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    std::string sCommandLine = ReadText(kSample + "/cmdline.xml");
    const std::string sBefore = "    <behavior name=\"interact\">";
    sCommandLine.insert(
        sCommandLine.find(sBefore),
        "    <behavior name=\"makerinstall\"><option require=\"given\" value=\"yes\">k</option>"
        "</behavior>\n    <behavior name=\"followup\"><option require=\"given\">u</option></behavior>\n");
    WriteText(sDir + "/cmdline.xml", sCommandLine);
    std::string sInstaller = InstallerXml("600");
    sInstaller.replace(sInstaller.find("<package type=\"script\" specversion=\"1.0\"/>"),
                       std::string("<package type=\"script\" specversion=\"1.0\"/>").size(), sPackageElement);
    sInstaller.replace(sInstaller.find("<behavior name=\"silent\"/>"), 0, "<behavior name=\"" + sBehavior + "\"/>");
    WriteText(sDir + "/installer.xml", sInstaller);
    WriteText(sDir + "/payload/record.sh", kRecorder);
    fs::permissions(sDir + "/payload/record.sh", fs::perms(0755));
    WriteText(sDir + "/payload/maker-setup.run", kRecorder);
    fs::permissions(sDir + "/payload/maker-setup.run", fs::perms(0755));
    const std::string sOut = m_sRoot + "/package" + std::to_string(m_nPackages);
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }

  // The builder refuses hostile entries, so such a package is built from a
  // harmless twin whose payload bytes are then turned hostile: every sFrom
  // in the payload (names and attributes alike) becomes sTo.
  std::string MakeHostilePackage(const std::string& sZip, const std::string& sFrom, const std::string& sTo) {
    const std::string sPackage = MakePackage("600", sZip);
    std::string sBytes = ReadText(sPackage);
    const std::size_t nPayload = sBytes.size() - fs::file_size(sZip);
    for (std::size_t n = sBytes.find(sFrom, nPayload); n != std::string::npos; n = sBytes.find(sFrom, n + 1)) {
      sBytes.replace(n, sFrom.size(), sTo);
    }
    // Sealed again, so the unzip tool's own refusal is what the run meets.
    EXPECT_TRUE(testsupport::ResealPackage(sBytes, fs::file_size(kBin + "/updpkg")));
    WriteText(sPackage, sBytes);
    return sPackage;
  }

  // Runs the package with the arguments (split by the shell of the test,
  // never by the program) and returns its exit status.
  int Run(const std::string& sPackage, const std::vector<std::string>& vArgs, const std::string& sEnv = "",
          const std::string& sFolder = "") {
    std::string sCommand = "cd '" + (sFolder.empty() ? m_sRoot : sFolder) + "' && env UPDPKG_DATA='" + m_sData +
                           "' UPDPKG_MACHINE='" + m_sMachine + "' UPDPKG_TEST_OUT='" + Out() + "' " + sEnv + " '" +
                           sPackage + "'";
    for (const std::string& sArg : vArgs) sCommand += " '" + sArg + "'";
    sCommand += " '/l=" + Log() + "' >/dev/null 2>'" + Err() + "'";
    const int nStatus = std::system(sCommand.c_str());
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  }

  std::string Out() const { return m_sRoot + "/recorded.txt"; }
  std::string Err() const { return m_sRoot + "/stderr.txt"; }
  std::string Log() const { return m_sRoot + "/run.log"; }
  std::vector<std::string> WorkFolders() const {
    std::vector<std::string> vFolders;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_sData + "/updpkg-work", ec)) {
      vFolders.push_back(entry.path().string());
    }
    return vFolders;
  }

  int m_nPackages = 0;
};

std::string MakeZip(const std::string& sPath, const std::string& sPython) {
  const std::string sScript =
      "import zipfile, stat\nz = zipfile.ZipFile('" + sPath + "', 'w')\n" + sPython + "z.close()\n";
  const std::string sScriptPath = sPath + ".py";
  WriteText(sScriptPath, sScript);
  EXPECT_EQ(std::system(("python3 '" + sScriptPath + "'").c_str()), 0);
  return sPath;
}

}  // namespace

TEST_F(PayloadRunTest, SilentInstallGivesTheInstallerItsArgumentsFolderAndCleanEnvironment) {
  const std::string sPackage = MakePackage();
  ASSERT_EQ(Run(sPackage, {"/s"}, "LD_PRELOAD=/nonexistent-updpkg.so LD_LIBRARY_PATH=/nonexistent"), 0);
  const std::string sRecorded = ReadText(Out());
  EXPECT_NE(sRecorded.find("[/target=/tmp/a b]\n"), std::string::npos) << sRecorded;
  const std::string sWorkRoot = fs::canonical(m_sData).string() + "/updpkg-work/";
  EXPECT_NE(sRecorded.find("[/log=" + sWorkRoot), std::string::npos) << sRecorded;
  EXPECT_NE(sRecorded.find("cwd=" + sWorkRoot), std::string::npos) << sRecorded;
  EXPECT_NE(sRecorded.find("LD_PRELOAD=unset"), std::string::npos);
  EXPECT_NE(sRecorded.find("LD_LIBRARY_PATH=unset"), std::string::npos);
  // The installer's own log is in the program's log; the work folder is gone.
  EXPECT_NE(ReadLog(Log()).find("RECORDER LOG LINE"), std::string::npos);
  EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PayloadRunTest, InstallerExitCodesAreMapped) {
  const std::string sPackage = MakePackage();
  struct Case {
    const char* pExit;
    int nExpected;
  };
  // 10 is the restart code (result 5); 7 maps to nothing and becomes the failure result.
  for (const Case& c : {Case{"10", 5}, Case{"7", 1}, Case{"0", 0}}) {
    EXPECT_EQ(Run(sPackage, {"/s"}, std::string("UPDPKG_TEST_EXIT=") + c.pExit), c.nExpected) << c.pExit;
    EXPECT_TRUE(WorkFolders().empty());
  }
  EXPECT_NE(ReadLog(Log()).find("Installer exit code: 7"), std::string::npos);
}

// The exit code the runner read (259, still active) shows that its wait
// ended while the installer slept on, however slow the machine: the
// installer sleeps far past the time-out, so it cannot finish first.
TEST_F(PayloadRunTest, InstallerPastItsTimeOutIsLeftRunningWithItsFolder) {
  const std::string sPackage = MakePackage("1");
  EXPECT_EQ(Run(sPackage, {"/s"}, "UPDPKG_TEST_SLEEP=60"), 1);
  const std::string sLog = ReadLog(Log());
  EXPECT_NE(sLog.find("Installer still running after the time-out"), std::string::npos);
  EXPECT_NE(sLog.find("Installer exit code: 259"), std::string::npos);
  // Its folder stays while it runs.
  ASSERT_EQ(WorkFolders().size(), 1u);
  EXPECT_TRUE(fs::exists(WorkFolders()[0] + "/record.sh"));
}

// Past its time-out the installer runs to its own end after the package has
// exited, holding its work folder's lock all the while: a later run's sweep
// leaves the folder, and the first sweep after the installer's end removes
// it. The installer waits for a file of the test's, so the package is gone
// well before it ends, however busy the machine.
TEST_F(PayloadRunTest, InstallerPastItsTimeOutRunsToItsEndAfterThePackageHasExited) {
  const std::string sPackage = MakePackage("1");
  const std::string sGo = m_sRoot + "/go", sEnd = m_sRoot + "/installer-ended";
  EXPECT_EQ(Run(sPackage, {"/s"}, "UPDPKG_TEST_WAIT_FOR='" + sGo + "' UPDPKG_TEST_END='" + sEnd + "'"), 1);
  EXPECT_NE(ReadLog(Log()).find("Installer exit code: 259"), std::string::npos);
  ASSERT_EQ(WorkFolders().size(), 1u);
  const std::string sFolder = WorkFolders()[0];
  // Another run while it goes on: its sweep passes the folder over.
  EXPECT_EQ(Run(sPackage, {"/s"}), 0);
  EXPECT_EQ(WorkFolders(), std::vector<std::string>{sFolder});
  EXPECT_FALSE(fs::exists(sEnd));

  WriteText(sGo, "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(sEnd) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(sEnd)) << "the installer was ended before its own end";
  // Its lock goes with its process, a moment after the marker.
  const int nFolder = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(nFolder, 0);
  bool bFree = false;
  while (!(bFree = flock(nFolder, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(nFolder);
  ASSERT_TRUE(bFree);
  EXPECT_EQ(Run(sPackage, {"/s"}), 0);
  EXPECT_TRUE(WorkFolders().empty());
}

// A caller that ignores SIGCHLD (a daemon, a Python parent), blocks
// signals, or leaves a descriptor open without close-on-exec changes
// nothing: the run's waits read every exit code, and the installer gets
// none of the caller's descriptors.
TEST_F(PayloadRunTest, TheCallersSignalStateAndDescriptorsDoNotReachTheRun) {
  const std::string sPackage = MakePackage();
  const std::string sCaller = m_sRoot + "/caller.py";
  WriteText(sCaller,
            "import os, signal, sys\n"
            "if os.environ.get('CALLER_IGNORES_SIGCHLD'):\n"
            "    signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
            "    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGUSR1})\n"
            "os.dup2(os.open('/dev/null', os.O_RDONLY), 9, inheritable=True)\n"
            "os.execv(sys.argv[1], sys.argv[1:])\n");
  for (const char* pIgnores : {"", "1"}) {
    SCOPED_TRACE(*pIgnores ? "SIGCHLD ignored and blocked" : "SIGCHLD as usual");
    fs::remove(Out());
    EXPECT_EQ(Run(sPackage, {"/s"}, std::string("CALLER_IGNORES_SIGCHLD=") + pIgnores + " python3 '" + sCaller + "'"),
              0)
        << ReadText(Err());
    EXPECT_NE(ReadText(Out()).find("fd9=none\n"), std::string::npos) << ReadText(Out());
    EXPECT_EQ(ReadLog(Log()).find("exit code unknown"), std::string::npos);
    EXPECT_TRUE(WorkFolders().empty());
  }
}

TEST_F(PayloadRunTest, DebugKeepsTheWorkFolder) {
  const std::string sPackage = MakePackage();
  ASSERT_EQ(Run(sPackage, {"/s", "/debug"}), 0);
  ASSERT_EQ(WorkFolders().size(), 1u);
  EXPECT_TRUE(fs::exists(WorkFolders()[0] + "/record.sh"));
  EXPECT_EQ(fs::status(WorkFolders()[0]).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PayloadRunTest, ExtractIntoNewFoldersLeavesOnlyThePayload) {
  const std::string sPackage = MakePackage();
  // A folder with blanks comes as one shell argument, as a Linux user types it.
  for (const std::string& sTarget :
       {m_sRoot + "/new/deeper", m_sRoot + "/new/x", m_sRoot + "/my  folder", m_sRoot + "/my folder\\"}) {
    ASSERT_EQ(Run(sPackage, {"/e=" + sTarget}), 0) << sTarget;
    std::vector<std::string> vNames;
    for (const auto& entry : fs::directory_iterator(sTarget)) vNames.push_back(entry.path().filename().string());
    EXPECT_EQ(vNames, std::vector<std::string>{"record.sh"}) << sTarget;
    EXPECT_TRUE(fs::exists(sTarget));
  }
  // A relative target is taken from the current folder.
  ASSERT_EQ(Run(sPackage, {"/e=rel/out"}), 0);
  EXPECT_TRUE(fs::exists(m_sRoot + "/rel/out/record.sh"));
}

// The unzip tool's arguments carry the spaces of a work folder's path.
TEST_F(PayloadRunTest, WorkFolderPathWithSpaces) {
  m_sData = m_sRoot + "/data with  spaces";
  fs::create_directories(m_sData);
  const std::string sPackage = MakePackage();
  ASSERT_EQ(Run(sPackage, {"/s"}), 0);
  EXPECT_NE(ReadText(Out()).find("cwd=" + fs::canonical(m_sData).string() + "/updpkg-work/"), std::string::npos);
  EXPECT_TRUE(WorkFolders().empty());
}

TEST_F(PayloadRunTest, UsersFilesNamedLikeTheHelpersAreNeverReplaced) {
  const std::string sPackage = MakePackage();
  const std::string sTarget = m_sRoot + "/mine";
  fs::create_directories(sTarget);
  WriteText(sTarget + "/updpkg-unzip", "mine-1");
  WriteText(sTarget + "/libz.so.1", "mine-2");
  ASSERT_EQ(Run(sPackage, {"/e=" + sTarget}), 0);
  EXPECT_EQ(ReadText(sTarget + "/updpkg-unzip"), "mine-1");
  EXPECT_EQ(ReadText(sTarget + "/libz.so.1"), "mine-2");
  EXPECT_TRUE(fs::exists(sTarget + "/record.sh"));

  // A file with an application-package tool's name stops the extraction
  // and is kept as it was.
  const std::string sOther = m_sRoot + "/other";
  fs::create_directories(sOther);
  WriteText(sOther + "/appx-install", "mine-3");
  EXPECT_EQ(Run(sPackage, {"/e=" + sOther}), 1);
  EXPECT_EQ(ReadText(sOther + "/appx-install"), "mine-3");
  EXPECT_FALSE(fs::exists(sOther + "/record.sh"));
  EXPECT_FALSE(fs::exists(sOther + "/appx-rollback"));
}

// An extraction killed outright can leave the helper tools it wrote in the
// target; a later run takes what it would write itself for its own, and
// extracts and cleans up as usual. Each run is killed, with its tool, while
// the tool stands stopped mid-extraction at a file that moves with the
// round: the helpers are in the target by then.
TEST_F(PayloadRunTest, KilledExtractionsLeaveNothingThatStopsTheNext) {
  const std::string sZip =
      MakeZip(m_sRoot + "/many.zip", "for i in range(3000): z.writestr('d/f%d' % i, 'x' * 2000)\n");
  const std::string sPackage = MakePackage("600", sZip);
  const std::string sTarget = m_sRoot + "/out";
  const std::string sHelper = sTarget + "/appx-rollback";
  for (const int nStopAfter : {1, 1500, 3000}) {
    SCOPED_TRACE("stopped after file " + std::to_string(nStopAfter));
    const pid_t nPid = fork();
    if (nPid == 0) {
      const int nNull = open("/dev/null", O_RDWR);
      dup2(nNull, 1);
      dup2(nNull, 2);
      setenv("UPDPKG_DATA", m_sData.c_str(), 1);
      setenv("UPDPKG_MACHINE", m_sMachine.c_str(), 1);
      setenv("UPDPKG_UNZIP_STOP_AFTER", std::to_string(nStopAfter).c_str(), 1);
      execl(sPackage.c_str(), sPackage.c_str(), ("/e=" + sTarget).c_str(), ("/l=" + Log()).c_str(), nullptr);
      _exit(127);
    }
    ASSERT_GT(nPid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) * testsupport::kTimeScale;
    int nTool = 0;
    int nStatus = 0;
    while ((nTool = testfiles::StoppedDescendant(nPid, "updpkg-unzip")) == 0 && waitpid(nPid, &nStatus, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(nPid, SIGKILL);
    waitpid(nPid, &nStatus, 0);
    if (nTool != 0) kill(nTool, SIGKILL);
    ASSERT_NE(nTool, 0) << "the run ended, or never stopped its tool: " << ReadLog(Log());
    while (!testfiles::IsGone(nTool) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(sHelper)) << "the killed run left no helper behind, so this shows nothing";
  }
  ASSERT_EQ(Run(sPackage, {"/e=" + sTarget}), 0) << ReadLog(Log());
  EXPECT_FALSE(fs::exists(sTarget + "/appx-install"));
  EXPECT_FALSE(fs::exists(sHelper));
  EXPECT_EQ(ReadText(sTarget + "/d/f2999"), std::string(2000, 'x'));
}

// A helper that cannot be written says what the system said, whatever it
// was; a file of the user's in its place is kept.
TEST_F(PayloadRunTest, AHelperNotWrittenIsReportedWithTheSystemsReason) {
  const std::string sPackage = MakePackage();
  struct Case {
    const char* pName;
    const char* pMount;  // a tmpfs over the target with these options, none when empty
    std::string sExpected;
  };
  const Case cases[] = {
      {"users-file", "", "Helper not written (80): %s/appx-install: The file exists."},
      // A target that cannot be written at all is refused before the payload.
      {"read-only", "ro,size=64k", "The target folder cannot be written: %s: The file system is read-only"},
      {"full", "size=16k", "Helper not written (112): %s/appx-install: There is not enough space on the disk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    const std::string sTarget = m_sRoot + "/" + c.pName;
    fs::create_directories(sTarget);
    if (*c.pMount != '\0') {
      if (mount("tmpfs", sTarget.c_str(), "tmpfs", 0, c.pMount) != 0) {
        std::cout << "skipped: cannot mount a tmpfs here (needs root)\n";
        continue;
      }
      // Filled to the last byte, so the helper's data finds no room.
      if (std::string(c.pMount).find("ro") == std::string::npos) {
        std::ofstream filler(sTarget + "/filler", std::ios::binary);
        const std::string sBlock(1024, 'x');
        while (filler.write(sBlock.data(), sBlock.size()) && filler.flush()) {
        }
      }
    } else {
      WriteText(sTarget + "/appx-install", "mine");
    }
    fs::remove(Log());
    const int nStatus = Run(sPackage, {"/e=" + sTarget});
    const std::string sLog = ReadLog(Log());
    const bool bUsersFileKept = *c.pMount != '\0' || ReadText(sTarget + "/appx-install") == "mine";
    if (*c.pMount != '\0') umount2(sTarget.c_str(), MNT_DETACH);
    EXPECT_EQ(nStatus, 1);
    std::string sExpected = c.sExpected;
    sExpected.replace(sExpected.find("%s"), 2, sTarget);
    EXPECT_NE(sLog.find(sExpected), std::string::npos) << sLog;
    EXPECT_TRUE(bUsersFileKept);
  }

  // The unzip tool written into a full data folder says so too.
  const std::string sFull = m_sRoot + "/full-data";
  fs::create_directories(sFull);
  if (mount("tmpfs", sFull.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return;
  fs::create_directories(sFull + "/updpkg-tools");
  {
    std::ofstream filler(sFull + "/filler", std::ios::binary);
    const std::string sBlock(1024, 'x');
    while (filler.write(sBlock.data(), sBlock.size()) && filler.flush()) {
    }
  }
  fs::remove(Log());
  const int nStatus = Run(sPackage, {"/e=" + m_sRoot + "/fresh"}, "UPDPKG_DATA='" + sFull + "'");
  umount2(sFull.c_str(), MNT_DETACH);
  EXPECT_EQ(nStatus, 1);
  EXPECT_NE(ReadLog(Log()).find("Unzip tool not started, error: 112"), std::string::npos) << ReadLog(Log());
}

// The installer's log is copied only from a plain file at its place: a
// FIFO there never holds the run up, and a link there is not followed.
TEST_F(PayloadRunTest, InstallerLogThatIsNoPlainFileIsNotCopied) {
  WriteText(m_sRoot + "/secret", "SECRET LINE\n");
  for (const std::string& sMake : {std::string("mkfifo \"$log\""), "ln -s '" + m_sRoot + "/secret' \"$log\""}) {
    SCOPED_TRACE(sMake);
    const std::string sScript = m_sRoot + "/record.sh";
    WriteText(sScript,
              "#!/bin/sh\nfor a in \"$@\"; do case $a in /log=*) log=\"${a#/log=}\";; esac; done\n"
              "rm -f \"$log\"\n" +
                  sMake + "\necho ran > \"$UPDPKG_TEST_OUT\"\n");
    fs::permissions(sScript, fs::perms(0755));
    const std::string sZip = MakeZip(m_sRoot + "/log.zip", "z.write('" + sScript + "', 'record.sh')\n");
    fs::remove(Log());
    // timeout(1) ends a hanging run with status 124.
    const std::string sLimit = "timeout -s KILL " + std::to_string(30 * testsupport::kTimeScale);
    EXPECT_EQ(Run(MakePackage("600", sZip), {"/s"}, sLimit), 0);
    EXPECT_EQ(ReadText(Out()), "ran\n");
    EXPECT_EQ(ReadLog(Log()).find("SECRET LINE"), std::string::npos);
  }
}

// An installer named by an absolute path starts only where no other user
// could have put or changed it; else nothing starts and the run fails,
// saying why in the log and on standard error.
TEST_F(PayloadRunTest, InstallerAtAnAbsolutePathMustBeTrusted) {
  struct Case {
    const char* pName;
    unsigned nFolderMode;
    bool bOtherOwner;
    const char* pWhy;  // empty: started
  };
  const Case cases[] = {
      {"trusted", 0755, false, ""},
      {"open-folder", 0777, false, "writable by group or others"},
      {"others-file", 0755, true, "owned by user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pName);
    if (c.bOtherOwner && geteuid() != 0) continue;  // another user's file needs root to make
    const std::string sFolder = m_sRoot + "/" + c.pName;
    const std::string sProgram = sFolder + "/x.sh";
    fs::create_directories(sFolder);
    ASSERT_EQ(chmod(sFolder.c_str(), c.nFolderMode), 0);
    WriteText(sProgram, kRecorder);
    ASSERT_EQ(chmod(sProgram.c_str(), 0755), 0);
    if (c.bOtherOwner) {
      ASSERT_EQ(chown(sProgram.c_str(), 65534, 65534), 0);
    }
    fs::remove(Out());
    fs::remove(Log());
    const int nStatus = Run(MakePackage("600", "", sProgram), {"/s"});
    const std::string sErr = ReadText(Err());
    if (*c.pWhy == '\0') {
      EXPECT_EQ(nStatus, 0) << sErr;
      EXPECT_TRUE(fs::exists(Out()));
      continue;
    }
    EXPECT_NE(nStatus, 0);
    EXPECT_FALSE(fs::exists(Out())) << "the installer ran";
    const std::string sLine = "the installer " + sProgram + " is not started: another user could have changed it (";
    EXPECT_NE(sErr.find("updpkg: " + sLine), std::string::npos) << sErr;
    EXPECT_NE(sErr.find(c.pWhy), std::string::npos) << sErr;
    EXPECT_NE(ReadLog(Log()).find(sLine), std::string::npos) << ReadLog(Log());
  }
}

TEST_F(PayloadRunTest, ExtractionIntoASystemFolderIsRefusedHoweverSpelled) {
  const std::string sPackage = MakePackage();
  fs::create_symlink("/etc", m_sRoot + "/to-etc");
  std::string sUp;
  for (int i = 0; i < 30; ++i) sUp += "../";
  for (const std::string& sTarget :
       {sUp + "usr/updpkg-e2e-refused", m_sRoot + "/to-etc/updpkg-e2e-refused", std::string("/")}) {
    EXPECT_EQ(Run(sPackage, {"/e=" + sTarget}), 1) << sTarget;
  }
  EXPECT_FALSE(fs::exists("/usr/updpkg-e2e-refused"));
  EXPECT_FALSE(fs::exists("/etc/updpkg-e2e-refused"));
  EXPECT_NE(ReadLog(Log()).find("Refused: the target lies in a system folder"), std::string::npos);
}

TEST_F(PayloadRunTest, HostileArchiveEntriesFailTheExtraction) {
  struct Case {
    const char* pName;
    std::string sPython;
    std::string sFrom, sTo;  // replaced in the payload, names and attributes alike
  };
  const std::string sEscape = m_sRoot + "/escaped";
  const std::string sLinkMode = "i = zipfile.ZipInfo('evil')\ni.create_system = 3\ni.external_attr = 0o";
  const std::vector<Case> cases = {
      {"parent", "z.writestr('ok.txt', 'x')\nz.writestr('XXXescaped', 'x')\n", "XXXescaped", "../escaped"},
      {"absolute", "z.writestr('X" + sEscape.substr(1) + "', 'x')\n", "X" + sEscape.substr(1), sEscape},
      {"link", sLinkMode + "100777 << 16\nz.writestr(i, '" + sEscape + "')\n", std::string("\0\0\xff\x81", 4),
       std::string("\0\0\xff\xa1", 4)},
  };
  for (const Case& c : cases) {
    const std::string sZip = MakeZip(m_sRoot + "/" + c.pName + ".zip", c.sPython);
    const std::string sPackage = MakeHostilePackage(sZip, c.sFrom, c.sTo);
    const std::string sTarget = m_sRoot + "/out-" + c.pName;
    EXPECT_EQ(Run(sPackage, {"/e=" + sTarget}), 1) << c.pName;
    EXPECT_FALSE(fs::exists(sEscape)) << c.pName;
    EXPECT_FALSE(fs::is_symlink(sTarget + "/evil")) << c.pName;
    // The silent run fails the same way and removes its work folder.
    EXPECT_EQ(Run(sPackage, {"/s"}), 1) << c.pName;
    EXPECT_TRUE(WorkFolders().empty()) << c.pName;
  }
}

TEST_F(PayloadRunTest, TheBuilderRefusesThePayloadsTheToolRefuses) {
  const std::string kCases = std::string(UPDPKG_SOURCE_DIR) + "/tests/fixtures/zipcases/make-zip.py";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"overlap", "disagrees with the central directory on the name: f1"},
      {"name-esc", "control character in its name: a\\x1b[31mb.txt"},
      {"name-latin1", "not valid UTF-8: caf\\xe9.txt"},
  };
  for (const auto& c : cases) {
    const std::string sZip = m_sRoot + "/" + c.first + ".zip";
    ASSERT_EQ(std::system(("python3 '" + kCases + "' " + c.first + " '" + sZip + "'").c_str()), 0);
    const std::string sDir = m_sRoot + "/pkg-" + c.first;
    fs::create_directories(sDir);
    for (const char* pName : {"cmdline.xml", "pkginfo.xml"}) fs::copy_file(kSample + "/" + pName, sDir + "/" + pName);
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    WriteText(sDir + "/installer.xml", OutsideInstallerXml("600"));
    fs::copy_file(sZip, sDir + "/payload.zip");
    const std::string sErr = m_sRoot + "/build-" + c.first + ".err";
    const std::string sCommand = kBin + "/updpkg-build --package " + sDir + " --out " + m_sRoot + "/out-" + c.first +
                                 " --runner " + kBin + "/updpkg >/dev/null 2>'" + sErr + "'";
    const auto nStart = testsupport::CpuTimeUsed();
    EXPECT_NE(std::system(sCommand.c_str()), 0) << c.first;
    EXPECT_LT(testsupport::CpuTimeUsed() - nStart, std::chrono::seconds(10 * testsupport::kTimeScale));
    EXPECT_NE(ReadText(sErr).find(c.second), std::string::npos) << c.first << ": " << ReadText(sErr);
  }
}

TEST_F(PayloadRunTest, TruncatedPayloadFailsWithoutInstalling) {
  const std::string sPackage = MakePackage();
  const auto nSize = fs::file_size(sPackage);
  fs::resize_file(sPackage, nSize - 30);
  const int nStatus = Run(sPackage, {"/s"});
  EXPECT_NE(nStatus, 0);
  EXPECT_NE(nStatus, -1);
  EXPECT_FALSE(fs::exists(Out()));
  EXPECT_TRUE(WorkFolders().empty());
}

// A data folder given relative to the current folder: the installer still
// gets full paths and the work folder is removed after the run.
// Links are never removed on the way to the work folder: a data folder
// reached through a link is used where it points, and a link planted at the
// work folders' parent stops the run and stays as it was.
TEST_F(PayloadRunTest, LinksOnTheWayToTheWorkFolderAreNeverRemoved) {
  const std::string sPackage = MakePackage();
  const std::string sReal = m_sData;
  const std::string sLink = m_sRoot + "/data-link";
  fs::create_directory_symlink(sReal, sLink);
  m_sData = sLink;
  ASSERT_EQ(Run(sPackage, {"/s"}), 0);
  EXPECT_TRUE(fs::is_symlink(sLink));
  EXPECT_NE(ReadText(Out()).find("cwd=" + fs::canonical(sReal).string() + "/updpkg-work/"), std::string::npos);

  m_sData = sReal;
  const std::string sElsewhere = m_sRoot + "/elsewhere";
  fs::create_directories(sElsewhere);
  fs::remove_all(sReal + "/updpkg-work");
  fs::create_directory_symlink(sElsewhere, sReal + "/updpkg-work");
  EXPECT_EQ(Run(sPackage, {"/s"}), 1);
  EXPECT_TRUE(fs::is_symlink(sReal + "/updpkg-work"));
  EXPECT_TRUE(fs::is_empty(sElsewhere));
}

TEST_F(PayloadRunTest, RelativeDataFolderStillRunsAndRemovesTheWorkFolder) {
  const std::string sPackage = MakePackage();
  const std::string sAbsolute = m_sData;
  m_sData = "data";  // Run starts the program in m_sRoot
  ASSERT_EQ(Run(sPackage, {"/s"}), 0);
  m_sData = sAbsolute;
  EXPECT_NE(ReadText(Out()).find("cwd=" + fs::canonical(m_sData).string() + "/updpkg-work/"), std::string::npos);
  EXPECT_TRUE(WorkFolders().empty());
}

// The follow-up starts the maker's installer in the work folder after the
// payload's installer, never from the root folder.
TEST_F(PayloadRunTest, FollowUpRunsTheMakersInstallerInTheWorkFolder) {
  const std::string sPackage =
      MakeMakerPackage("<package type=\"maker\" specversion=\"1.0\" grouping=\"maker-bundle\"/>", "followup");
  ASSERT_EQ(Run(sPackage, {"/u"}), 0) << ReadLog(Log());
  const std::string sRecorded = ReadText(Out());
  const std::string sWorkRoot = fs::canonical(m_sData).string() + "/updpkg-work/";
  EXPECT_NE(sRecorded.find("[/followup]"), std::string::npos) << sRecorded;
  EXPECT_NE(sRecorded.find("[/folder=" + sWorkRoot), std::string::npos) << sRecorded;
  EXPECT_NE(sRecorded.find("cwd=" + sWorkRoot), std::string::npos) << sRecorded;
  EXPECT_TRUE(WorkFolders().empty());
}

// Layout A quotes the drivers path: a value that would change how the
// maker's installer splits its arguments is refused and nothing starts.
TEST_F(PayloadRunTest, MakersQuotedValuesCannotSplitItsArguments) {
  const std::string sPackage =
      MakeMakerPackage("<package type=\"maker\" specversion=\"3.0\" grouping=\"maker\"/>", "makerinstall");
  for (const std::string& sValue : {std::string("/drv dir\\"), std::string("/drv\\\\")}) {
    std::remove(Out().c_str());
    EXPECT_EQ(Run(sPackage, {"/k=" + sValue}), 1) << sValue;
    EXPECT_FALSE(fs::exists(Out())) << sValue;
    EXPECT_NE(ReadLog(Log()).find("Value refused, it would split the maker's arguments"), std::string::npos);
    EXPECT_TRUE(WorkFolders().empty());
  }
  ASSERT_EQ(Run(sPackage, {"/k=/drv dir"}), 0);
  const std::string sRecorded = ReadText(Out());
  EXPECT_NE(sRecorded.find("[/driver=/drv dir]\n[/silent]\n"), std::string::npos) << sRecorded;
}

// The unzip tool runs from a folder of the program's own under the common
// data folder, never from the target; it is started under its own name and
// what it says on standard error reaches the log.
TEST_F(PayloadRunTest, UnzipToolRunsFromItsOwnFolderAndItsMessagesReachTheLog) {
  const std::string sPackage = MakePackage();
  const std::string sTarget = m_sRoot + "/target";
  ASSERT_EQ(Run(sPackage, {"/e=" + sTarget}), 0);
  const std::string sLog = ReadLog(Log());
  const std::string sToolRoot = fs::canonical(m_sData).string() + "/updpkg-tools/";
  EXPECT_NE(sLog.find("Unzip tool: " + sToolRoot), std::string::npos) << sLog;
  EXPECT_EQ(sLog.find("Unzip tool: " + sTarget), std::string::npos);
  EXPECT_TRUE(fs::is_empty(sToolRoot));
  std::vector<std::string> vNames;
  for (const auto& entry : fs::directory_iterator(sTarget)) vNames.push_back(entry.path().filename().string());
  EXPECT_EQ(vNames, std::vector<std::string>{"record.sh"});

  // A file of the user's where the payload needs a folder makes the tool fail.
  const std::string sZip = MakeZip(m_sRoot + "/bad.zip", "z.writestr('sub/file', 'x')\n");
  fs::create_directories(m_sRoot + "/bad-target");
  WriteText(m_sRoot + "/bad-target/sub", "the user's");
  EXPECT_EQ(Run(MakePackage("600", sZip), {"/e=" + m_sRoot + "/bad-target"}), 1);
  const std::string sBadLog = ReadLog(Log());
  EXPECT_NE(sBadLog.find("Unzip: updpkg-unzip: "), std::string::npos) << sBadLog;
  EXPECT_EQ(sBadLog.find("-o:"), std::string::npos);
}

// A payload file named like an application-package tool replaces the tool
// in the target and is the user's: only the tool still there as written is
// removed.
TEST_F(PayloadRunTest, PayloadFileNamedLikeAToolIsKept) {
  const std::string sZip = MakeZip(m_sRoot + "/appx.zip",
                                   "z.writestr('appx-install', 'payload own')\n"
                                   "z.writestr('data.txt', 'x')\n");
  const std::string sTarget = m_sRoot + "/out";
  ASSERT_EQ(Run(MakePackage("600", sZip), {"/e=" + sTarget}), 0);
  EXPECT_EQ(ReadText(sTarget + "/appx-install"), "payload own");
  EXPECT_FALSE(fs::exists(sTarget + "/appx-rollback"));
  EXPECT_TRUE(fs::exists(sTarget + "/data.txt"));
}

// A payload tree deeper than the path limit is removed with its work folder.
TEST_F(PayloadRunTest, WorkFolderDeeperThanThePathLimitIsRemoved) {
  // No archive entry may name a path past the limit, so the installer grows
  // the tree in its work folder before it records: two halves, each within
  // the limit, one moved to the bottom of the other.
  std::string sHalf;
  for (int i = 0; i < 60; ++i) sHalf += (i == 0 ? "" : "/") + std::string(40, 'd');
  const std::string sDeep = "#!/bin/sh\nmkdir -p '" + sHalf + "' 'x/" + sHalf + "' && echo deep > 'x/" + sHalf +
                            "/leaf.txt' && mv x '" + sHalf + "/x' || exit 1\n";
  WriteText(m_sRoot + "/record.sh", sDeep + kRecorder);
  fs::permissions(m_sRoot + "/record.sh", fs::perms(0755));
  const std::string sZip = MakeZip(m_sRoot + "/deep.zip", "z.write('" + m_sRoot + "/record.sh', 'record.sh')\n");
  const std::string sPackage = MakePackage("600", sZip);
  ASSERT_EQ(Run(sPackage, {"/s"}), 0) << ReadLog(Log());
  EXPECT_NE(ReadText(Out()).find("[/target=/tmp/a b]"), std::string::npos);
  EXPECT_TRUE(WorkFolders().empty());
  EXPECT_EQ(ReadLog(Log()).find("The work folder was not removed"), std::string::npos);
}

// The installer's log is copied as a stream in bounded pieces: a large one
// arrives byte for byte (as UTF-16LE) and the runner's memory stays flat.
TEST_F(PayloadRunTest, LargeInstallerLogIsCopiedWholeWithFlatMemory) {
  const std::string sPackage = MakePackage();
  constexpr long kLines = 600000;  // 24 MB of installer log
  // Run in a child of our own, so that the peak memory of its children is
  // this run's alone.
  const std::string sPeakFile = m_sRoot + "/peak.txt";
  const pid_t nPid = fork();
  if (nPid == 0) {
    const int nStatus = Run(sPackage, {"/s"}, "UPDPKG_TEST_LOG_LINES=" + std::to_string(kLines));
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::ofstream(sPeakFile) << usage.ru_maxrss;
    _exit(nStatus == 0 ? 0 : 1);
  }
  int nStatus = 0;
  ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  const long nPeakKiB = std::stol(ReadText(sPeakFile));
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(nPeakKiB, 32 * 1024) << "peak memory of the run in KiB";
  }

  // The log holds the installer's text from its first line to its last,
  // compared a piece at a time.
  std::ifstream log(Log(), std::ios::binary);
  const std::string sFirst = "RECORDER LOG LINE\n";
  std::string sExpected = sFirst;
  auto widen = [](const std::string& sText) {
    std::string sBytes;
    for (char ch : sText) sBytes += std::string{ch, '\0'};
    return sBytes;
  };
  std::string sWindow((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  const std::size_t nStart = sWindow.find(widen(sFirst));
  ASSERT_NE(nStart, std::string::npos);
  std::size_t nPos = nStart;
  char szLine[64];
  for (long nLine = 1; nLine <= kLines; ++nLine) {
    std::snprintf(szLine, sizeof szLine, "line %09ld of a large installer log\n", nLine);
    sExpected += szLine;
    if (sExpected.size() < 64 * 1024 && nLine < kLines) continue;
    const std::string sBytes = widen(sExpected);
    ASSERT_EQ(sWindow.compare(nPos, sBytes.size(), sBytes), 0) << "piece ending at line " << nLine;
    nPos += sBytes.size();
    sExpected.clear();
  }
  EXPECT_EQ(sWindow.compare(nPos, 4, widen("\r\n")), 0);
}
