#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/ResourceBlock.h"
#include "platform/html/DialogHost.h"
#include "platform/html/DialogHostModule.h"
#include "platform/html/ScriptedHost.h"

namespace platform {

namespace {

// How long the engine may take to show its first page in the probe.
constexpr auto kProbeTimeLimit = std::chrono::seconds(20);
constexpr auto kProbePollInterval = std::chrono::milliseconds(20);

// The engine ends its process when it cannot set up drawing (no EGL
// display), so it is started once in a child first; a crash or a hang there
// leaves this process free to fall back.
bool ProbeInChild(DialogHostProbe pProbe) {
  const pid_t nChild = fork();
  if (nChild < 0) return false;
  if (nChild == 0) _exit(pProbe() == 0 ? 0 : 1);
  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeLimit;
  int nStatus = 0;
  for (;;) {
    const pid_t nDone = waitpid(nChild, &nStatus, WNOHANG);
    if (nDone == nChild) return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (nDone < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(nChild, SIGKILL);
      waitpid(nChild, &nStatus, 0);
      return false;
    }
    std::this_thread::sleep_for(kProbePollInterval);
  }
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

std::unique_ptr<DialogHost> LoadOnScreenDialogHost(const std::string& sModulePath, HostFailure* pFailure,
                                                   std::string* pDetail) {
  HostFailure nIgnored = HostFailure::kNone;
  HostFailure& nFailure = pFailure ? *pFailure : nIgnored;
  nFailure = HostFailure::kNoDisplay;
  if (sModulePath.empty() || sModulePath[0] != '/' || !HasDisplay()) return nullptr;
  // The module stays loaded for the rest of the process: the host's code
  // runs until the host object is gone, and the engine keeps threads.
  void* pModule = dlopen(sModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  nFailure = HostFailure::kNotLoaded;
  if (!pModule) {
    const char* pError = dlerror();
    if (pDetail) *pDetail = pError ? pError : "";
    return nullptr;
  }
  auto pProbe = reinterpret_cast<DialogHostProbe>(dlsym(pModule, kDialogHostProbeSymbol));
  auto pCreate = reinterpret_cast<DialogHostCreate>(dlsym(pModule, kDialogHostCreateSymbol));
  if (!pProbe || !pCreate) return nullptr;
  nFailure = HostFailure::kEngineFailed;
  if (!ProbeInChild(pProbe)) return nullptr;
  std::unique_ptr<DialogHost> pHost(pCreate(kDialogHostModuleVersion, &g_services));
  nFailure = pHost ? HostFailure::kNone : HostFailure::kNoWindowSystem;
  return pHost;
}

std::unique_ptr<DialogHost> LoadDialogHost(const std::string& sModulePath) {
  std::unique_ptr<DialogHost> pHost = LoadOnScreenDialogHost(sModulePath);
  return pHost ? std::move(pHost) : LoadDialogHost();
}

// The scripted host stands in where a script is given; without one no
// dialog can be shown here.
std::unique_ptr<DialogHost> LoadDialogHost() { return CreateScriptedHostFromProfile(); }

}  // namespace platform
