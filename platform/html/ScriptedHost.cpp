/*
 * Plays a text script as user input for the dialogs. The constructor keeps the trimmed lines that
 * are neither empty nor '#' comments. NextInput takes events from a pending queue, and ReadInput
 * refills it by running lines until one of them queues input. Lines that queue nothing take effect
 * as they are read: "in" picks the target window, "folder" and "msgbox" store answers, and "dump"
 * writes a page. So an answer must come before the click that opens its box. Most window calls are
 * ignored; size changes and window moves are reported.
 */
#include "platform/html/ScriptedHost.h"

#include <cstdint>
#include <map>
#include <memory>

#include "platform/windows/MachineProfile.h"
#include "platform/text/NumberText.h"
#include "platform/text/TextPieces.h"
#include "platform/text/TextCodec.h"
#include "platform/html/WindowTypes.h"

namespace platform {

namespace {

constexpr const char* kReportPrefix = "dialog: ";
constexpr const char* kCancelAnswer = "cancel";
constexpr const char* kNoPathAnswer = "nopath";

// Strips blanks at both ends, so "  key f5\r" becomes "key f5"; text made only of blanks becomes
// empty.
std::string Trim(const std::string& sText) {
  const char* kBlanks = " \t\r\n";
  std::size_t nFirst = sText.find_first_not_of(kBlanks);
  if (nFirst == std::string::npos) return std::string();
  return sText.substr(nFirst, sText.find_last_not_of(kBlanks) - nFirst + 1);
}

// Named keys are looked up first; any other text must parse as a profile number, which is then
// taken as the key code.
bool ParseKey(const std::string& sKey, std::uint32_t& nCode) {
  static const std::map<std::string, std::uint32_t> kKeys = {
      {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"backspace", VK_BACK}, {"browser-back", VK_BROWSER_BACK},
      {"f5", VK_F5},
  };
  auto it = kKeys.find(sKey);
  if (it != kKeys.end()) {
    nCode = it->second;
    return true;
  }
  return ParseProfileNumber(sKey, nCode);
}

// Answer names map to the message-box result codes; anything else must parse as a number, which is
// cast to int.
bool ParseAnswer(const std::string& sAnswer, int& nAnswer) {
  static const std::map<std::string, int> kAnswers = {
      {"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
      {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO},
  };
  auto it = kAnswers.find(sAnswer);
  std::uint32_t nNumber = 0;
  if (it != kAnswers.end()) {
    nAnswer = it->second;
  } else if (ParseProfileNumber(sAnswer, nNumber)) {
    nAnswer = static_cast<int>(nNumber);
  } else {
    return false;
  }
  return true;
}

std::string Narrow(const std::wstring& sText) { return WideToUtf8(sText); }

}  // namespace

ScriptedHost::ScriptedHost(const std::string& sScript, const std::string& sBaseFolder, std::FILE* pReport)
    : m_sBaseFolder(sBaseFolder), m_pReport(pReport) {
  for (std::string sLine : SplitLines(sScript)) {
    sLine = Trim(sLine);
    if (!sLine.empty() && sLine[0] != '#') m_lines.push_back(sLine);
  }
}

void ScriptedHost::WindowCreated(const DialogWindowInfo& /*info*/) {}
void ScriptedHost::WindowDestroyed(DialogWindowId /*nWindow*/) {}
void ScriptedHost::ShowWindow(DialogWindowId /*nWindow*/, int /*nShow*/) {}
void ScriptedHost::BringToFront(DialogWindowId /*nWindow*/) {}
void ScriptedHost::SetWindowSize(DialogWindowId nWindow, int nWidth, int nHeight) {
  Report("window " + std::to_string(nWindow) + " size " + std::to_string(nWidth) + "x" + std::to_string(nHeight));
}
void ScriptedHost::SetWindowTitle(DialogWindowId /*nWindow*/, const std::wstring& /*sTitle*/) {}
void ScriptedHost::SetWindowIcon(DialogWindowId /*nWindow*/, const std::string& /*sIcon*/) {}

void ScriptedHost::BeginWindowMove(DialogWindowId nWindow, int nX, int nY) {
  Report("window " + std::to_string(nWindow) + " move from " + std::to_string(nX) + "," + std::to_string(nY));
}

void ScriptedHost::GetCursorPosition(int& nX, int& nY) { nX = nY = 0; }

void ScriptedHost::PageLoaded(DialogWindowId /*nWindow*/, const std::wstring& /*sUrl*/, const std::string& /*sHtml*/) {}

void ScriptedHost::ElementChanged(DialogWindowId /*nWindow*/, const std::wstring& /*sId*/,
                                  ElementProperty /*nProperty*/, const std::string& /*sName*/,
                                  const std::wstring& /*sValue*/) {}

// False only when the queue is empty and the script has no line left that queues input.
bool ScriptedHost::NextInput(DialogInput& input) {
  if (m_pending.empty() && !ReadInput()) return false;
  input = m_pending.front();
  m_pending.pop_front();
  return true;
}

bool ScriptedHost::ReadInput() {
  // Stops at the first line that queues input, so later lines wait for a later call. A line
  // RunLine rejects is reported and skipped; it does not stop the script.
  while (m_pending.empty() && m_nNextLine < m_lines.size()) {
    const std::string& sLine = m_lines[m_nNextLine++];
    if (!RunLine(sLine)) Report("script line not understood: " + sLine);
  }
  return !m_pending.empty();
}

// One script line; input events go to the pending queue with the time they
// were read as their arrival, so the two clicks of a double click arrive
// together.
bool ScriptedHost::RunLine(const std::string& sLine) {
  // The command is the text before the first blank, and the argument is the trimmed rest: "click
  // ok" gives "click" and "ok".
  std::size_t nBlank = sLine.find_first_of(" \t");
  const std::string sCommand = sLine.substr(0, nBlank);
  const std::string sArgument = nBlank == std::string::npos ? std::string() : Trim(sLine.substr(nBlank));
  DialogInput input;
  // These fields are filled before the command is known; commands that do not use them either
  // clear them or queue nothing.
  input.nArrival = MonotonicTicks();
  input.sElement = Utf8ToWide(sArgument);
  input.nWindow = m_nTarget;
  if (sCommand == "in") {
    std::uint32_t nWindow = 0;
    if (!ParseProfileNumber(sArgument, nWindow)) return false;
    // Affects only the lines after this one; input already queued keeps the window it was given.
    m_nTarget = nWindow;
    return true;
  }
  if (sCommand == "click" || sCommand == "click-name" || sCommand == "dblclick" || sCommand == "mousedown") {
    if (sArgument.empty()) return false;
    input.nKind = sCommand == "mousedown" ? DialogInput::kMouseDown : DialogInput::kClick;
    input.bByName = sCommand == "click-name";
    m_pending.push_back(input);
    // Two copies of the same event, with the same arrival time, make the double click.
    if (sCommand == "dblclick") m_pending.push_back(input);
    return true;
  }
  if (sCommand == "key" || sCommand == "syscommand") {
    input.nKind = sCommand == "key" ? DialogInput::kKeyDown : DialogInput::kSysCommand;
    bool bParsed = sCommand == "key" ? ParseKey(sArgument, input.nCode) : ParseProfileNumber(sArgument, input.nCode);
    if (!bParsed) return false;
    // The argument was a key or command code, not an element, so the element text set above is
    // dropped.
    input.sElement.clear();
    m_pending.push_back(input);
    return true;
  }
  // "close" takes no argument; it queues the window-menu close command.
  if (sCommand == "close" && sArgument.empty()) {
    input.nKind = DialogInput::kSysCommand;
    input.nCode = SC_CLOSE;
    input.sElement.clear();
    m_pending.push_back(input);
    return true;
  }
  if (sCommand == "folder" && !sArgument.empty()) {
    m_folderAnswers.push_back(sArgument);
    return true;
  }
  // A "msgbox" line whose answer does not parse falls through to false and is reported.
  int nAnswer = 0;
  if (sCommand == "msgbox" && ParseAnswer(sArgument, nAnswer)) {
    m_boxAnswers.push_back(nAnswer);
    return true;
  }
  if (sCommand == "dump" && !sArgument.empty()) {
    Dump(sArgument);
    return true;
  }
  return false;
}

void ScriptedHost::Dump(const std::string& sPath) {
  // The caller ensures sPath is not empty. A path starting with '/' is used as it is, as is any
  // path when there is no base folder; otherwise "out/page.html" with base "/p" becomes
  // "/p/out/page.html".
  const std::string sFile = sPath[0] == '/' || m_sBaseFolder.empty() ? sPath : m_sBaseFolder + "/" + sPath;
  // Always the front window's page, whatever window "in" has set as the target.
  const std::string sHtml = DialogPageHtml(FrontDialogWindow());
  std::FILE* pFile = std::fopen(sFile.c_str(), "wb");
  if (!pFile) {
    Report("cannot write " + sFile);
    return;
  }
  std::fwrite(sHtml.data(), 1, sHtml.size(), pFile);
  std::fclose(pFile);
}

int ScriptedHost::MessageBox(DialogWindowId /*nOwner*/, const std::wstring& sText, const std::wstring& sCaption,
                             unsigned nType) {
  // With no answer queued, the box answers IDOK.
  int nAnswer = IDOK;
  if (!m_boxAnswers.empty()) {
    nAnswer = m_boxAnswers.front();
    m_boxAnswers.pop_front();
  }
  Report("message box [" + Narrow(sCaption) + "] type 0x" + HexText(nType) + ": " + Narrow(sText) + " -> " +
         std::to_string(nAnswer));
  return nAnswer;
}

FolderChoice ScriptedHost::BrowseForFolder(DialogWindowId /*nOwner*/, const std::wstring& sTitle,
                                           const std::wstring& sInitial, std::wstring& sChosen) {
  // With no answer queued, the chooser is cancelled. "cancel" and "nopath" are reserved words; any
  // other answer is taken as the chosen path. sChosen is changed only in that last case.
  std::string sAnswer = kCancelAnswer;
  if (!m_folderAnswers.empty()) {
    sAnswer = m_folderAnswers.front();
    m_folderAnswers.pop_front();
  }
  Report("folder chooser [" + Narrow(sTitle) + "] at " + Narrow(sInitial) + " -> " + sAnswer);
  if (sAnswer == kCancelAnswer) return FolderChoice::kCancelled;
  if (sAnswer == kNoPathAnswer) return FolderChoice::kNoPath;
  sChosen = Utf8ToWide(sAnswer);
  return FolderChoice::kChosen;
}

std::wstring ScriptedHost::BrowserVersion() { return kScriptedBrowserVersion; }

void ScriptedHost::Report(const std::string& sLine) {
  if (!m_pReport) return;
  std::fprintf(m_pReport, "%s%s\n", kReportPrefix, sLine.c_str());
  // Flushed after each line, so the report stays in order with other output on the same stream.
  std::fflush(m_pReport);
}

std::unique_ptr<DialogHost> CreateScriptedHostFromProfile() {
  std::string sScript;
  // Null when the profile has no script file; relative dump paths then resolve against the profile
  // folder.
  if (!ReadMachineProfileFile(kDialogScriptFile, sScript)) return nullptr;
  return std::unique_ptr<DialogHost>(new ScriptedHost(sScript, MachineProfileFolder()));
}

}  // namespace platform
