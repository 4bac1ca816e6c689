// The sample package on a machine that has little more than glibc: a root
// folder with glibc's loader, libc, libm, zlib, /bin/sh and the few tools the
// sample's installer calls (with their own libraries), the package copied in
// and run under chroot with /proc mounted in a mount namespace of its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/e2e/E2eSupport.h"
#include "tests/runtime/RuntimeSupport.h"

namespace fs = std::filesystem;

namespace {

// What the sample's install.sh runs besides the shell's built-ins.
const char* const kInstallerTools[] = {"date", "mkdir", "dirname"};

// Copies the file behind sHostPath (links resolved) to the same path below
// the root.
void CopyIntoRoot(const std::string& sRoot, const std::string& sHostPath) {
  fs::path target = fs::path(sRoot) / fs::path(sHostPath).relative_path();
  fs::create_directories(target.parent_path());
  fs::copy_file(fs::canonical(sHostPath), target, fs::copy_options::overwrite_existing);
}

// The libraries ldd names for a program: "name => /path (...)" lines and the
// loader's own "/path (...)" line.
std::vector<std::string> LibraryPaths(const std::string& sProgram) {
  std::vector<std::string> vPaths;
  std::stringstream lines(runtime::Output(runtime::FindProgram("ldd"), {sProgram}));
  std::string sLine;
  while (std::getline(lines, sLine)) {
    std::size_t nArrow = sLine.find("=> ");
    std::size_t nStart = nArrow == std::string::npos ? sLine.find_first_not_of(" \t") : nArrow + 3;
    if (nStart == std::string::npos || sLine[nStart] != '/') continue;
    vPaths.push_back(sLine.substr(nStart, sLine.find(' ', nStart) - nStart));
  }
  return vPaths;
}

// Builds the root. The runner's own libraries are never asked of ldd: what
// the root holds for it is fixed here, so a new need of the runner fails.
void MakeBareRoot(const std::string& sRoot) {
  const std::string sShell = fs::canonical("/bin/sh").string();
  std::string sLibraryFolder;
  for (const std::string& sPath : LibraryPaths(sShell)) {
    CopyIntoRoot(sRoot, sPath);  // the loader and libc
    if (fs::path(sPath).filename() == "libc.so.6") sLibraryFolder = fs::path(sPath).parent_path().string();
  }
  ASSERT_FALSE(sLibraryFolder.empty()) << "libc.so.6 not found through ldd " << sShell;
  CopyIntoRoot(sRoot, sLibraryFolder + "/libm.so.6");
  CopyIntoRoot(sRoot, sLibraryFolder + "/libz.so.1");
  fs::create_directories(sRoot + "/bin");
  fs::copy_file(sShell, sRoot + "/bin/sh");
  for (const char* szTool : kInstallerTools) {
    std::string sTool = runtime::FindProgram(szTool);
    ASSERT_FALSE(sTool.empty()) << szTool << " not found";
    fs::copy_file(fs::canonical(sTool), sRoot + "/bin/" + szTool);
    for (const std::string& sPath : LibraryPaths(sTool)) CopyIntoRoot(sRoot, sPath);
  }
  // No /dev/fd: the installer, a script, starts by its path.
  for (const char* szFolder : {"/proc", "/tmp", "/data", "/dev"}) fs::create_directories(sRoot + szFolder);
  fs::permissions(sRoot + "/tmp", fs::perms::all | fs::perms::sticky_bit);
}

struct RootRun {
  std::string sRefused;  // the set-up step the system refused (no namespace, mount or chroot rights)
  int nExitStatus = -1;
};

// Runs /package with one argument inside the root. The child reports a
// refused set-up step through a close-on-exec pipe: nothing arrives when the
// package started.
RootRun RunInRoot(const std::string& sRoot, const std::string& sArgument, const std::string& sOutput) {
  RootRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  pid_t nPid = fork();
  if (nPid == 0) {
    close(fds[0]);
    auto refuse = [&](const char* szStep) {
      std::string sText = std::string(szStep) + ": " + std::strerror(errno);
      (void)!write(fds[1], sText.data(), sText.size());
      _exit(127);
    };
    if (unshare(CLONE_NEWNS) != 0) refuse("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("mount --make-rprivate /");
    if (mount("proc", (sRoot + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
      refuse("mount proc");
    if (chroot(sRoot.c_str()) != 0) refuse("chroot");
    if (chdir("/") != 0) refuse("chdir /");
    int nOut = open(sOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nOut >= 0) {
      dup2(nOut, 1);
      dup2(nOut, 2);
    }
    char szProgram[] = "/package";
    std::string sArg = sArgument;
    char* argv[] = {szProgram, &sArg[0], nullptr};
    char szPath[] = "PATH=/bin";
    char szData[] = "UPDPKG_DATA=/data";
    char* envp[] = {szPath, szData, nullptr};
    execve(szProgram, argv, envp);
    // A missing loader or package is a fault of the root, not a refusal.
    (void)!write(fds[1], "!", 1);
    _exit(127);
  }
  close(fds[1]);
  char szBuffer[256];
  ssize_t n = nPid > 0 ? read(fds[0], szBuffer, sizeof(szBuffer)) : 0;
  close(fds[0]);
  int nStatus = 0;
  if (nPid > 0) waitpid(nPid, &nStatus, 0);
  if (n > 0 && szBuffer[0] != '!') run.sRefused.assign(szBuffer, static_cast<std::size_t>(n));
  run.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return run;
}

TEST(BareRoot, SamplePackageExtractsAndInstallsWithGlibcAlone) {
#ifndef UPDPKG_STATIC_RUNTIME
  GTEST_SKIP() << "built with UPDPKG_STATIC_RUNTIME=OFF: the programs need Debian's shared libraries";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the package runs under chroot with /proc mounted";
  e2e::Sandbox sandbox;
  const std::string sRoot = sandbox.Sub("root");
  MakeBareRoot(sRoot);
  if (HasFatalFailure()) return;
  fs::copy_file(e2e::SamplePackage(), sRoot + "/package");

  // Both roads: the unzip tool alone, and the unzip tool then the installer.
  // The package's output goes to /output.txt inside the root.
  struct Case {
    const char* szArgument;
    const char* szExpectedFile;
  } const cases[] = {
      {"/e=/unpacked", "/unpacked/install.sh"},
      {"/s", "/opt/updpkg-sample/installed.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szArgument);
    RootRun run = RunInRoot(sRoot, c.szArgument, "/output.txt");
    if (!run.sRefused.empty()) GTEST_SKIP() << "the system refused to set up the root (" << run.sRefused << ")";
    EXPECT_EQ(run.nExitStatus, 0) << e2e::ReadBytes(sRoot + "/output.txt");
    EXPECT_TRUE(fs::is_regular_file(sRoot + c.szExpectedFile)) << e2e::ReadBytes(sRoot + "/output.txt");
  }
  EXPECT_NE(e2e::ReadBytes(sRoot + "/opt/updpkg-sample/installed.txt").find("installed"), std::string::npos);
}

}  // namespace
