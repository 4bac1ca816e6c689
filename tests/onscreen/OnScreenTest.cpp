// The dialog in a real window: the sample package run with no options on
// an Xvfb display this test starts, through the on-screen host. The host's
// test trace leaves a snapshot and the live text of each page it showed and
// clicks through the page as a mouse would; the snapshots stay in the build
// folder (test-artefacts/onscreen/) to be looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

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
// never collide; ended with the object.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& sXvfb) {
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
    if (!sNumber.empty()) m_sDisplay = ":" + sNumber;
  }
  ~VirtualDisplay() {
    if (m_nPid > 0) {
      kill(m_nPid, SIGTERM);
      waitpid(m_nPid, nullptr, 0);
    }
  }
  const std::string& Display() const { return m_sDisplay; }

 private:
  pid_t m_nPid = -1;
  std::string m_sDisplay;
};

bool Holds(const std::string& sText, const std::string& sPart) { return sText.find(sPart) != std::string::npos; }

}  // namespace

TEST(OnScreenDialog, InstallsThroughAClickInARealWindow) {
  const std::string sXvfb = FindOnPath("Xvfb");
  if (sXvfb.empty()) GTEST_SKIP() << "Xvfb is not installed: the on-screen dialog is not tested";
  if (!fs::exists(BinPath("updpkg-webhost.so"))) {
    GTEST_SKIP() << "the on-screen dialog module was not built (no webkit2gtk-4.1 development files)";
  }
  VirtualDisplay display(sXvfb);
  ASSERT_FALSE(display.Display().empty()) << "Xvfb did not start";

  // The sample package, installing inside this test's own folder.
  Sandbox sandbox;
  const std::string sFolder = sandbox.Sub("package");
  fs::copy(SamplePackageFolder(), sFolder, fs::copy_options::recursive);
  const std::string sTarget = sandbox.Sub("target");
  std::string sInstaller = ReadBytes(sFolder + "/installer.xml");
  for (std::size_t n; (n = sInstaller.find("/opt/updpkg-sample")) != std::string::npos;) {
    sInstaller.replace(n, 18, sTarget);
  }
  WriteBytes(sFolder + "/installer.xml", sInstaller);
  const std::string sPackage = BuildPackage(sFolder, sandbox.Sub("sample-update"));

  const std::string sTrace = fs::path(BinPath("updpkg")).parent_path().parent_path() / "test-artefacts" / "onscreen";
  fs::remove_all(sTrace);
  fs::create_directories(sTrace);
  WriteBytes(sTrace + "/clicks.txt", "104 installbutton\nresult cancelbutton\n");
  sandbox.SetVariable("DISPLAY", display.Display());
  sandbox.SetVariable("UPDPKG_WEBHOST_TRACE", sTrace);

  const auto start = std::chrono::steady_clock::now();
  RunResult result = sandbox.Run("/usr/bin/timeout", {"120", sPackage, "/l=" + sandbox.Sub("run.log")});
  const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << "on-screen run took " << dSeconds << " s\n";
  EXPECT_EQ(result.nExitStatus, 0) << result.sErr;

  // Each page was shown, in order, and the installer ran once.
  EXPECT_EQ(ReadBytes(sTrace + "/pages.txt"), "104\nresult\n");
  EXPECT_TRUE(fs::exists(sTarget + "/installed.txt"));
  EXPECT_TRUE(fs::exists(sTrace + "/1-104.png"));
  EXPECT_TRUE(fs::exists(sTrace + "/2-result.png"));

  // The live pages show what the dialog set into them.
  const std::string sMain = ReadBytes(sTrace + "/1-104.txt");
  EXPECT_TRUE(Holds(sMain, "Sample update package")) << sMain;
  EXPECT_TRUE(Holds(sMain, "Install")) << sMain;
  const std::string sResult = ReadBytes(sTrace + "/2-result.txt");
  EXPECT_TRUE(Holds(sResult, "The update was installed.")) << sResult;
  EXPECT_TRUE(Holds(sResult, "View the log file")) << sResult;
  EXPECT_TRUE(Holds(sResult, "\u2713")) << sResult;
}
