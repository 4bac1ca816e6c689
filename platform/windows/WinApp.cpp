/*
 * Default application life cycle: RunApplication runs InitInstance, then Run, which simply returns
 * ExitInstance's exit code, 0 unless overridden.
 */
#include "platform/windows/WinApp.h"

namespace platform {

CWinAppEx::CWinAppEx(bool /*bResourceSmartUpdate*/) {}

CWinAppEx::~CWinAppEx() = default;

BOOL CWinAppEx::InitInstance() { return 1; }

int CWinAppEx::ExitInstance() { return 0; }

int CWinAppEx::Run() { return ExitInstance(); }

int RunApplication(CWinAppEx& app) {
  if (app.InitInstance()) return app.Run();
  return app.ExitInstance();
}

}  // namespace platform
