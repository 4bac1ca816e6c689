// A run's lifecycle end to end: packages built by the tests and run as
// processes that the tests signal, kill and start side by side, checked by
// exit status, standard error, the log's bytes, the folders left behind and
// the installer processes still alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <dirent.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/SanitizerSupport.h"
#include "tests/TestFiles.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testfiles::IsGone;
using testfiles::ParentOf;
using testfiles::ReadText;
using testfiles::WriteText;

const std::string kBin = UPDPKG_BIN_DIR;
const std::string kSample = std::string(UPDPKG_SOURCE_DIR) + "/resources/sample";
const std::string kInterruptedLine = "The run was interrupted by ";
const std::string kFailedLine = "updpkg: the update failed: ";

// The installer: notes its process and its child's in the trace file, marks
// its start and end with the time, writes its log, and waits as long as the
// test asks (UPDPKG_TEST_BIG_LOG: so many lines of log; UPDPKG_TEST_SIGIGN:
// the signals it ignores, as /proc shows them, into that file). With
// UPDPKG_TEST_STUBBORN its child ignores TERM. With
// UPDPKG_TEST_STOP_SELF it stops itself instead, and notes TERM once it runs
// again: the shell runs the trap only when the stopped kill returns.
const char* const kInstaller = R"SH(#!/bin/sh
trace="$UPDPKG_TEST_TRACE"
for a in "$@"; do case $a in /log=*) UPDPKG_TEST_LOG="${a#/log=}"; echo "INSTALLER LOG LINE" >> "$UPDPKG_TEST_LOG" ;; esac; done
echo "start $(date +%s%N)" >> "$trace"
if [ -n "$UPDPKG_TEST_STOP_SELF" ]; then
  trap 'echo "heard $$" >> "$trace"; exit 7' TERM
  echo "installer $$" >> "$trace"
  kill -STOP $$
  exit 0
fi
if [ -n "$UPDPKG_TEST_STUBBORN" ]; then
  sh -c "trap '' TERM INT HUP; echo ready 1 >> '$trace'; sleep ${UPDPKG_TEST_SLEEP:-0}" &
else
  sleep "${UPDPKG_TEST_SLEEP:-0}" &
fi
echo "child $!" >> "$trace"
if [ -n "$UPDPKG_TEST_MOUNT_INSIDE" ]; then
  mkdir inner && mount --bind "$UPDPKG_TEST_MOUNT_INSIDE" inner || echo "mountfailed 1" >> "$trace"
fi
if [ -n "$UPDPKG_TEST_MOUNT_HERE" ]; then
  mount --bind "$UPDPKG_TEST_MOUNT_HERE" "$(pwd -P)" || echo "mountfailed 1" >> "$trace"
fi
[ -n "$UPDPKG_TEST_BIG_LOG" ] && seq -f 'installer log line %09g' 1 "$UPDPKG_TEST_BIG_LOG" >> "$UPDPKG_TEST_LOG"
[ -n "$UPDPKG_TEST_SIGIGN" ] && grep SigIgn /proc/$$/status > "$UPDPKG_TEST_SIGIGN"
echo "installer $$" >> "$trace"
wait
echo "end $(date +%s%N)" >> "$trace"
exit 0
)SH";

const char* const kInstallerXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<installer xmlns="urn:updpkg:installer">
  <package type="script" specversion="1.0"/>
  <entries><entry><exe>inst.sh</exe><args></args></entry></entries>
  <behaviors><behavior name="silent"/><behavior name="interact"/></behaviors>
  <parameters><parameter name="instlog"><quoted prefix="/log=" value="yes"/></parameter></parameters>
  <support><group id="silent"/></support>
  <execution timeout="600"/>
  <exitcodes><exitcode code="0" result="success"/></exitcodes>
</installer>
)";

// The UTF-16LE log as narrow text; a byte-order mark reads as '#'.
std::string ReadLog(const std::string& sPath) {
  const std::string sBytes = ReadText(sPath);
  std::string sText;
  for (std::size_t i = 0; i + 1 < sBytes.size(); i += 2) {
    const unsigned n = static_cast<unsigned char>(sBytes[i]) | (static_cast<unsigned char>(sBytes[i + 1]) << 8);
    sText += n == 0xFEFF ? '#' : n < 0x80 ? static_cast<char>(n) : '?';
  }
  return sText;
}

std::size_t CountOf(const std::string& sText, const std::string& sPart) {
  std::size_t nCount = 0;
  for (std::size_t n = sText.find(sPart); n != std::string::npos; n = sText.find(sPart, n + 1)) ++nCount;
  return nCount;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit * testsupport::kTimeScale;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A package process started in the background: standard error goes to a
// file, the environment is the test's plus the given variables, and it
// starts with the given signals ignored, as a caller may leave them (the
// others at their defaults, whatever the test program was started with).
class Started {
 public:
  Started(const std::string& sPackage, const std::vector<std::string>& vArgs, const std::vector<std::string>& vEnv,
          const std::string& sErrFile, const std::vector<int>& vIgnored = {})
      : m_sErrFile(sErrFile) {
    m_nPid = fork();
    if (m_nPid == 0) {
      for (const int nSignal : {SIGTERM, SIGINT, SIGHUP}) signal(nSignal, SIG_DFL);
      for (const int nSignal : vIgnored) signal(nSignal, SIG_IGN);
      const int nErr = open(sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int nNull = open("/dev/null", O_RDWR);
      dup2(nNull, 0);
      dup2(nNull, 1);
      dup2(nErr, 2);
      for (const std::string& s : vEnv) putenv(const_cast<char*>(s.c_str()));
      std::vector<char*> vArgv{const_cast<char*>(sPackage.c_str())};
      for (const std::string& s : vArgs) vArgv.push_back(const_cast<char*>(s.c_str()));
      vArgv.push_back(nullptr);
      execv(sPackage.c_str(), vArgv.data());
      _exit(127);
    }
  }
  ~Started() {
    if (m_nPid > 0 && m_nStatus < 0) {
      kill(m_nPid, SIGKILL);
      Wait(std::chrono::seconds(10));
    }
  }
  int Pid() const { return m_nPid; }
  // The exit status, or -1 when it has not ended in time (128 + signal when killed).
  int Wait(std::chrono::milliseconds limit) {
    WaitUntil(
        [&] {
          int nStatus = 0;
          if (m_nStatus < 0 && waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid) {
            m_nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
          }
          return m_nStatus >= 0;
        },
        limit);
    if (m_nStatus >= 0) {
      EXPECT_FALSE(testsupport::HoldsSanitizerReport(Err())) << Err();
    }
    return m_nStatus;
  }
  std::string Err() const { return ReadText(m_sErrFile); }

 private:
  int m_nPid = -1;
  int m_nStatus = -1;
  std::string m_sErrFile;
};

class RunLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string sTemplate = (fs::temp_directory_path() / "updpkg-lifecycle-XXXXXX").string();
    m_sRoot = mkdtemp(&sTemplate[0]);
    m_sData = m_sRoot + "/data";
    fs::create_directories(m_sData);
    fs::create_directories(m_sRoot + "/machine");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_sRoot, ec);
  }

  // The sample's descriptions with the test installer as the payload, plus
  // the given zip of further payload entries.
  // sReleaseId, when given, makes it another package than the sample;
  // payload adds files beside the installer (without sExtraZip).
  std::string MakePackage(const std::string& sExtraZip = std::string(), const std::string& sReleaseId = std::string(),
                          const std::map<std::string, std::string>& payload = {}) {
    const std::string sDir = m_sRoot + "/pkg" + std::to_string(++m_nPackages);
    fs::create_directories(sDir + "/payload");
    fs::copy_file(kSample + "/cmdline.xml", sDir + "/cmdline.xml");
    std::string sInfo = ReadText(kSample + "/pkginfo.xml");
    if (!sReleaseId.empty()) sInfo.replace(sInfo.find("SMPL-1001"), 9, sReleaseId);
    WriteText(sDir + "/pkginfo.xml", sInfo);
    fs::copy(kSample + "/helpers", sDir + "/helpers");
    WriteText(sDir + "/installer.xml", kInstallerXml);
    if (sExtraZip.empty()) {
      WriteText(sDir + "/payload/inst.sh", kInstaller);
      fs::permissions(sDir + "/payload/inst.sh", fs::perms(0755));
      for (const auto& file : payload) WriteText(sDir + "/payload/" + file.first, file.second);
    } else {
      fs::remove(sDir + "/payload");
      fs::copy_file(sExtraZip, sDir + "/payload.zip");
    }
    const std::string sOut = m_sRoot + "/package" + std::to_string(m_nPackages);
    const std::string sCommand =
        kBin + "/updpkg-build --package " + sDir + " --out " + sOut + " --runner " + kBin + "/updpkg >/dev/null 2>&1";
    EXPECT_EQ(std::system(sCommand.c_str()), 0);
    return sOut;
  }

  std::vector<std::string> Env(const std::vector<std::string>& vMore = {}) const {
    std::vector<std::string> vEnv{"UPDPKG_DATA=" + m_sData, "UPDPKG_MACHINE=" + m_sRoot + "/machine",
                                  "UPDPKG_TEST_TRACE=" + Trace()};
    vEnv.insert(vEnv.end(), vMore.begin(), vMore.end());
    return vEnv;
  }
  std::unique_ptr<Started> Start(const std::string& sPackage, const std::vector<std::string>& vArgs,
                                 const std::vector<std::string>& vEnv, const std::string& sName = "err",
                                 const std::vector<int>& vIgnored = {}) {
    return std::make_unique<Started>(sPackage, vArgs, vEnv, m_sRoot + "/" + sName + ".txt", vIgnored);
  }
  // A run to its end (60 s at most).
  int RunToEnd(const std::string& sPackage, const std::vector<std::string>& vArgs, const std::vector<std::string>& vEnv,
               std::string* pErr = nullptr) {
    auto pRun = Start(sPackage, vArgs, vEnv, "sync-err");
    const int nStatus = pRun->Wait(std::chrono::seconds(60));
    if (pErr) *pErr = pRun->Err();
    return nStatus;
  }

  std::string Trace() const { return m_sRoot + "/trace.txt"; }
  std::string Log() const { return m_sRoot + "/run.log"; }
  // The pids the installer noted under a key.
  std::vector<int> Noted(const std::string& sKey) const {
    std::vector<int> vPids;
    std::istringstream in(ReadText(Trace()));
    std::string sWord;
    long long nValue = 0;
    while (in >> sWord >> nValue) {
      if (sWord == sKey) vPids.push_back(static_cast<int>(nValue));
    }
    return vPids;
  }
  // The extraction locks left in the locks folder.
  std::vector<std::string> TargetLocks() const {
    std::vector<std::string> vLocks;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(m_sData + "/updpkg/locks", ec)) {
      if (entry.path().filename().string().rfind(".target-", 0) == 0) vLocks.push_back(entry.path().string());
    }
    return vLocks;
  }
  // The UUID folders left in the work and tool folders.
  std::vector<std::string> RunFolders() const {
    std::vector<std::string> vFolders;
    for (const char* pSub : {"/updpkg-work", "/updpkg-tools"}) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(m_sData + pSub, ec)) vFolders.push_back(entry.path().string());
    }
    return vFolders;
  }

  std::string m_sRoot, m_sData;
  int m_nPackages = 0;
};

std::string MakeZip(const std::string& sPath, const std::string& sPython) {
  const std::string sScript =
      "import zipfile\nz = zipfile.ZipFile('" + sPath + "', 'w', zipfile.ZIP_DEFLATED)\n" + sPython + "z.close()\n";
  WriteText(sPath + ".py", sScript);
  EXPECT_EQ(std::system(("python3 '" + sPath + ".py'").c_str()), 0);
  return sPath;
}

struct SignalCase {
  const char* pName;
  int nSignal;
  bool bStubbornChild;  // the installer's child ignores the signal
};

class Interrupted : public RunLifecycle, public ::testing::WithParamInterface<SignalCase> {
 protected:
  // What every interrupted run leaves: the fail code, no run folders, a log
  // that ends with the interrupted line and the exit status line, one
  // console line.
  void ExpectCleanEnd(Started& run, int nStatus) {
    EXPECT_EQ(nStatus, 1) << run.Err();
    EXPECT_TRUE(RunFolders().empty());
    const std::string sLog = ReadLog(Log());
    const std::size_t nInterrupted = sLog.rfind(kInterruptedLine);
    ASSERT_NE(nInterrupted, std::string::npos) << sLog;
    const std::string sName = GetParam().nSignal == SIGTERM  ? "SIGTERM"
                              : GetParam().nSignal == SIGINT ? "SIGINT"
                                                             : "SIGHUP";
    EXPECT_EQ(sLog.compare(nInterrupted + kInterruptedLine.size(), sName.size(), sName), 0);
    const std::size_t nExitLine = sLog.rfind("Exit status: 1, result code: 1\r\n");
    ASSERT_NE(nExitLine, std::string::npos) << sLog;
    EXPECT_GT(nExitLine, nInterrupted);
    EXPECT_EQ(nExitLine + std::string("Exit status: 1, result code: 1\r\n").size(), sLog.size())
        << sLog.substr(nExitLine);
    EXPECT_EQ(CountOf(run.Err(), kFailedLine), 1u) << run.Err();
    EXPECT_NE(run.Err().find(sName), std::string::npos) << run.Err();
  }
};

TEST_P(Interrupted, DuringTheInstallerEndsItsGroupCopiesItsLogAndRemovesTheFolders) {
  const std::string sPackage = MakePackage();
  std::vector<std::string> vEnv = Env({"UPDPKG_TEST_SLEEP=60"});
  if (GetParam().bStubbornChild) vEnv.push_back("UPDPKG_TEST_STUBBORN=1");
  auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, vEnv);
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  if (GetParam().bStubbornChild) {
    ASSERT_TRUE(WaitUntil([&] { return !Noted("ready").empty(); }, std::chrono::seconds(20)));
  }
  const int nInstaller = Noted("installer")[0];
  const int nChild = Noted("child")[0];
  const auto start = Clock::now();
  ASSERT_EQ(kill(pRun->Pid(), GetParam().nSignal), 0);
  // A stubborn child holds the run until the grace time has passed, then
  // goes with the whole group.
  const int nStatus = pRun->Wait(std::chrono::seconds(15));
  ASSERT_NE(nStatus, -1) << "the package did not end";
  if (GetParam().bStubbornChild) {
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4500));
  }
  EXPECT_TRUE(WaitUntil([&] { return IsGone(nInstaller) && IsGone(nChild); }, std::chrono::seconds(20)));
  ExpectCleanEnd(*pRun, nStatus);
  EXPECT_NE(ReadLog(Log()).find("INSTALLER LOG LINE"), std::string::npos);
}

// The unzip tool stops itself mid-extraction (once its first file is
// written), so the signal always finds it at work; a stopped tool is
// continued to hear it.
class InterruptedWithoutInstaller : public Interrupted {};

TEST_P(InterruptedWithoutInstaller, DuringExtractionEndsTheToolAndRemovesTheFolders) {
  const std::string sZip =
      MakeZip(m_sRoot + "/two.zip", "z.writestr('inst.sh', 'exit 0')\nz.writestr('data.bin', bytes(1 << 20))\n");
  const std::string sPackage = MakePackage(sZip);
  auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_UNZIP_STOP_AFTER=1"}));
  int nTool = 0;
  // The tool runs under the package (through the guard that leads its
  // group).
  ASSERT_TRUE(WaitUntil([&] { return (nTool = testfiles::StoppedDescendant(pRun->Pid(), "updpkg-unzip")) != 0; },
                        std::chrono::seconds(20)));
  ASSERT_EQ(kill(pRun->Pid(), GetParam().nSignal), 0);
  const int nStatus = pRun->Wait(std::chrono::seconds(10));
  ASSERT_NE(nStatus, -1) << "the package did not end";
  EXPECT_TRUE(WaitUntil([&] { return IsGone(nTool); }, std::chrono::seconds(20)));
  ExpectCleanEnd(*pRun, nStatus);
  EXPECT_FALSE(fs::exists(Trace())) << "the installer ran";
}

// With no child running (here the dialog, stuck writing its page into a
// pipe no one reads), the signal ends the run all the same.
TEST_P(InterruptedWithoutInstaller, WithNoChildRunningEndsTheRunAllTheSame) {
  const std::string sPackage = MakePackage();
  const std::string sMachine = m_sRoot + "/machine";
  WriteText(sMachine + "/dialog-script.txt", "dump page.fifo\n");
  ASSERT_EQ(mkfifo((sMachine + "/page.fifo").c_str(), 0600), 0);
  auto pRun = Start(sPackage, {"/l=" + Log()}, Env());
  const std::string sWaitChannel = "/proc/" + std::to_string(pRun->Pid()) + "/wchan";
  WaitUntil([&] { return ReadText(sWaitChannel) == "wait_for_partner"; }, std::chrono::seconds(10));
  ASSERT_EQ(kill(pRun->Pid(), GetParam().nSignal), 0);
  const int nStatus = pRun->Wait(std::chrono::seconds(10));
  ASSERT_NE(nStatus, -1) << "the package did not end";
  ExpectCleanEnd(*pRun, nStatus);
}

// The kernel functions the package's threads wait in.
std::vector<std::string> WaitChannels(int nPid) {
  std::vector<std::string> vChannels;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(nPid) + "/task", ec)) {
    vChannels.push_back(ReadText(entry.path().string() + "/wchan"));
  }
  return vChannels;
}

bool Holds(const std::vector<std::string>& vTexts, const std::string& sText) {
  for (const std::string& s : vTexts) {
    if (s.find(sText) != std::string::npos) return true;
  }
  return false;
}

// The ending runs on the watcher while the main thread goes on. Here it is
// held after it has looked at the run's folders (its console line waits on
// a full pipe) while the main thread, let go from the page it was dumping,
// goes on to install: it must make no folder the ending does not remove.
TEST_F(RunLifecycle, AnEndingHeldOnItsConsoleLineLeavesNoFolderMadeMeanwhile) {
  const std::string sPackage = MakePackage();
  const std::string sMachine = m_sRoot + "/machine";
  WriteText(sMachine + "/dialog-script.txt", "dump page.fifo\nclick installbutton\n");
  ASSERT_EQ(mkfifo((sMachine + "/page.fifo").c_str(), 0600), 0);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  const std::vector<std::string> vEnv = Env();
  const pid_t nPid = fork();
  if (nPid == 0) {
    const int nNull = open("/dev/null", O_RDWR);
    dup2(nNull, 0);
    dup2(nNull, 1);
    dup2(err[1], 2);
    for (const std::string& sVar : vEnv) putenv(const_cast<char*>(sVar.c_str()));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(sPackage.c_str(), sPackage.c_str(), ("/l=" + Log()).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  int nStatus = -1;
  auto reap = [&](std::chrono::milliseconds limit) {
    return WaitUntil([&] { return waitpid(nPid, &nStatus, WNOHANG) == nPid; }, limit);
  };
  // A pipe of its own keeps its blocking writes whatever this end does.
  const int nFill = open(("/proc/self/fd/" + std::to_string(err[0])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(nFill, 0);
  const std::string sMain = "/proc/" + std::to_string(nPid) + "/wchan";
  ASSERT_TRUE(WaitUntil([&] { return ReadText(sMain) == "wait_for_partner"; }, std::chrono::seconds(20)));
  const std::string sBlock(4096, 'x');
  while (write(nFill, sBlock.data(), sBlock.size()) > 0) {
  }
  ASSERT_EQ(kill(nPid, SIGTERM), 0);
  ASSERT_TRUE(WaitUntil([&] { return Holds(WaitChannels(nPid), "pipe_write"); }, std::chrono::seconds(10)))
      << "the ending never wrote its console line";
  // The page is read, so the dump ends and the script clicks Install.
  const int nPage = open((sMachine + "/page.fifo").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(nPage, 0);
  char buffer[4096];
  while (read(nPage, buffer, sizeof buffer) > 0) {
  }
  close(nPage);
  // The main thread goes as far as it may: waiting for a lock, or for the
  // process to end once it would start a program.
  WaitUntil(
      [&] {
        const std::string sWait = ReadText(sMain);
        return sWait.find("futex") != std::string::npos || sWait.find("pause") != std::string::npos;
      },
      std::chrono::seconds(10));
  const std::vector<std::string> vMadeMeanwhile = RunFolders();
  close(nFill);
  std::string sErr;
  while (!reap(std::chrono::milliseconds(10))) {
    const ssize_t nRead = read(err[0], buffer, sizeof buffer);
    if (nRead > 0) sErr.append(buffer, static_cast<std::size_t>(nRead));
  }
  close(err[0]);
  EXPECT_TRUE(vMadeMeanwhile.empty()) << vMadeMeanwhile.front();
  EXPECT_TRUE(RunFolders().empty());
  ASSERT_TRUE(WIFEXITED(nStatus));
  EXPECT_EQ(WEXITSTATUS(nStatus), 1);
  EXPECT_NE(ReadLog(Log()).find(kInterruptedLine + "SIGTERM"), std::string::npos);
  EXPECT_FALSE(fs::exists(Trace())) << "the installer ran";
}

// The process's state letter ('T' when stopped), 0 when it is gone.
char StateOf(int nPid) {
  const std::string sStat = ReadText("/proc/" + std::to_string(nPid) + "/stat");
  const std::size_t nEnd = sStat.rfind(')');
  return nEnd == std::string::npos || nEnd + 2 >= sStat.size() ? 0 : sStat[nEnd + 2];
}

// A stopped program would hear the ending's signal only once continued; the
// kill that follows the grace time would end it without its having heard.
TEST_F(RunLifecycle, AnInterruptContinuesAStoppedInstallerSoItHearsTheSignal) {
  const std::string sPackage = MakePackage();
  auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_STOP_SELF=1"}));
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  const int nInstaller = Noted("installer")[0];
  ASSERT_TRUE(WaitUntil([&] { return StateOf(nInstaller) == 'T'; }, std::chrono::seconds(20)));
  ASSERT_EQ(kill(pRun->Pid(), SIGTERM), 0);
  const int nStatus = pRun->Wait(std::chrono::seconds(15));
  ASSERT_NE(nStatus, -1) << "the package did not end";
  EXPECT_EQ(nStatus, 1) << pRun->Err();
  EXPECT_EQ(Noted("heard"), std::vector<int>{nInstaller}) << "the stopped installer never heard the signal";
  EXPECT_TRUE(WaitUntil([&] { return IsGone(nInstaller); }, std::chrono::seconds(20)));
  EXPECT_TRUE(RunFolders().empty());
}

std::string CaseName(const ::testing::TestParamInfo<SignalCase>& caseInfo) { return caseInfo.param.pName; }

const SignalCase kSignals[] = {{"TERM", SIGTERM, false}, {"INT", SIGINT, false}, {"HUP", SIGHUP, false}};

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(kSignals[0], kSignals[1], kSignals[2],
                                           SignalCase{"TERMStubbornChild", SIGTERM, true}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWithoutInstaller, ::testing::ValuesIn(kSignals), CaseName);

// A signal the caller left ignored (nohup, a shell's background job) stays
// ignored, for the run and for its installer: one that reaches both while
// the installer runs, as a hang-up reaches them, ends neither, and the
// install finishes.
class IgnoredByTheCaller : public RunLifecycle, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(IgnoredByTheCaller, StaysIgnoredForTheRunAndItsInstaller) {
  const int nSignal = GetParam().nSignal;
  const std::string sPackage = MakePackage();
  const std::string sIgnored = m_sRoot + "/sigign.txt";
  auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=60", "UPDPKG_TEST_SIGIGN=" + sIgnored}),
                    "err", {nSignal});
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  const int nInstaller = Noted("installer")[0];
  ASSERT_EQ(kill(pRun->Pid(), nSignal), 0);
  ASSERT_EQ(killpg(getpgid(nInstaller), nSignal), 0);
  // Pending from here on where it is not ignored; the installer's wait then
  // ends with its child.
  kill(Noted("child")[0], SIGKILL);
  EXPECT_EQ(pRun->Wait(std::chrono::seconds(60)), 0) << pRun->Err();
  EXPECT_EQ(ReadLog(Log()).find(kInterruptedLine), std::string::npos);
  // The mask in hexadecimal, bit N-1 for signal N.
  const std::string sLine = ReadText(sIgnored);
  ASSERT_EQ(sLine.rfind("SigIgn:", 0), 0u) << sLine;
  EXPECT_NE(std::stoull(sLine.substr(7), nullptr, 16) & (1ull << (nSignal - 1)), 0u) << sLine;
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredByTheCaller, ::testing::ValuesIn(kSignals), CaseName);

// The guard never execs, so close-on-exec never drops what it got from the
// run: it must hold nothing of the run's (lock, log, pipes) while the
// installer runs, only its standard streams; the installer keeps what it
// inherits on purpose, its work folder held and locked.
TEST_F(RunLifecycle, TheGuardHoldsNothingOfTheRunWhileTheInstallerRuns) {
  const std::string sPackage = MakePackage();
  auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=60"}));
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  const int nInstaller = Noted("installer")[0];
  const int nGuard = ParentOf(nInstaller);
  ASSERT_NE(nGuard, pRun->Pid());
  ASSERT_EQ(ParentOf(nGuard), pRun->Pid());
  std::vector<std::string> vHeld;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(nGuard) + "/fd")) {
    if (std::stoi(entry.path().filename().string()) <= 2) continue;
    std::error_code ec;
    vHeld.push_back(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), ec).string());
  }
  std::string sHeld;
  for (const std::string& s : vHeld) sHeld += s + "\n";
  EXPECT_TRUE(vHeld.empty()) << sHeld;
  bool bHoldsWorkFolder = false;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(nInstaller) + "/fd")) {
    std::error_code ec;
    bHoldsWorkFolder =
        bHoldsWorkFolder || fs::read_symlink(entry.path(), ec).string().find("/updpkg-work/") != std::string::npos;
  }
  EXPECT_TRUE(bHoldsWorkFolder);
}

// A run killed outright leaves its folders; the next run removes them, but
// never a folder a live run holds, nor one that is not a run folder.
TEST_F(RunLifecycle, KilledRunsFoldersAreSweptByTheNextRun) {
  const std::string sPackage = MakePackage();
  {
    auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=60"}));
    ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
    const int nInstaller = Noted("installer")[0];
    kill(pRun->Pid(), SIGKILL);
    ASSERT_EQ(pRun->Wait(std::chrono::seconds(10)), 128 + SIGKILL);
    // The installer's group goes too, as it does when its parent dies.
    kill(-nInstaller, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return IsGone(nInstaller); }, std::chrono::seconds(30)));
  }
  ASSERT_EQ(RunFolders().size(), 1u);
  const std::string sLeft = RunFolders()[0];
  const std::string sLive = m_sData + "/updpkg-work/00000000-1111-2222-3333-444444444444";
  const std::string sOther = m_sData + "/updpkg-work/not-a-run-folder";
  fs::create_directories(sLive);
  fs::create_directories(sOther);
  const int nLive = open(sLive.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(nLive, LOCK_EX), 0);
  // A query leaves the folders to the next run that makes some.
  EXPECT_EQ(RunToEnd(sPackage, {"/?", "/l=" + Log()}, Env()), 0);
  EXPECT_TRUE(fs::exists(sLeft));
  EXPECT_EQ(RunToEnd(sPackage, {"/s", "/l=" + Log()}, Env()), 0);
  close(nLive);
  EXPECT_FALSE(fs::exists(sLeft));
  EXPECT_TRUE(fs::exists(sLive));
  EXPECT_TRUE(fs::exists(sOther));
  EXPECT_NE(ReadLog(Log()).find("Removed the folder of a run that has ended: " + sLeft), std::string::npos);
}

// Another local user, as nobody, opening and locking everything of the data
// folder that they can open, in the given mode; the locks last until the
// returned process is killed. Returns its pid, or -1.
pid_t HoldEveryLockAs(uid_t nUser, const std::string& sFolder, int nMode, int& nHeld) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t nPid = fork();
  if (nPid == 0) {
    close(fds[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(nUser, nUser, nUser) != 0 || setresuid(nUser, nUser, nUser) != 0) {
      _exit(1);
    }
    int nCount = 0;
    std::vector<std::string> vFolders{sFolder};
    while (!vFolders.empty()) {
      const std::string sPath = vFolders.back();
      vFolders.pop_back();
      const int nFd = open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (nFd < 0) continue;
      if (flock(nFd, nMode | LOCK_NB) == 0) ++nCount;
      if (DIR* pDir = fdopendir(dup(nFd))) {
        while (dirent* pEntry = readdir(pDir)) {
          const std::string sName = pEntry->d_name;
          if (sName != "." && sName != "..") vFolders.push_back(sPath + "/" + sName);
        }
        closedir(pDir);
      }
    }
    (void)!write(fds[1], &nCount, sizeof nCount);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  nHeld = 0;
  if (nPid < 0 || read(fds[0], &nHeld, sizeof nHeld) != sizeof nHeld) nHeld = -1;
  close(fds[0]);
  return nPid;
}

// No lock another user can take decides a run: whatever they hold, shared
// or exclusive, root's silent run ends as usual and still sweeps the
// folders of a killed run.
TEST_F(RunLifecycle, AnotherUsersLocksNeitherHoldUpARunNorStopTheSweep) {
  if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  const uid_t nNobody = 65534;
  ASSERT_EQ(chmod(m_sRoot.c_str(), 0755), 0);
  const std::string sPackage = MakePackage();
  ASSERT_EQ(RunToEnd(sPackage, {"/s", "/l=" + Log()}, Env()), 0);
  for (const int nMode : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(nMode == LOCK_SH ? "shared" : "exclusive");
    const std::string sName = std::to_string(nMode) + "a0a0a0a-1111-2222-3333-444444444444";
    const std::vector<std::string> vLeft{m_sData + "/updpkg-work/" + sName, m_sData + "/updpkg-tools/" + sName};
    for (const std::string& sLeft : vLeft) ASSERT_EQ(mkdir(sLeft.c_str(), 0700), 0);
    int nHeld = 0;
    const pid_t nOther = HoldEveryLockAs(nNobody, m_sData, nMode, nHeld);
    ASSERT_GT(nOther, 0);
    // At least the data folder and the work and tools folders' parents.
    EXPECT_GE(nHeld, 3);
    auto pRun = Start(sPackage, {"/s", "/l=" + Log()}, Env(), "other-err");
    const int nStatus = pRun->Wait(std::chrono::seconds(30));
    kill(nOther, SIGKILL);
    waitpid(nOther, nullptr, 0);
    EXPECT_EQ(nStatus, 0) << pRun->Err();
    for (const std::string& sLeft : vLeft) EXPECT_FALSE(fs::exists(sLeft)) << sLeft;
    if (nStatus < 0) break;
  }
}

// The installers' start and end marks in the order they were written.
std::vector<std::string> Marks(const std::string& sTrace) {
  std::vector<std::string> vMarks;
  std::istringstream in(ReadText(sTrace));
  std::string sWord, sValue;
  while (in >> sWord >> sValue) {
    if (sWord == "start" || sWord == "end") vMarks.push_back(sWord);
  }
  return vMarks;
}

// Two runs started together: the second waits for the first, so the
// installers never overlap and the log holds two whole runs.
TEST_F(RunLifecycle, TwoRunsAtOnceNeverOverlapTheirInstallers) {
  const std::string sPackage = MakePackage();
  auto pFirst = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=1"}), "first");
  auto pSecond = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=1"}), "second");
  EXPECT_EQ(pFirst->Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(pSecond->Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(Marks(Trace()), (std::vector<std::string>{"start", "end", "start", "end"}));
  const std::string sLog = ReadLog(Log());
  EXPECT_EQ(CountOf(sLog, "#"), 2u);
  EXPECT_EQ(sLog.find("#", 1), sLog.find("\r\n\r\n#") + 4) << "a run's log began inside the other's";
  EXPECT_NE(sLog.find("Another run of this package is in progress; waiting for it to end"), std::string::npos);
}

// A package's lock file that is not the user's own private plain file, or
// a locks folder others may write to: three runs started together never
// run their installers at once. A file is replaced; where it cannot be (a
// folder, a folder others may change), every run refuses and says why.
struct LockCase {
  const char* pName;
  std::function<void(const std::string& sLock, const std::string& sRoot)> spoil;
  const char* pRefusal;  // what each run says as it refuses; null: the runs go on, one at a time
};

class SpoiledLock : public RunLifecycle, public ::testing::WithParamInterface<LockCase> {};

TEST_P(SpoiledLock, NeverLetsRunsOverlap) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  const std::string sPackage = MakePackage();
  ASSERT_EQ(RunToEnd(sPackage, {"/s", "/l=" + Log()}, Env()), 0);
  std::string sLock;
  for (const auto& entry : fs::directory_iterator(m_sData + "/updpkg/locks")) {
    if (entry.path().filename().string()[0] != '.') sLock = entry.path().string();
  }
  ASSERT_FALSE(sLock.empty());
  WriteText(m_sRoot + "/victim", "victim");
  ASSERT_EQ(chown((m_sRoot + "/victim").c_str(), 65534, 65534), 0);
  GetParam().spoil(sLock, m_sRoot);
  WriteText(Trace(), "");
  std::vector<std::unique_ptr<Started>> vRuns;
  for (int i = 0; i < 3; ++i) {
    vRuns.push_back(Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=0.3"}), "run" + std::to_string(i)));
  }
  for (auto& pRun : vRuns) {
    const int nStatus = pRun->Wait(std::chrono::seconds(60));
    if (GetParam().pRefusal) {
      EXPECT_EQ(nStatus, 1) << pRun->Err();
      EXPECT_NE(pRun->Err().find(GetParam().pRefusal), std::string::npos) << pRun->Err();
    } else {
      EXPECT_EQ(nStatus, 0) << pRun->Err();
    }
  }
  const std::vector<std::string> vMarks = Marks(Trace());
  if (GetParam().pRefusal) {
    EXPECT_TRUE(vMarks.empty());
  } else {
    EXPECT_EQ(vMarks, (std::vector<std::string>{"start", "end", "start", "end", "start", "end"}));
    struct stat st {};
    ASSERT_EQ(lstat(sLock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(ReadText(m_sRoot + "/victim"), "victim");
}

INSTANTIATE_TEST_SUITE_P(
    E2e, SpoiledLock,
    ::testing::Values(
        LockCase{"OthersMayRead", [](const std::string& sLock, const std::string&) { chmod(sLock.c_str(), 0644); },
                 nullptr},
        LockCase{"AnotherUsersFile",
                 [](const std::string& sLock, const std::string&) { ASSERT_EQ(chown(sLock.c_str(), 65534, 65534), 0); },
                 nullptr},
        LockCase{"AFifo",
                 [](const std::string& sLock, const std::string&) {
                   fs::remove(sLock);
                   ASSERT_EQ(mkfifo(sLock.c_str(), 0600), 0);
                 },
                 nullptr},
        LockCase{"ALinkToAnotherUsersFile",
                 [](const std::string& sLock, const std::string& sRoot) {
                   fs::remove(sLock);
                   fs::create_symlink(sRoot + "/victim", sLock);
                 },
                 nullptr},
        LockCase{"AFolder",
                 [](const std::string& sLock, const std::string&) {
                   fs::remove(sLock);
                   fs::create_directory(sLock);
                 },
                 "this package's lock file cannot be had"},
        LockCase{
            "InAFolderTheGroupMayWrite",
            [](const std::string& sLock, const std::string&) { chmod(fs::path(sLock).parent_path().c_str(), 0775); },
            "its group or other users can write to it"}),
    [](const ::testing::TestParamInfo<LockCase>& caseInfo) { return std::string(caseInfo.param.pName); });

TEST_F(RunLifecycle, SilentRunRefusesAfterTheWaitWhileAnotherRuns) {
  const std::string sPackage = MakePackage();
  auto pFirst = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=60"}), "first");
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  // The second run's profile shortens the minute to 60 ms: it gives up
  // while the first, whose installer sleeps a minute, still runs.
  const std::string sMachine = m_sRoot + "/quick";
  fs::create_directories(sMachine);
  WriteText(sMachine + "/clock.txt", "scale = 1000\n");
  const std::string sLogBefore = ReadText(Log());
  std::string sErr;
  EXPECT_EQ(RunToEnd(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_MACHINE=" + sMachine}), &sErr), 1);
  EXPECT_EQ(pFirst->Wait(std::chrono::milliseconds(0)), -1) << "the second run waited for the first to end";
  EXPECT_EQ(CountOf(sErr, kFailedLine), 1u) << sErr;
  EXPECT_NE(sErr.find("another run of this package is in progress"), std::string::npos) << sErr;
  EXPECT_EQ(Noted("installer").size(), 1u);
  EXPECT_EQ(ReadText(Log()).substr(0, sLogBefore.size()), sLogBefore);
  EXPECT_EQ(CountOf(ReadLog(Log()), "#"), 1u);
  kill(pFirst->Pid(), SIGTERM);
  EXPECT_NE(pFirst->Wait(std::chrono::seconds(15)), -1);
}

// Requests that only read the descriptions answer while an install holds
// the package, with the status they give when it is free; a second install
// says at once that it waits.
TEST_F(RunLifecycle, QueriesAnswerWhileAnInstallRunsAndASecondInstallSaysItWaits) {
  const std::string sPackage = MakePackage();
  const std::vector<std::vector<std::string>> vQueries = {
      {"/c"}, {"/?"}, {"/h"}, {"/list"}, {"/list=" + m_sRoot + "/list.txt"}, {"/nosuchoption"}, {"/s", "/e=x"}};
  std::vector<int> vIdle;
  for (const auto& vArgs : vQueries) vIdle.push_back(RunToEnd(sPackage, vArgs, Env()));

  auto pFirst = Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_SLEEP=60"}), "first");
  ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20)));
  for (std::size_t i = 0; i < vQueries.size(); ++i) {
    auto pQuery = Start(sPackage, vQueries[i], Env(), "query");
    // Well short of the installer's minute: a query that waited would still
    // be waiting.
    EXPECT_EQ(pQuery->Wait(std::chrono::seconds(20)), vIdle[i]) << vQueries[i][0] << ": " << pQuery->Err();
    EXPECT_EQ(pQuery->Err().find("waiting for another run"), std::string::npos) << pQuery->Err();
  }

  auto pSecond = Start(sPackage, {"/s", "/l=" + m_sRoot + "/second.log"}, Env(), "second");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return pSecond->Err().find("updpkg: waiting for another run of this package to end\n") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << pSecond->Err();
  EXPECT_EQ(Noted("installer").size(), 1u);
  EXPECT_EQ(pFirst->Wait(std::chrono::milliseconds(0)), -1) << "the first run ended before the second said it waits";
  kill(pFirst->Pid(), SIGTERM);
  EXPECT_NE(pFirst->Wait(std::chrono::seconds(15)), -1);
  EXPECT_EQ(pSecond->Wait(std::chrono::seconds(60)), 0) << pSecond->Err();
  EXPECT_EQ(Noted("installer").size(), 2u);
}

// Runs writing one log at once: installs of two packages whose installers'
// logs are copied in many pieces, and requests that only read the
// descriptions, which answer meanwhile. Each copy reaches the log whole,
// with no line of the others inside.
TEST_F(RunLifecycle, ACopiedInstallerLogStaysWholeWhileOtherRunsWriteTheSameLog) {
  const std::vector<std::string> vPackages = {MakePackage(), MakePackage(std::string(), "SMPL-1002")};
  const int kLines = 60000;  // some 1.7 MB, copied in 27 pieces
  std::string sCopy;
  for (int i = 1; i <= kLines; ++i) {
    char szLine[40];
    std::snprintf(szLine, sizeof szLine, "installer log line %09d\n", i);
    sCopy += szLine;
  }
  const std::vector<std::vector<std::string>> vQueries = {{"/c", "/l=" + Log()}, {"/?", "/l=" + Log()}};
  const int kRounds = 4;
  for (int nRound = 0; nRound < kRounds; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    fs::remove(Log());
    std::vector<std::unique_ptr<Started>> vInstalls;
    for (const std::string& sPackage : vPackages) {
      vInstalls.push_back(Start(sPackage, {"/s", "/l=" + Log()}, Env({"UPDPKG_TEST_BIG_LOG=" + std::to_string(kLines)}),
                                "install" + std::to_string(vInstalls.size())));
    }
    // Four queries at a time, each followed by the next, until the installs
    // have ended.
    std::vector<std::unique_ptr<Started>> vLanes(4);
    int nStarted = 0;
    auto installsEnded = [&] {
      for (auto& pInstall : vInstalls) {
        if (pInstall->Wait(std::chrono::milliseconds(0)) < 0) return false;
      }
      return true;
    };
    while (!installsEnded()) {
      for (std::size_t i = 0; i < vLanes.size(); ++i) {
        if (vLanes[i] && vLanes[i]->Wait(std::chrono::milliseconds(0)) < 0) continue;
        vLanes[i] = Start(vPackages[0], vQueries[nStarted % vQueries.size()], Env(), "query" + std::to_string(i));
        ++nStarted;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& pInstall : vInstalls) EXPECT_EQ(pInstall->Wait(std::chrono::milliseconds(0)), 0) << pInstall->Err();
    for (auto& pLane : vLanes) EXPECT_NE(pLane->Wait(std::chrono::seconds(60)), -1) << pLane->Err();
    const std::string sLog = ReadLog(Log());
    const std::string sFirst = "installer log line 000000001\n";
    EXPECT_EQ(CountOf(sLog, sFirst), vPackages.size());
    for (std::size_t nStart = sLog.find(sFirst); nStart != std::string::npos; nStart = sLog.find(sFirst, nStart + 1)) {
      // Not the whole text on a failure: where the copy first differs.
      const auto mismatch =
          std::mismatch(sCopy.begin(), sCopy.end(), sLog.begin() + static_cast<std::ptrdiff_t>(nStart), sLog.end());
      EXPECT_TRUE(mismatch.first == sCopy.end())
          << "the copy was cut at line " << std::count(sCopy.begin(), mismatch.first, '\n') + 1
          << " by: " << std::string(mismatch.second, sLog.end()).substr(0, 200);
    }
  }
}

// A failed run says why on standard error, with the log's place, silent or not.
TEST_F(RunLifecycle, FailedRunsSayWhyOnStandardError) {
  const std::string sPackage = MakePackage();
  std::string sErr;
  EXPECT_EQ(RunToEnd(sPackage, {"/e=/usr/local/x", "/l=" + Log()}, Env(), &sErr), 1);
  EXPECT_EQ(CountOf(sErr, kFailedLine), 1u) << sErr;
  EXPECT_NE(sErr.find("the payload could not be extracted"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("/usr/local/x"), std::string::npos) << sErr;
  EXPECT_NE(sErr.find("the log is " + Log()), std::string::npos) << sErr;

  // A data folder that is a file: no work folder and no default log.
  WriteText(m_sRoot + "/file", "x");
  EXPECT_EQ(RunToEnd(sPackage, {"/s"}, Env({"UPDPKG_DATA=" + m_sRoot + "/file"}), &sErr), 1);
  EXPECT_EQ(CountOf(sErr, kFailedLine), 1u) << sErr;
  EXPECT_NE(sErr.find("no log file was written"), std::string::npos) << sErr;

  EXPECT_EQ(RunToEnd(sPackage, {"/s", "/l=" + Log()}, Env(), &sErr), 0);
  EXPECT_EQ(sErr.find(kFailedLine), std::string::npos) << sErr;
}

// A folder bind-mounted into a run folder (the same file system, so the
// same device) keeps every file of its source, whichever ending removes the
// run folder: the run's own end, an interrupted one, or the next run's
// sweep of a killed run's folder. The mounts are made in a private mount
// namespace that ends with the run.
struct MountCase {
  const char* pName;
  const char* pInstallerVariable;  // how the installer mounts; null: the sweep meets a mount
  bool bInterrupted;
  bool bNamed;  // the log names the mount kept
};

class MountedRunFolder : public RunLifecycle, public ::testing::WithParamInterface<MountCase> {
 protected:
  void SetUp() override {
    RunLifecycle::SetUp();
    if (geteuid() != 0 || std::system("unshare -m --propagation private true 2>/dev/null") != 0) {
      GTEST_SKIP() << "bind mounts in a private mount namespace need root and unshare(1)";
    }
  }
  // The package run inside a new private mount namespace; sPrepare runs
  // there first.
  std::unique_ptr<Started> StartUnshared(const std::string& sPackage, const std::string& sPrepare,
                                         const std::vector<std::string>& vEnv) {
    return std::make_unique<Started>(
        "/usr/bin/unshare",
        std::vector<std::string>{"-m", "--propagation", "private", "sh", "-c", sPrepare + "\nexec \"$0\" \"$@\"",
                                 sPackage, "/s", "/l=" + Log()},
        vEnv, m_sRoot + "/err.txt");
  }
};

TEST_P(MountedRunFolder, KeepsTheMountedFolderWithItsFiles) {
  const std::string sSource = m_sRoot + "/source";
  fs::create_directories(sSource + "/lost+found");
  WriteText(sSource + "/kept.txt", "kept");
  WriteText(sSource + "/lost+found/deep.txt", "deep");
  const std::string sPackage = MakePackage();
  std::string sPrepare = "set -e";
  const std::string sStale = m_sData + "/updpkg-work/5a5a5a5a-1111-2222-3333-444444444444";
  if (!GetParam().pInstallerVariable) {
    // A killed run's folder with the mount still in it.
    fs::create_directories(sStale + "/inner");
    ASSERT_EQ(chmod(sStale.c_str(), 0700), 0);
    sPrepare += "; mount --bind '" + sSource + "' '" + sStale + "/inner'";
  }
  std::vector<std::string> vEnv = Env({GetParam().bInterrupted ? "UPDPKG_TEST_SLEEP=60" : "UPDPKG_TEST_SLEEP=0"});
  if (GetParam().pInstallerVariable) vEnv.push_back(std::string(GetParam().pInstallerVariable) + "=" + sSource);
  auto pRun = StartUnshared(sPackage, sPrepare, vEnv);
  if (GetParam().bInterrupted) {
    ASSERT_TRUE(WaitUntil([&] { return !Noted("installer").empty(); }, std::chrono::seconds(20))) << pRun->Err();
    kill(pRun->Pid(), SIGTERM);
  }
  const int nStatus = pRun->Wait(std::chrono::seconds(60));
  EXPECT_EQ(nStatus, GetParam().bInterrupted ? 1 : 0) << pRun->Err();
  EXPECT_TRUE(Noted("mountfailed").empty());
  EXPECT_EQ(ReadText(sSource + "/kept.txt"), "kept");
  EXPECT_EQ(ReadText(sSource + "/lost+found/deep.txt"), "deep");
  const std::string sLog = ReadLog(Log());
  if (GetParam().bNamed) {
    EXPECT_NE(sLog.find("Left in place, another file system is mounted there: "), std::string::npos) << sLog;
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, MountedRunFolder,
    ::testing::Values(MountCase{"InsideAtTheRunsEnd", "UPDPKG_TEST_MOUNT_INSIDE", false, false},
                      MountCase{"OnTheWorkFolderAtTheRunsEnd", "UPDPKG_TEST_MOUNT_HERE", false, false},
                      MountCase{"InsideWhenInterrupted", "UPDPKG_TEST_MOUNT_INSIDE", true, true},
                      MountCase{"OnTheWorkFolderWhenInterrupted", "UPDPKG_TEST_MOUNT_HERE", true, true},
                      MountCase{"InsideAKilledRunsFolderAtTheSweep", nullptr, false, true}),
    [](const ::testing::TestParamInfo<MountCase>& caseInfo) { return std::string(caseInfo.param.pName); });

struct FullLogCase {
  const char* pName;
  std::uintmax_t nFreeBytes;  // left on the file system before the run
  bool bDebug;                // the verbose log
};

class FullLog : public RunLifecycle, public ::testing::WithParamInterface<FullLogCase> {};

// A log on a file system that is full, or fills during the run: one line
// on standard error, and the exit status stays the package's result.
TEST_P(FullLog, IsOneLineOnStandardErrorAndTheResultStands) {
  const std::string sMount = m_sRoot + "/tiny";
  fs::create_directories(sMount);
  if (mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  const std::string sPackage = MakePackage();
  {
    std::ofstream filler(sMount + "/filler", std::ios::binary);
    const std::string sBlock(4096, 'x');
    while (fs::space(sMount).available > GetParam().nFreeBytes && filler.write(sBlock.data(), sBlock.size())) {
      filler.flush();
    }
  }
  std::string sErr;
  std::vector<std::string> vArgs{"/s", "/l=" + sMount + "/run.log"};
  if (GetParam().bDebug) vArgs.push_back("/debug");
  const int nStatus = RunToEnd(sPackage, vArgs, Env({"UPDPKG_TEST_BIG_LOG=2000"}), &sErr);
  umount2(sMount.c_str(), MNT_DETACH);
  EXPECT_EQ(nStatus, 0);
  // The system's reason, kept from the write that failed, whatever ran
  // between it and the line.
  EXPECT_EQ(
      CountOf(sErr, "updpkg: the log file " + sMount + "/run.log cannot be written (" + std::strerror(ENOSPC) + ")"),
      1u)
      << sErr;
  EXPECT_EQ(CountOf(sErr, "updpkg: "), 1u) << sErr;
  EXPECT_EQ(Noted("installer").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(E2e, FullLog,
                         ::testing::Values(FullLogCase{"FullAtTheStart", 0, true},
                                           FullLogCase{"FillsDuringTheRun", 4096, true},
                                           // Room for the runner's brief lines, not for the installer's
                                           // log copied in whole.
                                           FullLogCase{"FillsWhileTheInstallerLogIsCopied", 40960, false}),
                         [](const ::testing::TestParamInfo<FullLogCase>& caseInfo) {
                           return std::string(caseInfo.param.pName);
                         });

// Extractions into a folder of the user's: whatever ends them, the folder
// holds the whole extraction or what it held before.
class ExtractionEnds : public RunLifecycle {
 protected:
  // The folder as a map from each entry's path to its bytes ("/" for a
  // folder).
  static std::map<std::string, std::string> Snapshot(const std::string& sFolder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(sFolder)) {
      const std::string sPath = fs::relative(entry.path(), sFolder).string();
      entries[sPath] = entry.is_directory() ? "/" : ReadText(entry.path().string());
    }
    return entries;
  }
  static void ExpectNothingKept(const std::map<std::string, std::string>& entries) {
    for (const auto& entry : entries) EXPECT_EQ(entry.first.find(".updpkg-kept."), std::string::npos) << entry.first;
  }
  // A payload of nFiles files that replace files of the user's under u/,
  // and as many new folders; sMore adds entries (Python).
  std::string MakeOverlay(const std::string& sName, int nFiles, const std::string& sTag,
                          const std::string& sMore = std::string()) {
    const std::string sZip = MakeZip(m_sRoot + "/" + sName + ".zip",
                                     "z.writestr('inst.sh', '#!/bin/sh\\nexit 0\\n')\n"
                                     "for i in range(" +
                                         std::to_string(nFiles) +
                                         "):\n"
                                         "  z.writestr('u/f%d.txt' % i, '" +
                                         sTag +
                                         " %d ' % i + 'x' * (i % 7) * 3000)\n"
                                         "  z.writestr('" +
                                         sTag + "%d/x.txt' % i, 'made')\n" + sMore);
    return MakePackage(sZip, "OVER-" + sTag);
  }
  // An /e= run into sTarget whose tool has stopped itself midway, some files
  // replaced and more to come; the tool's process id in nTool (0 when it
  // did not stop).
  std::unique_ptr<Started> StartHeldMidway(const std::string& sPackage, const std::string& sTarget, int& nTool) {
    auto pRun = Start(sPackage, {"/e=" + sTarget}, Env({"UPDPKG_UNZIP_BATCH_FILES=16", "UPDPKG_UNZIP_STOP_AFTER=20"}));
    nTool = 0;
    WaitUntil([&] { return (nTool = testfiles::StoppedDescendant(pRun->Pid(), "updpkg-unzip")) != 0; },
              std::chrono::seconds(20));
    return pRun;
  }
  std::string FillTarget(int nFiles) {
    const std::string sTarget = m_sRoot + "/mine";
    fs::remove_all(sTarget);
    fs::create_directories(sTarget + "/u");
    for (int i = 0; i < nFiles; ++i)
      WriteText(sTarget + "/u/f" + std::to_string(i) + ".txt", "old " + std::to_string(i));
    WriteText(sTarget + "/mine.txt", "the user's own");
    return sTarget;
  }
  // Every folder's modification time (the target's as "."), once each is
  // set to one moment long past.
  static std::map<std::string, std::string> AgeFolders(const std::string& sFolder) {
    std::vector<std::string> vFolders{sFolder};
    for (const auto& entry : fs::recursive_directory_iterator(sFolder)) {
      if (entry.is_directory() && !entry.is_symlink()) vFolders.push_back(entry.path().string());
    }
    const struct timespec past[2] = {{1000000000, 123}, {1000000000, 456}};
    for (const std::string& sPath : vFolders) EXPECT_EQ(utimensat(AT_FDCWD, sPath.c_str(), past, 0), 0) << sPath;
    return FolderTimes(sFolder);
  }
  static std::map<std::string, std::string> FolderTimes(const std::string& sFolder) {
    std::map<std::string, std::string> times;
    const auto add = [&](const std::string& sPath) {
      struct stat info {};
      EXPECT_EQ(lstat(sPath.c_str(), &info), 0) << sPath;
      times[fs::relative(sPath, sFolder).string()] =
          std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    };
    add(sFolder);
    for (const auto& entry : fs::recursive_directory_iterator(sFolder)) {
      if (entry.is_directory() && !entry.is_symlink()) add(entry.path().string());
    }
    return times;
  }
  // The package with a byte of its first local header's time flipped: the
  // tool extracts it, its digest fails, and the extraction is taken back.
  static void Damage(const std::string& sPackage) {
    std::string sBytes = ReadText(sPackage);
    const std::string kFirst = std::string("PK\x03\x04", 4);
    std::size_t nHeader = sBytes.find(kFirst);
    while (nHeader != std::string::npos && sBytes.compare(nHeader + 30, 7, "inst.sh") != 0) {
      nHeader = sBytes.find(kFirst, nHeader + 1);
    }
    ASSERT_NE(nHeader, std::string::npos);
    sBytes[nHeader + 10] = static_cast<char>(sBytes[nHeader + 10] ^ 0x02);
    WriteText(sPackage, sBytes);
  }
  // The unzip tool a run started (its guard's child), or 0.
  static int ToolOf(int nRunner) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string sName = entry.path().filename().string();
      if (sName.find_first_not_of("0123456789") != std::string::npos) continue;
      const int nPid = std::stoi(sName);
      if (ReadText("/proc/" + sName + "/comm") == "updpkg-unzip\n" && ParentOf(ParentOf(nPid)) == nRunner) return nPid;
    }
    return 0;
  }
};

// A large file, deflated in pieces by the builder on several threads and
// inflated in pieces by the tool's workers at once, stands whole (this
// also runs under the thread sanitizer, with both programs built for it).
TEST_F(ExtractionEnds, ALargeFileInPiecesStandsWhole) {
  // 20 MiB of text that varies line by line, so every piece has its work.
  std::string sBig;
  for (std::uint64_t i = 0; sBig.size() < 20u * 1024 * 1024; ++i) {
    sBig += "line " + std::to_string(i * 7919 % 100003) + " of the large file\n";
  }
  const std::string sPackage = MakePackage(std::string(), "OVER-big", {{"big.txt", sBig}});
  const std::string sTarget = m_sRoot + "/big-target";
  std::string sErr;
  ASSERT_EQ(RunToEnd(sPackage, {"/e=" + sTarget}, Env(), &sErr), 0) << sErr;
  EXPECT_TRUE(ReadText(sTarget + "/big.txt") == sBig);
  EXPECT_TRUE(RunFolders().empty());
}

// A tool that fails part-way (a file of the user's stands where the payload
// has a folder, found after many files were replaced) leaves the folder as
// it was, and the console says so.
TEST_F(ExtractionEnds, AFailurePartWayLeavesTheFolderAsItWas) {
  const std::string sPackage = MakeOverlay("late", 200, "new", "z.writestr('late/x/y.txt', 'behind a file')\n");
  const std::string sTarget = FillTarget(200);
  fs::create_directories(sTarget + "/late");
  WriteText(sTarget + "/late/x", "a file where the payload has a folder");
  const auto before = Snapshot(sTarget);
  std::string sErr;
  // Small batches: the folder of the last entry is reached after the files
  // before it were written.
  const int nStatus = RunToEnd(sPackage, {"/e=" + sTarget, "/l=" + Log()}, Env({"UPDPKG_UNZIP_BATCH_FILES=16"}), &sErr);
  EXPECT_NE(nStatus, 0);
  EXPECT_EQ(Snapshot(sTarget), before);
  EXPECT_NE(sErr.find("the folder was left as it was"), std::string::npos) << sErr;
  EXPECT_NE(ReadLog(Log()).find("The extraction was taken back"), std::string::npos);
  EXPECT_TRUE(RunFolders().empty());
  EXPECT_TRUE(TargetLocks().empty());
}

// A take-back gives the target and every folder that was there the
// modification times they had, after it has put back and removed what it
// changed in them, on the run's own road and in the next run's settling of
// a run killed outright.
TEST_F(ExtractionEnds, ATakeBackGivesTheFoldersTheirTimesBack) {
  const std::string sPackage = MakeOverlay("late", 200, "new", "z.writestr('late/x/y.txt', 'behind a file')\n");
  std::string sTarget = FillTarget(200);
  fs::create_directories(sTarget + "/late");
  fs::create_directories(sTarget + "/u/deeper/still");
  WriteText(sTarget + "/late/x", "a file where the payload has a folder");
  auto before = AgeFolders(sTarget);
  std::string sErr;
  EXPECT_NE(RunToEnd(sPackage, {"/e=" + sTarget}, Env({"UPDPKG_UNZIP_BATCH_FILES=16"}), &sErr), 0);
  EXPECT_EQ(FolderTimes(sTarget), before);
  EXPECT_NE(sErr.find("the folder was left as it was"), std::string::npos) << sErr;

  const std::string sWhole = MakeOverlay("whole", 300, "new");
  sTarget = FillTarget(300);
  before = AgeFolders(sTarget);
  int nTool = 0;
  auto pRun = StartHeldMidway(sWhole, sTarget, nTool);
  ASSERT_NE(nTool, 0);
  kill(pRun->Pid(), SIGKILL);
  pRun->Wait(std::chrono::seconds(20));
  ASSERT_TRUE(WaitUntil([&] { return ToolOf(pRun->Pid()) == 0 && kill(nTool, 0) != 0; }, std::chrono::seconds(20)));
  fs::create_directories(m_sRoot + "/other");
  ASSERT_EQ(RunToEnd(sWhole, {"/e=" + m_sRoot + "/other"}, Env()), 0);
  EXPECT_EQ(FolderTimes(sTarget), before);
}

// The run cannot open its list again once the tool has ended (no descriptor
// is left to it): the list and its folder stay, the console says that the
// next run settles the folder, and the next run of any package does.
TEST_F(ExtractionEnds, AListTheRunCannotOpenAgainIsSettledByTheNextRun) {
  if (testsupport::kAddressSanitizer || testsupport::kThreadSanitizer) {
    GTEST_SKIP() << "a checking runtime needs descriptors of its own at the run's end";
  }
  const std::string sPackage = MakeOverlay("unread", 300, "new");
  const std::string sTarget = FillTarget(300);
  const auto before = Snapshot(sTarget);
  int nTool = 0;
  auto pRun = StartHeldMidway(sPackage, sTarget, nTool);
  ASSERT_NE(nTool, 0);
  // The tool held still while the run loses every descriptor it has not
  // opened yet; then it goes on to its end.
  const struct rlimit none = {0, 0};
  ASSERT_EQ(prlimit(pRun->Pid(), RLIMIT_NOFILE, &none, nullptr), 0) << std::strerror(errno);
  kill(nTool, SIGCONT);
  EXPECT_NE(pRun->Wait(std::chrono::seconds(60)), 0);
  EXPECT_NE(pRun->Err().find("the next run of a package settles it"), std::string::npos) << pRun->Err();
  EXPECT_EQ(RunFolders().size(), 1u);
  fs::create_directories(m_sRoot + "/other");
  ASSERT_EQ(RunToEnd(sPackage, {"/e=" + m_sRoot + "/other", "/l=" + Log()}, Env()), 0);
  EXPECT_EQ(Snapshot(sTarget), before);
  EXPECT_NE(ReadLog(Log()).find("An extraction that was killed before it ended was settled in " + sTarget),
            std::string::npos);
  EXPECT_TRUE(RunFolders().empty());
}

// A take-back that finds a file of the user's on a name the extraction
// replaced (written while the run went on) keeps that file, and leaves the
// replaced one under its kept name: the log and the console name both.
TEST_F(ExtractionEnds, AReplacedFileThatCannotBePutBackIsNamed) {
  const std::string sPackage = MakeOverlay("late", 200, "new", "z.writestr('late/x/y.txt', 'behind a file')\n");
  const std::string sTarget = FillTarget(200);
  fs::create_directories(sTarget + "/late");
  WriteText(sTarget + "/late/x", "a file where the payload has a folder");
  auto pRun = Start(sPackage, {"/e=" + sTarget, "/l=" + Log()}, Env({"UPDPKG_UNZIP_BATCH_FILES=16"}));
  int nTool = 0;
  // A kept file holds "old N", the user's u/fN.txt, whose name holds the
  // extraction's file once it is linked in place.
  std::string sKept, sOld, sName;
  ASSERT_TRUE(WaitUntil(
      [&] {
        nTool = ToolOf(pRun->Pid());
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sTarget + "/u", ec)) {
          if (entry.path().filename().string().rfind(".updpkg-kept.", 0) != 0) continue;
          sKept = entry.path().string();
          sOld = ReadText(sKept);
          sName = sOld.size() > 4 ? "u/f" + sOld.substr(4) + ".txt" : std::string();
          if (!sName.empty() && ReadText(sTarget + "/" + sName).rfind("new", 0) == 0) return nTool != 0;
        }
        return false;
      },
      std::chrono::seconds(20)));
  kill(nTool, SIGSTOP);
  // Held still before its failure at the end: nothing was taken back yet.
  ASSERT_EQ(kill(nTool, 0), 0);
  ASSERT_EQ(ReadText(sTarget + "/" + sName).rfind("new", 0), 0u);
  // Written whole beside it and renamed over it, so the new file never
  // takes the inode number the extraction's file leaves free.
  WriteText(sTarget + "/mine.tmp", "the user's, written meanwhile");
  fs::rename(sTarget + "/mine.tmp", sTarget + "/" + sName);
  kill(nTool, SIGCONT);
  EXPECT_NE(pRun->Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadText(sTarget + "/" + sName), "the user's, written meanwhile");
  EXPECT_EQ(ReadText(sKept), sOld);
  const std::string sKeptName = "u/" + fs::path(sKept).filename().string();
  EXPECT_NE(pRun->Err().find("1 entries of the folder could not be put back as they were (see the log): " + sName +
                             " is kept as " + sKeptName + " (Cannot create a file when that file already exists)"),
            std::string::npos)
      << pRun->Err();
  EXPECT_NE(ReadLog(Log()).find("A replaced file could not be put back: " + sName + " stays as " + sKeptName +
                                ": Cannot create a file when that file already exists"),
            std::string::npos);
  EXPECT_TRUE(RunFolders().empty());
}

// An extraction that stands, one of whose replaced files kept aside cannot
// be removed (bound onto itself, a mount point): the run succeeds and says
// on standard error which file stays under which kept name.
TEST_F(ExtractionEnds, AStandingExtractionNamesAKeptFileItCannotRemove) {
  const std::string sPackage = MakeOverlay("stands", 300, "new");
  const std::string sTarget = FillTarget(300);
  auto pRun = Start(sPackage, {"/e=" + sTarget}, Env({"UPDPKG_UNZIP_BATCH_FILES=16"}));
  int nTool = 0;
  std::string sKept;
  ASSERT_TRUE(WaitUntil(
      [&] {
        nTool = ToolOf(pRun->Pid());
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sTarget + "/u", ec)) {
          if (entry.path().filename().string().rfind(".updpkg-kept.", 0) == 0) sKept = entry.path().string();
        }
        return nTool != 0 && !sKept.empty();
      },
      std::chrono::seconds(20)));
  kill(nTool, SIGSTOP);
  const bool bBound = mount(sKept.c_str(), sKept.c_str(), nullptr, MS_BIND, nullptr) == 0;
  const int nError = errno;
  kill(nTool, SIGCONT);
  const int nStatus = pRun->Wait(std::chrono::seconds(60));
  if (!bBound) GTEST_SKIP() << "a bind mount needs root: " << std::strerror(nError);
  umount2(sKept.c_str(), MNT_DETACH);
  EXPECT_EQ(nStatus, 0) << pRun->Err();
  const std::string sName = fs::path(sKept).filename().string();
  EXPECT_NE(pRun->Err().find("updpkg: the extraction stands, but 1 files it replaced stay kept aside: u/f"),
            std::string::npos)
      << pRun->Err();
  EXPECT_NE(pRun->Err().find(" is kept as u/" + sName + " ("), std::string::npos) << pRun->Err();
  EXPECT_NE(pRun->Err().find("), in " + sTarget), std::string::npos) << pRun->Err();
  EXPECT_EQ(ReadText(sKept).rfind("old ", 0), 0u);
  EXPECT_TRUE(RunFolders().empty());
}

// A target the run made for an extraction that is taken back goes with it:
// the folder is left as it was, not there at all.
TEST_F(ExtractionEnds, ATargetMadeForATakenBackExtractionGoes) {
  const std::string sPackage = MakeOverlay("made", 20, "new");
  ASSERT_NO_FATAL_FAILURE(Damage(sPackage));
  fs::create_directories(m_sRoot + "/parent");
  const std::string sTarget = m_sRoot + "/parent/made";
  std::string sErr;
  EXPECT_NE(RunToEnd(sPackage, {"/e=" + sTarget, "/l=" + Log()}, Env(), &sErr), 0);
  EXPECT_FALSE(fs::exists(sTarget));
  EXPECT_NE(sErr.find("the folder was left as it was"), std::string::npos) << sErr;
  EXPECT_TRUE(RunFolders().empty());
}

// A signal to the run, or a kill of the tool, at points spread over a whole
// extraction: the folder afterwards holds the whole extraction or exactly
// what it held before, never a mix, nothing kept aside.
TEST_F(ExtractionEnds, ASignalAtAnyMomentLeavesTheFolderWholeOrAsItWas) {
  const int kFiles = 300;
  const std::string sPackage = MakeOverlay("many", kFiles, "new");
  const std::vector<std::string> vEnv = Env({"UPDPKG_UNZIP_BATCH_FILES=32"});
  std::string sTarget = FillTarget(kFiles);
  const auto started = Clock::now();
  ASSERT_EQ(RunToEnd(sPackage, {"/e=" + sTarget}, vEnv), 0);
  const auto whole = Snapshot(sTarget);
  EXPECT_TRUE(TargetLocks().empty());
  const auto nSpan = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
  const int kEndings[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
  const int kRounds = 16;
  for (int nRound = 0; nRound < kRounds; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    sTarget = FillTarget(kFiles);
    const auto before = Snapshot(sTarget);
    auto pRun = Start(sPackage, {"/e=" + sTarget}, vEnv);
    std::this_thread::sleep_for(std::chrono::microseconds(nSpan * nRound / kRounds));
    const int nSignal = kEndings[nRound % 4];
    // The kill goes to the tool alone: the run sees it die and takes back.
    const int nTool = nSignal == SIGKILL ? ToolOf(pRun->Pid()) : 0;
    kill(nTool != 0 ? nTool : pRun->Pid(), nSignal == SIGKILL && nTool == 0 ? SIGTERM : nSignal);
    const int nStatus = pRun->Wait(std::chrono::seconds(60));
    const auto after = Snapshot(sTarget);
    ExpectNothingKept(after);
    // A signal that comes once the extraction stands ends the run as
    // interrupted, with the folder whole.
    if (nStatus == 0 || after == whole) {
      EXPECT_EQ(after, whole);
    } else {
      EXPECT_EQ(after, before) << pRun->Err();
    }
    EXPECT_TRUE(RunFolders().empty());
    EXPECT_TRUE(TargetLocks().empty()) << "after status " << nStatus;
  }
}

// A run killed outright in the middle of an extraction leaves its list and
// its lock; the next run of any package settles it, and the folder is as it
// was. A folder gone by then cannot be settled, but its lock goes all the
// same.
class KilledExtraction : public ExtractionEnds, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledExtraction, IsSettledByTheNextRun) {
  const bool bFolderGone = GetParam();
  const std::string sPackage = MakeOverlay("killed", 300, "new");
  const std::string sTarget = FillTarget(300);
  const auto before = Snapshot(sTarget);
  int nTool = 0;
  auto pRun = StartHeldMidway(sPackage, sTarget, nTool);
  ASSERT_NE(nTool, 0);
  // Held still where it stopped, then the run is killed; its guard takes the
  // tool along.
  kill(pRun->Pid(), SIGKILL);
  pRun->Wait(std::chrono::seconds(20));
  ASSERT_TRUE(WaitUntil([&] { return ToolOf(pRun->Pid()) == 0 && kill(nTool, 0) != 0; }, std::chrono::seconds(20)));
  EXPECT_NE(Snapshot(sTarget), before);
  EXPECT_EQ(TargetLocks().size(), 1u);
  if (bFolderGone) fs::remove_all(sTarget);
  fs::create_directories(m_sRoot + "/other");
  ASSERT_EQ(RunToEnd(sPackage, {"/e=" + m_sRoot + "/other", "/l=" + Log()}, Env()), 0);
  if (bFolderGone) {
    EXPECT_FALSE(fs::exists(sTarget));
    EXPECT_NE(ReadLog(Log()).find("An extraction that was killed before it ended cannot be settled: its folder is "
                                  "not where it was: " +
                                  sTarget),
              std::string::npos);
  } else {
    EXPECT_EQ(Snapshot(sTarget), before);
    EXPECT_NE(ReadLog(Log()).find("An extraction that was killed before it ended was settled in " + sTarget),
              std::string::npos);
  }
  EXPECT_TRUE(RunFolders().empty());
  EXPECT_TRUE(TargetLocks().empty());
}

INSTANTIATE_TEST_SUITE_P(ExtractionEnds, KilledExtraction, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                           return std::string(caseInfo.param ? "FolderGone" : "FolderStays");
                         });

// Two packages extracting into one folder at once, the second one damaged
// (a byte of its first local header's time flipped: the tool extracts it,
// its digest fails, and it is taken back): neither undoes the other's
// files, a run refused says why, and the user's own files stay.
TEST_F(ExtractionEnds, TwoExtractionsIntoOneFolderNeverUndoEachOther) {
  const int kFiles = 100;
  const std::string sA = MakeOverlay("a", kFiles, "A");
  const std::string sB = MakeOverlay("b", kFiles, "B");
  ASSERT_NO_FATAL_FAILURE(Damage(sB));
  for (int nRound = 0; nRound < 8; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    const std::string sTarget = FillTarget(kFiles);
    auto pA = Start(sA, {"/e=" + sTarget}, Env(), "a-err");
    auto pB = Start(sB, {"/e=" + sTarget}, Env(), "b-err");
    const int nA = pA->Wait(std::chrono::seconds(60));
    const int nB = pB->Wait(std::chrono::seconds(60));
    EXPECT_NE(nB, 0);
    if (nA != 0) {
      EXPECT_NE(pA->Err().find("Another extraction into this folder is going on"), std::string::npos) << pA->Err();
    }
    const auto after = Snapshot(sTarget);
    ExpectNothingKept(after);
    EXPECT_EQ(after.at("mine.txt"), "the user's own");
    EXPECT_EQ(after.count("A0/x.txt"), nA == 0 ? 1u : 0u);
    EXPECT_EQ(after.count("B0/x.txt"), 0u);
    for (int i = 0; i < kFiles; ++i) {
      const std::string sFile = "u/f" + std::to_string(i) + ".txt";
      ASSERT_EQ(after.count(sFile), 1u) << sFile;
      const std::string sWhose = after.at(sFile).substr(0, after.at(sFile).find(' '));
      EXPECT_EQ(sWhose, nA == 0 ? "A" : "old") << sFile;
    }
    EXPECT_TRUE(TargetLocks().empty());
  }
}

}  // namespace
