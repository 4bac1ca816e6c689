// The application object: its InitInstance is the whole life of the process
// after the runner's start-up. It writes the version lines, notes the
// chassis class, and dispatches to one of the roads: the interactive
// behavior, the command list, the help text, or a silent run. It never
// enters a message loop; ExitInstance hands back the runner's exit code.
// Every decision about the package is the runner's; this class only
// sequences them and writes console text.
#pragma once

#include <cstdio>

#include "platform/CString.h"
#include "platform/WinApp.h"

class PackageRunner;

class UpdateApp : public CWinAppEx {
 public:
  explicit UpdateApp(PackageRunner& runner);

  BOOL InitInstance() override;
  int ExitInstance() override;

  BOOL IsClientChassis();
  BOOL AttachParentConsole();
  void DetachParentConsole();

 private:
  void Dispatch();
  void RunDialog();
  std::string WriteDialogHostModule(std::wstring& sFolder);
  void RunWithoutDialog();
  void ListCommands();
  // False when the program name cannot be had; nothing is written then.
  bool WriteHelpText();
  void WriteConsole(const CString& strText);

  PackageRunner& m_runner;
  std::FILE* m_pConsoleStream;  // the console while attached, else null
};

void SendEnterToParentConsole();
