#include "app/UpdateApp.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/DialogTexts.h"
#include "app/StartupTexts.h"
#include "app/UpdateDialog.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/XmlDocument.h"
#include "platform/CList.h"
#include "platform/Console.h"
#include "platform/MessageBox.h"
#include "platform/FileSystem.h"
#include "platform/ResourceBlock.h"
#include "platform/html/DialogHost.h"
#include "platform/html/DialogHostModule.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"
#include "runner/PmInfoProbe.h"
#include "runner/SmbiosTable.h"

using namespace apptext;
using namespace startuptext;

namespace {

// A box shown as text also goes into the program's log.
void LogMessageBox(const std::wstring& sLine) {
  TraceScope trace(kScopeMessageBox, GetTraceSinks());
  trace.Log(kLevelAlways, sLine);
}

}  // namespace

UpdateApp::UpdateApp(PackageRunner& runner) : CWinAppEx(true), m_runner(runner), m_pConsoleStream(nullptr) {
  platform::SetMessageBoxLogger(&LogMessageBox);
}

BOOL UpdateApp::InitInstance() {
  m_runner.LogVersionInfo();
  TraceScope trace(kScopeInitInstance, GetTraceSinks());
  trace.Log(kLevelAlways, std::wstring(kStartText));
  // Only the interactive behavior has a person to answer a box.
  platform::SetMessageBoxesUnattended(!m_runner.IsInteractiveBehavior());
  // Started from a file manager, nobody reads the console: the host comes
  // first so that the start-up boxes are shown on screen.
  if (m_runner.IsInteractiveBehavior() && platform::HasDisplay()) StartOnScreenHost();
  m_runner.m_platformState.m_bClientChassis = IsClientChassis();
  if (m_runner.m_platformState.m_bClientChassis || PassesPlatformChecks(trace)) Dispatch();
  platform::SetMessageBoxHost(nullptr);
  platform::SetDialogHost(nullptr);
  m_pHost.reset();
  return 0;
}

void UpdateApp::StartOnScreenHost() {
  std::wstring sModuleFolder;
  const std::string sModulePath = WriteDialogHostModule(sModuleFolder);
  platform::HostFailure nFailure = platform::HostFailure::kNone;
  std::string sDetail;
  if (!sModulePath.empty()) m_pHost = platform::LoadOnScreenDialogHost(sModulePath, &nFailure, &sDetail);
  // The module stays mapped once loaded; its file is not needed any more.
  if (!sModuleFolder.empty()) {
    platform::DeleteFile((sModuleFolder + kDialogHostFileName).c_str());
    platform::RemoveDirectory(sModuleFolder.c_str());
  }
  if (m_pHost) {
    platform::SetDialogHost(m_pHost.get());
    platform::SetMessageBoxHost(platform::DialogHostMessageBox);
    return;
  }
  if (sModulePath.empty()) {
    const void* pData = nullptr;
    std::size_t nSize = 0;
    const bool bCarried = platform::LoadOwnResource("BIN", platform::ResourceId(kDialogHostResource), pData, nSize);
    m_sNoWindowReason = bCarried ? dialogtext::kNotWrittenReason : dialogtext::kNoModuleReason;
    return;
  }
  switch (nFailure) {
    case platform::HostFailure::kNotLoaded:
      m_sNoWindowReason = std::string(dialogtext::kNotLoadedReason) + (sDetail.empty() ? "" : " (" + sDetail + ")");
      break;
    case platform::HostFailure::kNoWindowSystem: m_sNoWindowReason = dialogtext::kNoWindowSystemReason; break;
    default: m_sNoWindowReason = dialogtext::kEngineFailedReason; break;
  }
}

// Nothing is installed: a person who started the package expected a window,
// and an install without one must be asked for.
void UpdateApp::ReportNoWindow() {
  TraceScope trace(dialogtext::kScopeRunDialog, GetTraceSinks());
  trace.Log(kLevelError, dialogtext::kNoWindowText + MultiByteToWString(m_sNoWindowReason.c_str()));
  std::fprintf(stderr, dialogtext::kNoWindowFormat, m_sNoWindowReason.c_str());
  std::fflush(stderr);
  m_bNoWindow = true;
}

// A platform that refuses the update ends the start-up after its box; the
// run counts as not applicable, so the exit code never reports success for
// an update that was not installed.
void UpdateApp::RefuseRun(unsigned nStringId, const CString& strCaption) {
  CString strText;
  strText.LoadString(nStringId);
  platform::MessageBox(nullptr, strText, strCaption, platform::kMbOk | platform::kMbIconError);
  m_runner.m_bNotApplicable = true;
}

bool UpdateApp::PassesPlatformChecks(TraceScope& trace) {
  CheckServiceStartType();
  trace.Log(kLevelAlways, std::wstring(kNotClientText));
  trace.Log(kLevelAlways, std::wstring(kChecksText));
  const std::wstring strProbeFolder = MultiByteToWString(kProbeFolder);
  if (IsBlockedByPmInfo() == 1) {
    trace.Log(kLevelAlways, std::wstring(kBlockedText));
    RefuseRun(kBlockedStringId, kBlockedBoxCaption);
    return false;
  }
  if (!m_runner.QueryPmInfo(m_runner.m_platformState, strProbeFolder)) {
    // Not a refusal: the start-up goes on, but never silently.
    trace.Log(kLevelError, std::wstring(kQueryFailedText));
    return true;
  }
  return PassesStateChecks(trace);
}

bool UpdateApp::PassesStateChecks(TraceScope& trace) {
  const PlatformState& state = m_runner.m_platformState;
  trace.Log(kLevelAlways, std::wstring(kStateReadText));
  trace.Log(kLevelAlways, std::wstring(kStateDecidesText));
  const int nStateFlag = state.m_nProbeFlag;
  const wchar_t* const kindTexts[] = {kKind0Text, kKind1Text, kKind2Text, kKind3Text};
  if (state.m_nKind >= 0 && state.m_nKind <= 3) trace.Log(kLevelAlways, std::wstring(kindTexts[state.m_nKind]));
  const CString strCaption = GetPlatformCaption(state.m_nKind, state.m_strName);
  if (nStateFlag == 0) {
    trace.Log(kLevelAlways, std::wstring(kNotReadyText));
    RefuseRun(kNotReadyStringId, strCaption);
    return false;
  }
  if (state.m_nKind != 3) return true;
  // Without a platform folder there is no allow-flag file to read; a bare
  // file name would be looked for in the current folder.
  CString strAllowFile = state.m_strDetail.IsEmpty() ? CString() : state.m_strDetail + kAllowFileName;
  if (IsAllowed(strAllowFile)) {
    trace.Log(kLevelAlways, std::wstring(kAllowedText));
    return true;
  }
  trace.Log(kLevelAlways, std::wstring(kNotAllowedText));
  RefuseRun(kNotAllowedStringId, strCaption);
  return false;
}

int UpdateApp::ExitInstance() {
  TraceScope trace(kScopeExitInstance, GetTraceSinks());
  return m_runner.LookupResult();
}

BOOL UpdateApp::IsClientChassis() {
  TraceScope trace(kScopeIsClientChassis, GetTraceSinks());
  SmbiosTable table;
  std::uint32_t dwType = 0;
  if (!table.GetChassisType(dwType)) {
    trace.Log(kLevelAlways, std::wstring(kNoChassisText));
    return 0;
  }
  const std::uint32_t nType = dwType & 0x7F;
  const bool bClient = IsClientChassisType(nType);
  wchar_t szLine[1024];
  std::swprintf(szLine, 1024, platform::TranslateWideFormat(kChassisFormat).c_str(), dwType, nType,
                bClient ? kClientWord : kNotClientWord);
  trace.Log(kLevelAlways, std::wstring(szLine));
  return bClient ? 1 : 0;
}

bool IsClientChassisType(std::uint32_t nType) {
  return nType == 1 || (nType >= 3 && nType <= 11) || (nType >= 13 && nType <= 16) || nType == 24;
}

CString GetPlatformCaption(int nKind, const CString& strName) {
  switch (nKind) {
    case 0: return CString(MultiByteToWString(kKind0CaptionNarrow));
    case 1: return CString(MultiByteToWString(kKind1CaptionNarrow));
    case 2:
    case 3: return strName;
    default: return CString();
  }
}

// Opened for reading only: the check reads one value and needs no more
// rights. A key the process may not read is passed over without a line.
void UpdateApp::CheckServiceStartType() {
  TraceScope trace(kScopeCheckService, GetTraceSinks());
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyEx(platform::kHKeyLocalMachine, kServiceKeyPath, 0, platform::kKeyRead, &hKey) != 0) {
    return;
  }
  platform::RegCloseKey(hKey);
  if (ReadRegistryDword(platform::kHKeyLocalMachine, kServiceKeyPath, kServiceStartValue, 0) != kServiceDisabled) {
    return;
  }
  if (m_runner.IsInteractiveBehavior()) {
    platform::MessageBox(nullptr, kServiceBoxText, kServiceBoxCaption, platform::kMbOk | platform::kMbIconWarning);
  }
  trace.Log(kLevelAlways, std::wstring(kServiceDisabledText));
}

std::uint32_t UpdateApp::ReadRegistryDword(platform::RegistryKey hRoot, const wchar_t* pSubKey,
                                           const wchar_t* pValueName, std::uint32_t dwDefault) {
  TraceScope trace(kScopeReadRegistryDword, GetTraceSinks());
  platform::RegistryKey hKey = 0;
  if (platform::RegOpenKeyEx(hRoot, pSubKey, 0, platform::kKeyRead, &hKey) != 0) return dwDefault;
  std::uint32_t dwType = 0;
  std::uint32_t dwValue = 0;
  std::uint32_t cbData = sizeof(dwValue);
  std::int32_t nResult = platform::RegQueryValueEx(hKey, pValueName, nullptr, &dwType,
                                                   reinterpret_cast<unsigned char*>(&dwValue), &cbData);
  platform::RegCloseKey(hKey);
  // Only a 4-byte number is a number: the bytes of a text are not read as one.
  if (nResult != 0 || dwType != platform::kRegDword || cbData != sizeof(dwValue)) return dwDefault;
  return dwValue;
}

int UpdateApp::IsBlockedByPmInfo() {
  TraceScope trace(kScopeIsBlocked, GetTraceSinks());
  PmInfo* pInfo = nullptr;
  int nResult = CallPmInfoProbe(kPmInfoMode, &pInfo);
  // Without an answer the platform counts as not blocked, but never
  // silently.
  if (nResult != 0 || !pInfo) trace.Log(kLevelError, std::wstring(kProbeNoAnswerText));
  if (!pInfo || !pInfo->m_bBlocked) return 0;
  trace.Log(kLevelAlways, std::wstring(kBlockedFlagText));
  return 1;
}

// Read with the package's XML loader, which reads nothing beyond the file:
// no network, no external entities or DTDs.
bool UpdateApp::IsAllowed(CString strPath) {
  TraceScope trace(kScopeIsAllowed, GetTraceSinks());
  if (strPath.IsEmpty()) return false;
  XmlDocument document;
  if (!document.LoadFile(WStringToMultiByte(strPath.Str()).c_str(), kAllowPrefix)) return false;
  std::vector<std::string> vValues;
  document.SelectValues(kAllowQuery, vValues);
  return !vValues.empty() && std::strcmp(vValues.front().c_str(), kAllowValue) == 0;
}

void UpdateApp::Dispatch() {
  if (m_runner.IsInteractiveBehavior()) {
    RunDialog();
  } else if (m_runner.IsListCommandsRequested()) {
    ListCommands();
  } else {
    m_runner.ValidateRequest();
    if (m_runner.IsUsageRequested()) {
      if (!WriteHelpText()) return;
    } else {
      m_runner.Run();
    }
    m_runner.GetResultKind();
  }
}

// The interactive behavior: the dialog, modal, in main mode, when this
// machine has a host to show it with. Its result page asks for the result
// kind each time it is shown, so nothing is asked here.
void UpdateApp::RunDialog() {
  // Without an on-screen host, a profile's script may stand in.
  if (!m_pHost) m_pHost = platform::LoadDialogHost();
  if (!m_pHost) {
    if (platform::HasDisplay()) {
      ReportNoWindow();
    } else {
      RunWithoutDialog();
    }
    return;
  }
  CWinAppEx::InitInstance();
  platform::SetDialogHost(m_pHost.get());
  platform::SetMessageBoxHost(platform::DialogHostMessageBox);
  {
    UpdateDialog dialog(m_runner, nullptr, 0);
    dialog.DoModal();
  }
  // The dialogs closed as a cancel would; the run still must not pass for
  // one that went as the user meant.
  if (m_pHost->EngineFailed()) {
    TraceScope trace(dialogtext::kScopeRunDialog, GetTraceSinks());
    trace.Log(kLevelError, std::wstring(dialogtext::kEngineDiedText));
    m_runner.m_bRunFailed = true;
  }
}

// The on-screen dialog module goes into a work folder of the runner that only
// this user can reach, so nobody can swap the file before it is loaded. The
// path of the written module, or empty (no module in this package, or no
// folder); sFolder is the folder created, or empty.
std::string UpdateApp::WriteDialogHostModule(std::wstring& sFolder) {
  sFolder.clear();
  const void* pData = nullptr;
  std::size_t nSize = 0;
  if (!platform::HasDisplay() ||
      !platform::LoadOwnResource("BIN", platform::ResourceId(kDialogHostResource), pData, nSize)) {
    return std::string();
  }
  sFolder = m_runner.CreateTempFolder().Str();
  if (sFolder.empty()) return std::string();
  const std::wstring sPath = sFolder + kDialogHostFileName;
  if (WriteResourceToFile(kDialogHostResource, sPath) != 0 || !FileExistsW(CString(sPath))) return std::string();
  return WStringToMultiByte(sPath);
}

// The interactive behavior when no dialog can be shown: the preparation
// step, two console lines, then the run step unless the preparation refused
// the request (a package that does not apply is not installed this way
// either).
void UpdateApp::RunWithoutDialog() {
  m_runner.ValidateRequest();
  AttachParentConsole();
  CString strLine;
  strLine.Format(kNoDialogHeaderFormat, static_cast<const wchar_t*>(m_runner.GetReleaseId()),
                 static_cast<const wchar_t*>(m_runner.GetPackageName()));
  WriteConsole(strLine);
  WriteConsole(CString(kNoDialogText));
  DetachParentConsole();
  if (!m_runner.IsRequestRefused()) m_runner.Run();
  m_runner.GetResultKind();
}

void UpdateApp::ListCommands() {
  AttachParentConsole();
  m_runner.WriteCommandList();
  DetachParentConsole();
  m_runner.GetResultKind();
}

bool UpdateApp::WriteHelpText() {
  CString strProgram;
  if (!m_runner.GetProgramName(strProgram)) return false;
  AttachParentConsole();
  CString strLine;
  strLine.Format(kHelpHeaderFormat, static_cast<const wchar_t*>(m_runner.GetReleaseId()),
                 static_cast<const wchar_t*>(m_runner.GetPackageName()));
  WriteConsole(strLine);
  strLine.Format(kHelpUsageFormat, static_cast<const wchar_t*>(strProgram));
  WriteConsole(strLine);
  WriteConsole(CString(kHelpIntroText));
  CList<HelpEntry> helpEntries(10);
  m_runner.PrintHelp(helpEntries);
  for (const wchar_t* pText : {kHelpQuotingText, kHelpGapText, kHelpColumnsText, kHelpRuleText}) {
    WriteConsole(CString(pText));
  }
  for (const HelpEntry& entry : helpEntries) {
    strLine.Format(kHelpEntryFormat, static_cast<const wchar_t*>(entry.m_strOption),
                   static_cast<const wchar_t*>(entry.m_strDescription));
    WriteConsole(strLine);
    if (!entry.m_strNote.IsEmpty()) {
      strLine.Format(kHelpNoteFormat, static_cast<const wchar_t*>(entry.m_strNote));
      WriteConsole(strLine);
    }
    WriteConsole(CString(kHelpEntryEndText));
  }
  WriteConsole(CString(kHelpExamplesText));
  WriteConsole(CString(kHelpExamplesEndText));
  for (const HelpEntry& entry : helpEntries) {
    if (entry.m_strExample.IsEmpty()) continue;
    // Written as plain text: an example may hold a percent sign.
    std::wstring sExample = entry.m_strExample.Str();
    const std::wstring sPlaceholder = kProgramPlaceholder;
    for (std::size_t nPos = sExample.find(sPlaceholder); nPos != std::wstring::npos;
         nPos = sExample.find(sPlaceholder, nPos + strProgram.Str().size())) {
      sExample.replace(nPos, sPlaceholder.size(), strProgram.Str());
    }
    WriteConsole(CString(sExample + kExampleLineEnd));
  }
  DetachParentConsole();
  return true;
}

void UpdateApp::WriteConsole(const CString& strText) {
  platform::WriteConsoleText(m_pConsoleStream, strText.Str());
}

BOOL UpdateApp::AttachParentConsole() {
  if (!platform::AttachConsole(platform::kAttachParentProcess)) return 0;
  m_pConsoleStream = platform::OpenConsoleOutput();
  return m_pConsoleStream != nullptr;
}

void UpdateApp::DetachParentConsole() {
  if (m_pConsoleStream) platform::CloseConsoleOutput(m_pConsoleStream);
  m_pConsoleStream = nullptr;
  platform::FreeConsole();
  SendEnterToParentConsole();
}

void SendEnterToParentConsole() { platform::PostEnterToParentConsole(); }
