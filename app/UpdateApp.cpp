#include "app/UpdateApp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AppTexts.h"
#include "app/DialogTexts.h"
#include "app/StartupTexts.h"
#include "app/UpdateDialog.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "package/XmlDocument.h"
#include "platform/windows/CList.h"
#include "platform/windows/Console.h"
#include "platform/windows/MessageBox.h"
#include "platform/system/FileSystem.h"
#include "platform/system/FolderTrust.h"
#include "platform/text/OutsideText.h"
#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/html/DialogHost.h"
#include "platform/html/DialogHostModule.h"
#include "runner/PackageRunner.h"
#include "runner/PayloadHelpers.h"
#include "runner/PmInfoProbe.h"
#include "runner/RunnerNames.h"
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
  // Another run of the package holds it: nothing of this one runs.
  if (m_runner.m_bPackageBusy) return 0;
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
  const platform::HeldFolder* pFolder = WriteDialogHostModule(sModuleFolder);
  platform::HostFailure nFailure = platform::HostFailure::kNone;
  std::string sDetail;
  if (pFolder) m_pHost = platform::LoadOnScreenDialogHost(*pFolder, kDialogHostFileName, &nFailure, &sDetail);
  // The module stays mapped once loaded; its file is not needed any more.
  if (pFolder) pFolder->RemoveFile(kDialogHostFileName);
  if (!sModuleFolder.empty()) platform::RemoveDirectory(sModuleFolder.c_str());
  if (m_pHost) {
    platform::SetDialogHost(m_pHost.get());
    platform::SetMessageBoxHost(platform::DialogHostMessageBox);
    return;
  }
  if (!pFolder) {
    const void* pData = nullptr;
    std::size_t nSize = 0;
    const bool bCarried = platform::LoadOwnResourceChecked("BIN", platform::ResourceId(kDialogHostResource), pData,
                                                           nSize) != platform::ResourceLoad::kNotFound;
    m_sNoWindowReason = bCarried ? dialogtext::kNotWrittenReason : dialogtext::kNoModuleReason;
    return;
  }
  switch (nFailure) {
    case platform::HostFailure::kNotLoaded:
      m_sNoWindowReason = std::string(dialogtext::kNotLoadedReason) + (sDetail.empty() ? "" : " (" + sDetail + ")");
      break;
    case platform::HostFailure::kNoSandbox:
      m_sNoWindowReason = std::string(dialogtext::kNoSandboxReason) + (sDetail.empty() ? "" : " (" + sDetail + ")");
      break;
    case platform::HostFailure::kNoWindowSystem:
      m_sNoWindowReason = dialogtext::kNoWindowSystemReason;
      break;
    default:
      m_sNoWindowReason = dialogtext::kEngineFailedReason;
      break;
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
  // The debug switch also shows the probe's progress lines on standard error.
  sysmgmt::SetProbeDiagnosticsOnStandardError(m_runner.m_bDebug);
  if (IsBlockedByPmInfo() == 1) {
    trace.Log(kLevelAlways, std::wstring(kBlockedText));
    RefuseRun(kBlockedStringId, kBlockedBoxCaption);
    return false;
  }
  if (!m_runner.QueryPmInfo(m_runner.m_platformState, strProbeFolder)) {
    // Not a refusal: the start-up goes on, but never silently; a machine
    // without the calling interface is not failing by having none.
    trace.Log(LastProbeFoundNoInterface() ? kLevelAlways : kLevelError, std::wstring(kQueryFailedText));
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
    case 0:
      return CString(MultiByteToWString(kKind0CaptionNarrow));
    case 1:
      return CString(MultiByteToWString(kKind1CaptionNarrow));
    case 2:
    case 3:
      return strName;
    default:
      return CString();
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
  if (nResult != 0 || !pInfo)
    trace.Log(LastProbeFoundNoInterface() ? kLevelAlways : kLevelError, std::wstring(kProbeNoAnswerText));
  if (!pInfo || !pInfo->m_bBlocked) return 0;
  trace.Log(kLevelAlways, std::wstring(kBlockedFlagText));
  return 1;
}

// Read with the package's XML loader, which reads nothing beyond the file:
// no network, no external entities or DTDs.
bool UpdateApp::IsAllowed(CString strPath) {
  TraceScope trace(kScopeIsAllowed, GetTraceSinks());
  if (strPath.IsEmpty()) return false;
  // The flag decides whether root installs: a file or folder another user
  // could have changed allows nothing.
  std::string sWhy;
  if (!platform::IsTrustedPath(WStringToMultiByte(strPath.Str()), sWhy)) {
    trace.Log(kLevelError, kAllowFileNotTrustedText + platform::EscapeOutsideText(MultiByteToWString(sWhy)));
    return false;
  }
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
      ExplainRefusedRequest();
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
    ForgetTraceError();
    trace.Log(kLevelError, std::wstring(dialogtext::kEngineDiedText));
    m_runner.m_bRunFailed = true;
    m_runner.KeepStepError();
  }
}

// The on-screen dialog module goes into a work folder of the runner that only
// this user can reach, written and later loaded relative to the folder the
// runner holds, so nobody can swap the file or the folder before it is
// loaded. The held folder holding the module, or null (no module in this
// package, or no folder); sFolder is the folder created, or empty.
const platform::HeldFolder* UpdateApp::WriteDialogHostModule(std::wstring& sFolder) {
  sFolder.clear();
  const void* pData = nullptr;
  std::size_t nSize = 0;
  if (!platform::HasDisplay() ||
      !platform::LoadOwnResource("BIN", platform::ResourceId(kDialogHostResource), pData, nSize)) {
    return nullptr;
  }
  sFolder = m_runner.CreateTempFolder().Str();
  const platform::HeldFolder* pFolder = sFolder.empty() ? nullptr : m_runner.HeldWorkFolder(sFolder);
  if (!pFolder || !pFolder->WriteNewFile(kDialogHostFileName, pData, nSize, true)) return nullptr;
  return pFolder;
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

namespace {

// Every option name the command-line model knows, as the parser stores
// them (lower case).
std::set<std::wstring> KnownOptions(const BehaviorCatalog& catalog) {
  std::set<std::wstring> known;
  for (const Behavior& behavior : catalog.GetBehaviors()) {
    for (const Option& option : behavior.GetValidOptions()) known.insert(MultiByteToWString(option.GetKey()));
    for (const Option& option : behavior.GetInvalidOptions()) known.insert(MultiByteToWString(option.GetKey()));
  }
  for (const Parameter& parameter : catalog.GetParameters()) {
    for (const Option& option : parameter.GetOptions()) known.insert(MultiByteToWString(option.GetKey()));
  }
  return known;
}

// The options that ask for the help, as " /?", from the first help
// behavior that needs one (escaped: they are the package's texts); empty
// when no behavior gives the help.
std::wstring HelpOptions(const BehaviorCatalog& catalog) {
  for (const wchar_t* pHelp : {runnername::kHelpBehavior, runnername::kUsageBehavior}) {
    for (const Behavior& behavior : catalog.GetBehaviors()) {
      if (MultiByteToWString(behavior.GetName()) != pHelp || behavior.GetValidOptions().empty()) continue;
      std::wstring sOptions;
      for (const Option& option : behavior.GetValidOptions()) {
        sOptions += kOptionPrefix + platform::EscapeOutsideText(MultiByteToWString(option.GetKey()));
      }
      return sOptions;
    }
  }
  return std::wstring();
}

}  // namespace

void UpdateApp::ExplainRefusedRequest() {
  if (m_runner.m_behavior == runnername::kHelpBehavior || m_runner.m_behavior == runnername::kUsageBehavior) return;
  std::wstring sReason;
  if (m_runner.m_bCommandLineInvalid) {
    sReason = m_runner.m_commandLineRefusal.empty() ? kRefusedInvalidText : m_runner.m_commandLineRefusal;
  } else if (m_runner.m_behavior.empty()) {
    const std::set<std::wstring> known =
        m_runner.m_pBehaviorCatalog ? KnownOptions(*m_runner.m_pBehaviorCatalog) : std::set<std::wstring>();
    std::wstring sUnknown, sGiven;
    for (const auto& option : m_runner.m_switches) {
      sGiven += kOptionPrefix + option.first;
      if (known.count(option.first) == 0) sUnknown += kOptionPrefix + option.first;
    }
    if (m_runner.m_switches.empty()) {
      // No behavior of this package runs without an option.
      const std::wstring sHelp =
          m_runner.m_pBehaviorCatalog ? HelpOptions(*m_runner.m_pBehaviorCatalog) : std::wstring();
      sReason = kNeedsOptionText + (sHelp.empty() ? std::wstring() : kHelpListsText + sHelp + kHelpListsEndText);
    } else {
      sReason = !sUnknown.empty() ? kUnknownOptionText + sUnknown : kOptionsApartText + sGiven;
    }
  } else if (m_runner.m_bUnsupported) {
    sReason = kUnsupportedRequestText;
  } else if (m_runner.m_bInvalidPath) {
    sReason = m_runner.m_bFolderMissing ? kNoFolderGivenText : kInvalidFolderText;
  } else {
    return;
  }
  std::fprintf(stderr, kRefusedFormat, WStringToMultiByte(sReason).c_str());
  std::fflush(stderr);
  m_runner.m_bRefusalShown = true;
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
  // Written as plain text, padded to one column for the descriptions.
  std::size_t nWidth = std::wcslen(kHelpOptionHeading);
  for (const HelpEntry& entry : helpEntries) nWidth = std::max(nWidth, entry.m_strOption.Str().size());
  nWidth += kHelpColumnGap;
  auto column = [nWidth](const std::wstring& sLeft, const std::wstring& sRight) {
    return CString(sLeft + std::wstring(nWidth - sLeft.size(), L' ') + sRight + kHelpLineEnd);
  };
  WriteConsole(CString(kHelpQuotingText));
  WriteConsole(CString(kHelpGapText));
  WriteConsole(column(kHelpOptionHeading, kHelpDescriptionHeading));
  WriteConsole(column(kHelpOptionRule, kHelpDescriptionRule));
  for (const HelpEntry& entry : helpEntries) {
    WriteConsole(column(entry.m_strOption.Str(), entry.m_strDescription.Str()));
    if (!entry.m_strNote.IsEmpty()) WriteConsole(column(std::wstring(), entry.m_strNote.Str()));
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

void UpdateApp::WriteConsole(const CString& strText) { platform::WriteConsoleText(m_pConsoleStream, strText.Str()); }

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
