#include "app/UpdateApp.h"

#include "app/AppTexts.h"
#include "common/Trace.h"
#include "package/BehaviorCatalog.h"
#include "platform/CList.h"
#include "platform/Console.h"
#include "runner/PackageRunner.h"

using namespace apptext;

UpdateApp::UpdateApp(PackageRunner& runner) : CWinAppEx(true), m_runner(runner), m_pConsoleStream(nullptr) {}

BOOL UpdateApp::InitInstance() {
  m_runner.LogVersionInfo();
  TraceScope trace(kScopeInitInstance, GetTraceSinks());
  trace.Log(kLevelAlways, std::wstring(kStartText));
  m_runner.m_platformState.m_bClientChassis = IsClientChassis();
  Dispatch();
  return 0;
}

int UpdateApp::ExitInstance() {
  TraceScope trace(kScopeExitInstance, GetTraceSinks());
  return m_runner.LookupResult();
}

BOOL UpdateApp::IsClientChassis() { return 1; }

void UpdateApp::Dispatch() {
  if (m_runner.IsInteractiveBehavior()) {
    RunWithoutDialog();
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
