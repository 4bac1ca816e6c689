// The dialog in a real window: the sample package run with no options on
// an Xvfb display this test starts, through the on-screen host, once on a
// bare X server and once under a window manager when one is installed. The
// host's test trace leaves a snapshot and the live text of each page it
// showed and plays the click list through the page as a mouse and keyboard
// would (see platform/html/webkit/WebHostTexts.h); the snapshots stay in the
// build folder (test-artefacts/onscreen/) to be looked at.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/E2eSupport.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

std::string FindOnPath(const std::string& sName) {
  const char* pPath = std::getenv("PATH");
  std::string sPath = pPath ? pPath : "/usr/bin:/bin";
  for (std::size_t nFrom = 0; nFrom <= sPath.size();) {
    std::size_t nEnd = sPath.find(':', nFrom);
    if (nEnd == std::string::npos) nEnd = sPath.size();
    const std::string sCandidate = sPath.substr(nFrom, nEnd - nFrom) + "/" + sName;
    if (access(sCandidate.c_str(), X_OK) == 0) return sCandidate;
    nFrom = nEnd + 1;
  }
  return std::string();
}

// An Xvfb server on a display number it picks itself, so tests in parallel
// never collide, and a window manager on it when one is named; both ended
// with the object.
class VirtualDisplay {
 public:
  VirtualDisplay(const std::string& sXvfb, const std::string& sWindowManager) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_nPid = fork();
    if (m_nPid == 0) {
      close(fds[0]);
      const std::string sFd = std::to_string(fds[1]);
      execl(sXvfb.c_str(), "Xvfb", "-displayfd", sFd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    std::string sNumber;
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      sNumber.append(buffer, static_cast<std::size_t>(n));
      if (sNumber.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!sNumber.empty() && (sNumber.back() == '\n' || sNumber.back() == ' ')) sNumber.pop_back();
    if (sNumber.empty()) return;
    m_sDisplay = ":" + sNumber;
    if (sWindowManager.empty()) return;
    m_nManagerPid = fork();
    if (m_nManagerPid == 0) {
      setenv("DISPLAY", m_sDisplay.c_str(), 1);
      execl(sWindowManager.c_str(), sWindowManager.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Time to take over the screen before the first window maps.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ~VirtualDisplay() {
    for (pid_t nPid : {m_nManagerPid, m_nPid}) {
      if (nPid <= 0) continue;
      kill(nPid, SIGTERM);
      waitpid(nPid, nullptr, 0);
    }
  }
  const std::string& Display() const { return m_sDisplay; }

 private:
  pid_t m_nPid = -1;
  pid_t m_nManagerPid = -1;
  std::string m_sDisplay;
};

bool Holds(const std::string& sText, const std::string& sPart) { return sText.find(sPart) != std::string::npos; }
bool Holds(const std::wstring& sText, const std::wstring& sPart) { return sText.find(sPart) != std::wstring::npos; }

std::string ReadIfThere(const std::string& sPath) { return fs::exists(sPath) ? ReadBytes(sPath) : std::string(); }

// A string of the program's string table, as the package carries it.
std::string TableString(unsigned nId) {
  std::ifstream table(SourcePath("resources/strings.txt"));
  const std::string sKey = std::to_string(nId) + " = ";
  for (std::string sLine; std::getline(table, sLine);) {
    if (sLine.rfind(sKey, 0) == 0) return sLine.substr(sKey.size());
  }
  return std::string();
}

// True when the process descends from this test program.
bool DescendsFromUs(pid_t nPid) {
  for (int nDepth = 0; nDepth < 16 && nPid > 1; ++nDepth) {
    if (nPid == getpid()) return true;
    std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
    std::string sStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto nClose = sStat.rfind(')');
    if (nClose == std::string::npos) return false;
    std::istringstream rest(sStat.substr(nClose + 2));
    char cState = 0;
    pid_t nParent = 0;
    rest >> cState >> nParent;
    nPid = nParent;
  }
  return false;
}

// Ends the web engine's processes that this test started; how many.
int KillOurWebProcesses() {
  int nKilled = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string sName = entry.path().filename();
    if (sName.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string sComm = ReadIfThere(entry.path() / "comm");
    if (sComm.rfind("WebKitWebProces", 0) != 0) continue;
    const pid_t nPid = static_cast<pid_t>(std::stol(sName));
    if (DescendsFromUs(nPid) && kill(nPid, SIGKILL) == 0) ++nKilled;
  }
  return nKilled;
}

// A process of this test's waiting to open a FIFO, or 0.
pid_t OurProcessOpeningAFifo() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string sName = entry.path().filename();
    if (sName.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadIfThere(entry.path() / "wchan") != "wait_for_partner") continue;
    const pid_t nPid = static_cast<pid_t>(std::stol(sName));
    if (DescendsFromUs(nPid)) return nPid;
  }
  return 0;
}

// From now on, this thread and the programs it starts can create no
// namespace, as in a container whose system-call filter forbids them: the
// web engine's sandbox cannot start. False where the filter cannot be set.
bool DenyNamespacesToThisThread() {
#if defined(__x86_64__)
  constexpr unsigned kNamespaces =
      CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWCGROUP;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // clone3's flags lie in memory a filter cannot read: it is "missing",
      // and the C library falls back to clone.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNamespaces, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
  return false;
#endif
}

// The parameter: whether a window manager runs on the display.
class OnScreen : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const std::string sXvfb = FindOnPath("Xvfb");
    if (sXvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the on-screen dialog is not tested";
    if (!fs::exists(BinPath("updpkg-webhost.so"))) {
      GTEST_SKIP() << "the on-screen dialog module was not built (no webkit2gtk-4.1 development files)";
    }
    std::string sManager;
    if (GetParam()) {
      sManager = FindOnPath("openbox");
      if (sManager.empty()) GTEST_SKIP() << "openbox is not installed: no run under a window manager";
    }
    m_pDisplay = std::make_unique<VirtualDisplay>(sXvfb, sManager);
    ASSERT_FALSE(m_pDisplay->Display().empty()) << "Xvfb did not start";

    // The sample package, installing inside this test's own folder.
    const std::string sFolder = m_sandbox.Sub("package");
    fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
    std::string sInstaller = ReadBytes(sFolder + "/installer.xml");
    for (std::size_t n; (n = sInstaller.find("/opt/updpkg-sample")) != std::string::npos;) {
      sInstaller.replace(n, 18, Target());
    }
    WriteBytes(sFolder + "/installer.xml", sInstaller);
    m_sPackage = BuildPackage(sFolder, m_sandbox.Sub("sample-update"));

    const auto* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string sName = std::string(pInfo->name());
    for (char& c : sName) {
      if (c == '/') c = '-';
    }
    m_sTrace = fs::path(BinPath("updpkg")).parent_path().parent_path() / "test-artefacts" / "onscreen" / sName;
    fs::remove_all(m_sTrace);
    fs::create_directories(m_sTrace);
    m_sandbox.SetVariable("DISPLAY", m_pDisplay->Display());
    m_sandbox.SetVariable("UPDPKG_WEBHOST_TRACE", m_sTrace);
  }

  // Runs the package with the click list; the run ends within two minutes.
  RunResult Play(const std::string& sClicks, const std::vector<std::string>& extra = {}) {
    WriteBytes(m_sTrace + "/clicks.txt", sClicks);
    std::vector<std::string> args = {"120", m_sPackage, "/l=" + Log()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto start = std::chrono::steady_clock::now();
    RunResult result = m_sandbox.Run("/usr/bin/timeout", args);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cerr << "on-screen run took " << dSeconds << " s\n";
    m_last = result;
    return result;
  }

  // What a failure needs to be understood: the status, standard error, the
  // pages shown and the log's error lines.
  std::string Explain() const {
    std::string sText = "exit status " + std::to_string(m_last.nExitStatus) + "\nstandard error:\n" + m_last.sErr +
                        "pages shown:\n" + Pages() + "log:\n";
    const std::wstring sLog = fs::exists(Log()) ? DecodeUtf16(ReadBytes(Log()), 2) : std::wstring();
    for (wchar_t c : sLog) sText += c < 0x80 ? static_cast<char>(c) : '?';
    return sText;
  }

  std::string Pages() const { return ReadIfThere(m_sTrace + "/pages.txt"); }
  std::string Trace(const std::string& sFile) const { return ReadIfThere(m_sTrace + "/" + sFile); }
  std::string Log() const { return m_sandbox.Sub("run.log"); }
  std::wstring LogText() const { return DecodeUtf16(ReadBytes(Log()), 2); }
  std::string Target() const { return m_sandbox.Sub("target"); }
  bool Installed() const { return fs::exists(Target() + "/installed.txt"); }

  Sandbox m_sandbox;
  std::unique_ptr<VirtualDisplay> m_pDisplay;
  std::string m_sPackage;
  std::string m_sTrace;
  RunResult m_last;
};

// A test that needs the engine to show a window is skipped, saying why,
// where its sandbox cannot start (the runs then end with status 253, which
// the sandbox test below holds).
#define SKIP_WITHOUT_ENGINE_SANDBOX()                                                                  \
  do {                                                                                                 \
    const std::string sRefusal = WebEngineSandboxRefusal();                                            \
    if (!sRefusal.empty()) GTEST_SKIP() << "the web engine's sandbox cannot start here: " << sRefusal; \
  } while (false)

TEST_P(OnScreen, InstallsThroughAClickInARealWindow) {
  SKIP_WITHOUT_ENGINE_SANDBOX();
  RunResult result = Play("104 installbutton\nresult cancelbutton\n");
  EXPECT_EQ(result.nExitStatus, 0) << Explain();

  // Each page was shown, in order, and the installer ran once.
  EXPECT_EQ(Pages(), "104\nresult\n") << Explain();
  EXPECT_TRUE(Installed());
  EXPECT_TRUE(fs::exists(m_sTrace + "/1-104.png"));
  EXPECT_TRUE(fs::exists(m_sTrace + "/2-result.png"));

  // The live pages show what the dialog set into them.
  const std::string sMain = Trace("1-104.txt");
  EXPECT_TRUE(Holds(sMain, "Sample update package")) << sMain;
  EXPECT_TRUE(Holds(sMain, "Install")) << sMain;
  const std::string sResult = Trace("2-result.txt");
  EXPECT_TRUE(Holds(sResult, "The update was installed.")) << sResult;
  EXPECT_TRUE(Holds(sResult, "View the log file")) << sResult;
  EXPECT_TRUE(Holds(sResult, "\u2713")) << sResult;
  // The log names the logo file the page loads.
  EXPECT_TRUE(Holds(LogText(), L"Logo file: brand.svg")) << Explain();
}

// Details opens beside the main window, which must not take its input:
// each way of closing it works (its button, its close box, Escape), its
// last list can be reached by key and by wheel, and then the main window
// still closes.
TEST_P(OnScreen, DetailsScrollsToItsLastListAndClosesEveryWay) {
  SKIP_WITHOUT_ENGINE_SANDBOX();
  RunResult result = Play(
      "104 detailslink\n181 key:End\n181 seen:constituents\n181 snap\n181 closebutton\n"
      "104 detailslink\n181 wheel:20\n181 seen:constituents\n181 closebox\n"
      "104 detailslink\n181 key:Escape\n"
      "104 closebox\n");
  EXPECT_NE(result.nExitStatus, 124) << "the dialog never closed\n" << Explain();
  EXPECT_EQ(Pages(), "104\n181\n181\n181\n") << Explain();
  EXPECT_EQ(Trace("seen.txt"), "constituents yes\nconstituents yes\n") << Explain();
  EXPECT_FALSE(Installed());
  const std::string sDetails = Trace("2-181.txt");
  EXPECT_TRUE(Holds(sDetails, "Debian GNU/Linux 11")) << sDetails;
  EXPECT_TRUE(Holds(sDetails, "Sample files 1.0")) << sDetails;
}

// A blocked platform says so in a box on screen before anything else, with
// its own string, and nothing runs.
TEST_P(OnScreen, AStartUpBoxAppearsOnScreen) {
  SKIP_WITHOUT_ENGINE_SANDBOX();
  std::string sKind = "30 a9 = 01 : 00 00 00";
  for (int i = 0; i < 26; ++i) sKind += " 00";
  m_sandbox.WriteProfileFile("smbios.bin", std::string("\x03\x06\x00\x03\x00\x11\x00\x00\x7F\x04\x00\x04\x00\x00", 14));
  m_sandbox.WriteProfileFile("os.txt", "Version = 10.0.19045\nProductType = 1\n");
  m_sandbox.WriteProfileFile("services.txt", "BiosSvc = running auto\n");
  m_sandbox.WriteProfileFile("clock.txt", "scale = 1000\n");
  m_sandbox.WriteProfileFile("bios.txt", sKind + "\n30 d0 = 00 : 00 00 00 00 00 00 00 01\n");
  RunResult result = Play("box 1\n");
  EXPECT_EQ(result.nExitStatus, 4) << Explain();  // not applicable
  EXPECT_EQ(Pages(), "box\n") << Explain();
  EXPECT_EQ(Trace("1-box.txt"), TableString(189)) << Explain();
  EXPECT_TRUE(fs::exists(m_sTrace + "/1-box.png"));
  EXPECT_FALSE(Installed());
  EXPECT_FALSE(fs::exists(m_sandbox.MachineFolder() + "/messageboxes.txt"));
}

// The engine's web process dies under the main page: the run fails with a
// line in the log instead of passing for a cancel.
TEST_P(OnScreen, AWebEngineThatDiesFailsTheRun) {
  SKIP_WITHOUT_ENGINE_SANDBOX();
  auto run = std::async(std::launch::async, [this] { return Play(""); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int nKilled = 0;
  while (std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (Pages() == "104\n" && (nKilled = KillOurWebProcesses()) > 0) break;
  }
  RunResult result = run.get();
  ASSERT_GT(nKilled, 0) << "no web process of the dialog was found\n" << Explain();
  EXPECT_EQ(result.nExitStatus, 1) << Explain();  // the package's failure code
  EXPECT_TRUE(Holds(LogText(), L"The web engine showing the dialog ended")) << Explain();
  EXPECT_FALSE(Installed());
}

// An engine that could not draw here (no Mesa drivers to be found) would end
// the whole process: the probe finds that first, nothing is installed and
// standard error says why.
TEST_P(OnScreen, AnEngineThatCannotDrawShowsNoWindowAndInstallsNothing) {
  m_sandbox.SetVariable("LIBGL_DRIVERS_PATH", m_sandbox.Sub("no-drivers"));
  RunResult result = Play("");
  EXPECT_EQ(result.nExitStatus, 253) << Explain();
  EXPECT_TRUE(Holds(result.sErr, "updpkg: no dialog window could be shown: the web engine could not show a page"))
      << Explain();
  EXPECT_EQ(Pages(), "");
  EXPECT_FALSE(Installed());
}

// The probe is a process of its own, reset to every signal's default: a
// TERM sent to it alone ends it, never the run, which then has no window
// (Mesa's driver files are FIFOs here, so the probe waits on them).
TEST_P(OnScreen, ATermSentToTheDrawingProbeAloneEndsOnlyTheProbe) {
  const std::string sDrivers = m_sandbox.Sub("fifo-drivers");
  fs::create_directories(sDrivers);
  for (const char* pName : {"swrast_dri.so", "kms_swrast_dri.so"}) {
    ASSERT_EQ(mkfifo((sDrivers + "/" + pName).c_str(), 0600), 0);
  }
  m_sandbox.SetVariable("LIBGL_DRIVERS_PATH", sDrivers);
  auto run = std::async(std::launch::async, [this] { return Play(""); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t nProbe = 0;
  while (nProbe == 0 && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    nProbe = OurProcessOpeningAFifo();
  }
  ASSERT_GT(nProbe, 0) << "the probe never waited on the drivers";
  ASSERT_EQ(kill(nProbe, SIGTERM), 0);
  RunResult result = run.get();
  const bool bProbeLives = kill(nProbe, 0) == 0;
  if (bProbeLives) kill(nProbe, SIGKILL);
  EXPECT_FALSE(bProbeLives) << "the probe survived TERM";
  EXPECT_EQ(result.nExitStatus, 253) << Explain();
  EXPECT_TRUE(Holds(result.sErr, "the web engine could not show a page")) << Explain();
  EXPECT_FALSE(Holds(LogText(), L"interrupted")) << Explain();
  EXPECT_FALSE(Installed());
}

// Where the engine's sandbox cannot start, the engine would end the whole
// process on its first page; the probe finds it first and says why.
TEST_P(OnScreen, ASandboxThatCannotStartShowsNoWindowAndSaysWhy) {
  RunResult result = std::async(std::launch::async, [this] {
                       if (!DenyNamespacesToThisThread()) return RunResult{};
                       return Play("");
                     }).get();
  if (result.nExitStatus == -1) GTEST_SKIP() << "no system-call filter can be set here";
  EXPECT_EQ(result.nExitStatus, 253) << Explain();
  EXPECT_TRUE(
      Holds(result.sErr, "updpkg: no dialog window could be shown: the web engine's sandbox cannot start here ("))
      << Explain();
  EXPECT_TRUE(Holds(result.sErr, "bwrap")) << Explain();
  EXPECT_EQ(Pages(), "");
  EXPECT_FALSE(Installed());
}

INSTANTIATE_TEST_SUITE_P(Display, OnScreen, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                           return std::string(caseInfo.param ? "WithWindowManager" : "Bare");
                         });

}  // namespace
