#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/HeldFolder.h"
#include "platform/Modules.h"
#include "platform/ResourceBlock.h"
#include "platform/html/DialogHost.h"
#include "platform/html/DialogHostModule.h"
#include "platform/html/ScriptedHost.h"

namespace platform {

namespace {

// How long the drawing probe may take.
constexpr auto kProbeTimeLimit = std::chrono::seconds(20);
constexpr auto kProbePollInterval = std::chrono::milliseconds(10);

// The engine draws through a surfaceless EGL display and ends its whole
// process when it cannot have one (no Mesa drivers to be found). The probe
// asks for that display in a child, so a driver that crashes or hangs there
// leaves this process free; it runs while the module loads.
constexpr const char* kEglLibrary = "libEGL.so.1";
constexpr unsigned kEglPlatformSurfaceless = 0x31DD;  // EGL_PLATFORM_SURFACELESS_MESA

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

pid_t StartDrawingProbe() {
  const pid_t nChild = fork();
  if (nChild == 0) _exit(CanDraw() ? 0 : 1);
  return nChild;
}

// True when the probe's child found the display; ends a child that takes
// too long.
bool FinishDrawingProbe(pid_t nChild) {
  if (nChild < 0) return false;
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

std::unique_ptr<DialogHost> LoadOnScreenDialogHost(const HeldFolder& folder, const std::wstring& sName,
                                                   HostFailure* pFailure, std::string* pDetail) {
  HostFailure nIgnored = HostFailure::kNone;
  HostFailure& nFailure = pFailure ? *pFailure : nIgnored;
  nFailure = HostFailure::kNoDisplay;
  if (!folder.IsOpen() || sName.empty() || !HasDisplay()) return nullptr;
  const pid_t nProbe = StartDrawingProbe();
  // The module stays loaded for the rest of the process: the host's code
  // runs until the host object is gone, and the engine keeps threads.
  ModuleHandle hModule = LoadLibraryIn(folder, sName, pDetail);
  nFailure = HostFailure::kNotLoaded;
  if (!hModule) {
    FinishDrawingProbe(nProbe);
    return nullptr;
  }
  auto pCreate = reinterpret_cast<DialogHostCreate>(GetProcAddress(hModule, kDialogHostCreateSymbol));
  const bool bCanDraw = FinishDrawingProbe(nProbe);
  if (!pCreate) return nullptr;
  nFailure = HostFailure::kEngineFailed;
  if (!bCanDraw) return nullptr;
  std::unique_ptr<DialogHost> pHost(pCreate(kDialogHostModuleVersion, &g_services));
  nFailure = pHost ? HostFailure::kNone : HostFailure::kNoWindowSystem;
  return pHost;
}

// The scripted host stands in where a script is given; without one no
// dialog can be shown here.
std::unique_ptr<DialogHost> LoadDialogHost() { return CreateScriptedHostFromProfile(); }

}  // namespace platform
