// A small stand-in for the framework's application class: the object whose
// InitInstance is the life of the process and whose ExitInstance gives the
// exit code. There is no message loop and no window here; the one member
// the program uses beyond the two overrides is the framework's entry.
#pragma once

namespace platform {

using BOOL = int;

class CWinAppEx {
 public:
  // The smart-update flag of the original only tuned resource loading; it
  // is accepted and ignored.
  explicit CWinAppEx(bool bResourceSmartUpdate = false);
  virtual ~CWinAppEx();
  CWinAppEx(const CWinAppEx&) = delete;
  CWinAppEx& operator=(const CWinAppEx&) = delete;

  // The framework's own initialisation: nothing to set up here; true.
  virtual BOOL InitInstance();
  // The framework's own clean-up: exit code 0.
  virtual int ExitInstance();
  // The message loop: there are no windows to serve, so it ends at once
  // with ExitInstance.
  virtual int Run();
};

// The framework's entry: InitInstance, then Run when it answered true, else
// ExitInstance at once. The value is the process exit code.
int RunApplication(CWinAppEx& app);

}  // namespace platform

using platform::BOOL;
using platform::CWinAppEx;
