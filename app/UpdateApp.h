// The application object: its InitInstance is the whole life of the process
// after the runner's start-up. It writes the version lines, classifies the
// chassis, runs the platform checks on a machine that is not a client
// computer (service start type, blocked platform, platform state, allow
// flag; a refusal ends the start-up after its message box), and dispatches
// to one of the roads: the interactive behavior, the command list, the help
// text, or a silent run. With a display named, the interactive behavior
// loads its on-screen dialog host before the checks, so their boxes appear
// on screen. It never enters a message loop; ExitInstance hands
// back the runner's exit code. Every decision about the package is the
// runner's; this class only sequences them, shows message boxes and writes
// console text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/windows/CString.h"
#include "platform/windows/Registry.h"
#include "platform/windows/WinApp.h"
#include "platform/html/DialogHost.h"

class PackageRunner;
class TraceScope;
namespace platform {
class HeldFolder;
}

class UpdateApp : public CWinAppEx {
 public:
  explicit UpdateApp(PackageRunner& runner);

  BOOL InitInstance() override;
  int ExitInstance() override;

  BOOL IsClientChassis();
  void CheckServiceStartType();
  // The value's number, or the default when the key or a 4-byte number
  // value cannot be read.
  std::uint32_t ReadRegistryDword(platform::RegistryKey hRoot, const wchar_t* pSubKey, const wchar_t* pValueName,
                                  std::uint32_t dwDefault);
  int IsBlockedByPmInfo();
  bool IsAllowed(CString strPath);
  BOOL AttachParentConsole();
  void DetachParentConsole();
  // True when a display was named but no dialog window could be shown, so
  // nothing ran (kExitStatusNoWindow).
  bool NoWindowShown() const { return m_bNoWindow; }

 private:
  // The checks of a machine that is not a client; false when one refused
  // the update (its box has been shown).
  bool PassesPlatformChecks(TraceScope& trace);
  // The platform state's checks after a successful query; false as above.
  bool PassesStateChecks(TraceScope& trace);
  void RefuseRun(unsigned nStringId, const CString& strCaption);
  void Dispatch();
  void RunDialog();
  // Loads the on-screen host into m_pHost, or notes why it could not.
  void StartOnScreenHost();
  void ReportNoWindow();
  const platform::HeldFolder* WriteDialogHostModule(std::wstring& sFolder);
  void RunWithoutDialog();
  void ListCommands();
  // False when the program name cannot be had; nothing is written then.
  bool WriteHelpText();
  // One line on standard error naming why the request was refused, when the
  // help is shown in place of a run rather than asked for.
  void ExplainRefusedRequest();
  void WriteConsole(const CString& strText);

  PackageRunner& m_runner;
  std::FILE* m_pConsoleStream;  // the console while attached, else null
  std::unique_ptr<platform::DialogHost> m_pHost;
  std::string m_sNoWindowReason;  // why the on-screen host is missing
  bool m_bNoWindow = false;
};

void SendEnterToParentConsole();
// The chassis class of an SMBIOS enclosure type (lock bit cleared).
bool IsClientChassisType(std::uint32_t nType);
// The caption of the boxes about the platform's state, by its kind.
CString GetPlatformCaption(int nKind, const CString& strName);
