// The scripted dialog host: plays a script of user input against the
// dialogs, for tests and for machines where a script stands in for a user.
//
// The script is a file of the machine profile (kDialogScriptFile), one
// command a line: clicks by element id or name, key presses, window-menu
// commands, the answers of the next folder chooser and message box, and
// dumps of the front window's page as HTML. docs/machine-profile.md gives
// the commands. The host shows nothing; it reports the message boxes, the
// folder choosers and window moves on standard error, one line each. When
// the script ends, no more input comes and the dialogs close as cancelled.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/DialogHost.h"

namespace platform {

constexpr const char* kDialogScriptFile = "dialog-script.txt";
// The browser version the scripted host reports.
constexpr const wchar_t* kScriptedBrowserVersion = L"11.0";

class ScriptedHost : public DialogHost {
 public:
  // sBaseFolder: where relative dump paths go.
  ScriptedHost(const std::string& sScript, const std::string& sBaseFolder, std::FILE* pReport = stderr);

  void WindowCreated(const DialogWindowInfo& info) override;
  void WindowDestroyed(DialogWindowId nWindow) override;
  void ShowWindow(DialogWindowId nWindow, int nShow) override;
  void BringToFront(DialogWindowId nWindow) override;
  void SetWindowSize(DialogWindowId nWindow, int nWidth, int nHeight) override;
  void SetWindowTitle(DialogWindowId nWindow, const std::wstring& sTitle) override;
  void SetWindowIcon(DialogWindowId nWindow, const std::string& sIcon) override;
  void BeginWindowMove(DialogWindowId nWindow, int nX, int nY) override;
  void GetCursorPosition(int& nX, int& nY) override;
  void PageLoaded(DialogWindowId nWindow, const std::wstring& sUrl, const std::string& sHtml) override;
  void ElementChanged(DialogWindowId nWindow, const std::wstring& sId, ElementProperty nProperty,
                      const std::string& sName, const std::wstring& sValue) override;
  bool NextInput(DialogInput& input) override;
  int MessageBox(DialogWindowId nOwner, const std::wstring& sText, const std::wstring& sCaption,
                 unsigned nType) override;
  FolderChoice BrowseForFolder(DialogWindowId nOwner, const std::wstring& sTitle, const std::wstring& sInitial,
                               std::wstring& sChosen) override;
  std::wstring BrowserVersion() override;

 private:
  // Runs script lines up to the next input event; false at the end.
  bool ReadInput();
  bool RunLine(const std::string& sLine);
  void Report(const std::string& sLine);
  void Dump(const std::string& sPath);

  std::vector<std::string> m_lines;
  std::size_t m_nNextLine = 0;
  std::string m_sBaseFolder;
  std::FILE* m_pReport;
  std::deque<DialogInput> m_pending;
  std::deque<std::string> m_folderAnswers;
  std::deque<int> m_boxAnswers;
  DialogWindowId m_nTarget = 0;  // the window input goes to; 0: the front one
};

// The scripted host of the machine profile's script; null when the profile
// holds none.
std::unique_ptr<DialogHost> CreateScriptedHostFromProfile();

}  // namespace platform
