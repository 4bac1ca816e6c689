#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/system/HeldFolder.h"
#include "platform/system/Interrupts.h"
#include "platform/system/Modules.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/system/UniqueFd.h"
#include "platform/html/DialogHost.h"
#include "platform/html/DialogHostModule.h"
#include "platform/html/ScriptedHost.h"

extern char** environ;

namespace platform {

namespace {

// How long the drawing probe may take.
constexpr auto kProbeTimeLimit = std::chrono::seconds(20);
constexpr auto kProbePollInterval = std::chrono::milliseconds(10);

// The probe is this program's own image started again under this name: a
// fresh process, since a fork of this one (threads, handlers, the signal
// pipe) could neither load libraries safely nor be told to end. What marks
// it is its standard output, a socket this program made (IsDrawingProbe).
constexpr const char* kProbeName = "updpkg-drawing-probe";
constexpr int kProbeCannotDraw = 1;
constexpr int kProbeNoSandbox = 2;
constexpr std::size_t kProbeReasonLimit = 1024;

// The engine draws through a surfaceless EGL display and ends its whole
// process when it cannot have one (no Mesa drivers to be found). The probe
// asks for that display in a child, so a driver that crashes or hangs there
// leaves this process free; it runs while the module loads.
constexpr const char* kEglLibrary = "libEGL.so.1";
constexpr unsigned kEglPlatformSurfaceless = 0x31DD;  // EGL_PLATFORM_SURFACELESS_MESA

// The engine starts its web process in this sandbox, from this fixed path,
// and ends its whole process when the sandbox cannot start (no user
// namespaces in a plain chroot or a locked-down container). The probe starts
// it the same way, with the namespaces the web process gets.
constexpr const char* kSandboxHelper = "/usr/bin/bwrap";
const char* const kSandboxArguments[] = {
    "bwrap",         "--ro-bind",         "/",         "/",    "--unshare-pid", "--unshare-uts", "--unshare-ipc",
    "--unshare-net", "--die-with-parent", "/bin/true", nullptr};
// The engine's own switch that runs it without the sandbox.
constexpr const char* kSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

bool CanDraw() {
  void* pEgl = dlopen(kEglLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!pEgl) return false;
  using GetProc = void* (*)(const char*);
  using GetPlatformDisplay = void* (*)(unsigned, void*, const int*);
  using Initialize = unsigned (*)(void*, int*, int*);
  auto pGetProc = reinterpret_cast<GetProc>(dlsym(pEgl, "eglGetProcAddress"));
  auto pInitialize = reinterpret_cast<Initialize>(dlsym(pEgl, "eglInitialize"));
  auto pGetDisplay = pGetProc ? reinterpret_cast<GetPlatformDisplay>(pGetProc("eglGetPlatformDisplayEXT")) : nullptr;
  if (!pInitialize || !pGetDisplay) return false;
  void* pDisplay = pGetDisplay(kEglPlatformSurfaceless, nullptr, nullptr);
  int nMajor = 0, nMinor = 0;
  return pDisplay && pInitialize(pDisplay, &nMajor, &nMinor);
}

// Reads what a pipe holds until its writers are gone, up to the limit.
std::string ReadAll(int nFd) {
  std::string sText;
  char buffer[512];
  for (;;) {
    const ssize_t nRead = read(nFd, buffer, sizeof buffer);
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) break;
    if (sText.size() < kProbeReasonLimit) sText.append(buffer, static_cast<std::size_t>(nRead));
  }
  if (sText.size() > kProbeReasonLimit) sText.resize(kProbeReasonLimit);
  return sText;
}

// The first line of a program's message, with control characters dropped.
std::string FirstLine(const std::string& sText) {
  std::string sLine;
  for (char c : sText.substr(0, sText.find('\n'))) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) sLine += c;
  }
  return sLine;
}

// A started sandbox helper whose output goes to a pipe.
struct SandboxTry {
  pid_t nPid = -1;
  UniqueFd output;
  int nStartError = 0;
};

SandboxTry StartSandboxTry() {
  SandboxTry attempt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    attempt.nStartError = errno;
    return attempt;
  }
  UniqueFd readEnd(fds[0]);
  const UniqueFd writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDERR_FILENO);
  // SIGXFSZ is ignored for this program's own writes only: the helper gets
  // it as the caller left it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (!FileSizeSignalIgnoredByCaller()) {
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &fileSize);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  attempt.nStartError = posix_spawn(&attempt.nPid, kSandboxHelper, &actions, &attributes,
                                    const_cast<char* const*>(kSandboxArguments), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (attempt.nStartError != 0) {
    attempt.nPid = -1;
  } else {
    attempt.output = std::move(readEnd);
  }
  return attempt;
}

// True when the sandbox started; else why not.
bool FinishSandboxTry(SandboxTry& attempt, std::string& sReason) {
  if (attempt.nPid < 0) {
    sReason = std::string(kSandboxHelper) + ": " + std::strerror(attempt.nStartError);
    return false;
  }
  const std::string sOutput = ReadAll(attempt.output.Get());
  attempt.output.Reset();
  int nStatus = 0;
  while (waitpid(attempt.nPid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) return true;
  sReason = FirstLine(sOutput);
  if (sReason.empty()) {
    sReason = std::string(kSandboxHelper) + (WIFSIGNALED(nStatus)
                                                 ? " ended by signal " + std::to_string(WTERMSIG(nStatus))
                                                 : " ended with status " + std::to_string(WEXITSTATUS(nStatus)));
  }
  return false;
}

bool SandboxWanted() {
  const char* pValue = std::getenv(kSandboxOffVariable);
  return !pValue || !*pValue || std::strcmp(pValue, "0") == 0;
}

// A started probe: its process and the pipe its reason comes through.
struct DrawingProbe {
  pid_t nPid = -1;
  UniqueFd output;
};

DrawingProbe StartDrawingProbe() {
  DrawingProbe probe;
  const int nImage = OwnImageDescriptor();
  int fds[2];
  if (nImage < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return probe;
  UniqueFd ours(fds[0]);
  const UniqueFd probes(fds[1]);
  const std::string sImage = "/proc/self/fd/" + std::to_string(nImage);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, probes.Get(), STDOUT_FILENO);
  // Nothing of this process's signal handling reaches the probe: every
  // signal at its default and none blocked, so TERM ends it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  char* const argv[] = {const_cast<char*>(kProbeName), nullptr};
  if (posix_spawn(&probe.nPid, sImage.c_str(), &actions, &attributes, argv, environ) != 0) probe.nPid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (probe.nPid >= 0) probe.output = std::move(ours);
  return probe;
}

// What the probe found; ends a probe that takes too long. sReason is the
// sandbox's message when it could not start.
HostFailure FinishDrawingProbe(DrawingProbe& probe, std::string& sReason) {
  if (probe.nPid < 0) return HostFailure::kEngineFailed;
  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeLimit;
  int nStatus = 0;
  bool bEnded = false;
  for (;;) {
    const pid_t nDone = waitpid(probe.nPid, &nStatus, WNOHANG);
    if (nDone == probe.nPid) {
      bEnded = true;
      break;
    }
    if (nDone < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(probe.nPid, SIGKILL);
      while (waitpid(probe.nPid, &nStatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(kProbePollInterval);
  }
  // The probe has gone and its helper with it: whatever it wrote is there.
  fcntl(probe.output.Get(), F_SETFL, O_NONBLOCK);
  const std::string sOutput = ReadAll(probe.output.Get());
  probe.output.Reset();
  if (!bEnded || !WIFEXITED(nStatus)) return HostFailure::kEngineFailed;
  if (WEXITSTATUS(nStatus) == 0) return HostFailure::kNone;
  if (WEXITSTATUS(nStatus) != kProbeNoSandbox) return HostFailure::kEngineFailed;
  sReason = FirstLine(sOutput);
  return HostFailure::kNoSandbox;
}

bool LoadPageFile(const std::string& sName, std::string& sData) {
  const void* pData = nullptr;
  std::size_t nSize = 0;
  if (!LoadOwnResource(ResourceId(kResourceTypeHtml), sName, pData, nSize)) return false;
  sData.assign(static_cast<const char*>(pData), nSize);
  return true;
}

const DialogHostServices g_services = {kDialogHostModuleVersion, LoadPageFile, DialogPageHtml, MonotonicTicks};

}  // namespace

bool HasDisplay() {
  for (const char* pName : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* pValue = std::getenv(pName);
    if (pValue && *pValue) return true;
  }
  return false;
}

std::unique_ptr<DialogHost> LoadOnScreenDialogHost(const HeldFolder& folder, const std::wstring& sName,
                                                   HostFailure* pFailure, std::string* pDetail) {
  HostFailure nIgnored = HostFailure::kNone;
  HostFailure& nFailure = pFailure ? *pFailure : nIgnored;
  nFailure = HostFailure::kNoDisplay;
  if (!folder.IsOpen() || sName.empty() || !HasDisplay()) return nullptr;
  DrawingProbe probe = StartDrawingProbe();
  // The module stays loaded for the rest of the process: the host's code
  // runs until the host object is gone, and the engine keeps threads.
  ModuleHandle hModule = LoadLibraryIn(folder, sName, pDetail);
  std::string sProbeReason;
  const HostFailure nProbeFailure = FinishDrawingProbe(probe, sProbeReason);
  nFailure = HostFailure::kNotLoaded;
  if (!hModule) return nullptr;
  auto pCreate = reinterpret_cast<DialogHostCreate>(GetProcAddress(hModule, kDialogHostCreateSymbol));
  if (!pCreate) return nullptr;
  nFailure = nProbeFailure;
  if (nFailure != HostFailure::kNone) {
    if (pDetail) *pDetail = sProbeReason;
    return nullptr;
  }
  std::unique_ptr<DialogHost> pHost(pCreate(kDialogHostModuleVersion, &g_services));
  nFailure = pHost ? HostFailure::kNone : HostFailure::kNoWindowSystem;
  return pHost;
}

namespace {

bool SameFile(const std::string& sPath, const char* pOther) {
  struct stat one {
  }, other{};
  return stat(sPath.c_str(), &one) == 0 && stat(pOther, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

}  // namespace

bool IsDrawingProbe(int argc, char** argv) {
  if (argc != 1 || !argv[0] || std::strcmp(argv[0], kProbeName) != 0) return false;
  int nType = 0;
  socklen_t nLength = sizeof nType;
  if (getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_TYPE, &nType, &nLength) != 0) return false;
  // Started the probe's way: only the program itself, still there, may have.
  struct ucred peer {};
  nLength = sizeof peer;
  const pid_t nParent = getppid();
  const bool bOwnStarter = getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_PEERCRED, &peer, &nLength) == 0 &&
                           peer.pid == nParent &&
                           SameFile("/proc/" + std::to_string(nParent) + "/exe", "/proc/self/exe");
  if (!bOwnStarter) _exit(kProbeCannotDraw);
  return true;
}

void RunDrawingProbe() {
  // Nobody waits for the answer once the program is gone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // What the program's own caller left open without close-on-exec has no
  // business here, nor in the sandbox helper.
  close_range(STDERR_FILENO + 1, ~0U, 0);
  // The sandbox starts while EGL looks for its drivers.
  const bool bSandbox = SandboxWanted();
  SandboxTry attempt;
  if (bSandbox) attempt = StartSandboxTry();
  const bool bCanDraw = CanDraw();
  std::string sReason;
  const bool bSandboxStarts = !bSandbox || FinishSandboxTry(attempt, sReason);
  int nStatus = 0;
  if (!bCanDraw) {
    nStatus = kProbeCannotDraw;
  } else if (!bSandboxStarts) {
    std::fputs(sReason.c_str(), stdout);
    std::fflush(stdout);
    nStatus = kProbeNoSandbox;
  }
  // Nothing of the drivers' is torn down: their exit handlers have nothing
  // to give back that the process's end does not.
  _exit(nStatus);
}

// The scripted host stands in where a script is given; without one no
// dialog can be shown here.
std::unique_ptr<DialogHost> LoadDialogHost() { return CreateScriptedHostFromProfile(); }

}  // namespace platform
