// The on-screen dialog host as a module of its own.
//
// The on-screen host needs a window system and a web engine that many
// machines lack, so it is a shared library that the package carries as a
// resource and the program loads by absolute path; the program itself never
// links them. The module and the program are built together from this
// header, so the host is handed over as a DialogHost object. The module
// keeps no copy of the platform layer: what it needs of the program (its
// resources, the page of record) comes through DialogHostServices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/html/DialogHost.h"

namespace platform {
class HeldFolder;
}

namespace platform {

// Raised whenever this interface changes; a module of another version is
// not used.
constexpr int kDialogHostModuleVersion = 2;

struct DialogHostServices {
  int nVersion = kDialogHostModuleVersion;
  // A file of the program's pages folder (a style sheet, an image) by its
  // file name; false when the program has none of that name.
  bool (*LoadPageFile)(const std::string& sName, std::string& sData) = nullptr;
  // The page of record of a window as HTML (DialogPageHtml).
  std::string (*PageHtml)(DialogWindowId nWindow) = nullptr;
  // The arrival clock of input (MonotonicTicks).
  std::uint64_t (*Ticks)() = nullptr;
};

// The module's entry point, looked up by this name. Whether the engine can
// draw here is probed by the program in a child before the host is made.
constexpr const char* kDialogHostCreateSymbol = "UpdpkgCreateDialogHost";

// The host, or null when the window system cannot be opened; the services
// stay valid while the host lives.
using DialogHostCreate = DialogHost* (*)(int nVersion, const DialogHostServices* pServices);

// True when a display is named in the environment (X11 or Wayland).
bool HasDisplay();

// Why no on-screen host could be had.
enum class HostFailure {
  kNone,
  kNoDisplay,      // no display is named, or no module to load
  kNotLoaded,      // the module did not load (sDetail: the loader's message)
  kEngineFailed,   // the engine could not show a page on this display
  kNoSandbox,      // the engine's sandbox cannot start here (sDetail: its message)
  kNoWindowSystem  // the module could not open the window system
};

// The host of the module sName inside the held folder when this machine has
// a display, the module loads (by descriptor, platform/system/Modules.h) and its
// engine starts; null otherwise, with the reason in pFailure and pDetail
// when given.
std::unique_ptr<DialogHost> LoadOnScreenDialogHost(const HeldFolder& folder, const std::wstring& sName,
                                                   HostFailure* pFailure = nullptr, std::string* pDetail = nullptr);

// Whether the engine can draw and start its sandbox here is asked in a
// process of its own: the program's image started again by the program
// itself, without arguments, under the probe's name, its standard output a
// socket the starting program made (the socket's creator is the parent,
// and runs this very image); no command line alone can ask for it. main
// asks first thing whether it is that process and then only runs the probe,
// which ends the process with its result as the exit status. A process
// started the probe's way whose starter is not that (gone by then, or
// another program) ends at once, doing nothing.
bool IsDrawingProbe(int argc, char** argv);
[[noreturn]] void RunDrawingProbe();

}  // namespace platform
