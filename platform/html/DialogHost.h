// The seam between the HTML dialogs and whatever shows them.
//
// The dialogs (HtmlDialog.h) keep the page of record, the event map and the
// message loop; a host only shows windows and brings the user's input back.
// It hears about every window, every navigation and every change the
// setters make, so an on-screen host can mirror them into a live page; it
// hands out input events one at a time, answers the message boxes and the
// folder chooser of the dialogs, and moves windows. The scripted host
// (ScriptedHost.h) plays a script for tests; an on-screen host implements
// the same interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows/MessageBox.h"

namespace platform {

// A window as the host knows it: a number that is never reused.
using DialogWindowId = std::uint32_t;

struct DialogWindowInfo {
  DialogWindowId nId = 0;
  DialogWindowId nParentId = 0;  // 0: no parent
  bool bModal = false;
  int nWidth = 0;
  int nHeight = 0;
  std::wstring sTitle;
};

// One input event of the user.
struct DialogInput {
  enum Kind {
    kClick,       // a click on the element with sElement (its id; by name when bByName)
    kMouseDown,   // a mouse button pressed on that element
    kKeyDown,     // a key press, nCode the virtual-key code
    kSysCommand,  // a window-menu command, nCode the command
  };
  Kind nKind = kClick;
  DialogWindowId nWindow = 0;  // 0: the front window
  std::wstring sElement;
  bool bByName = false;
  std::uint32_t nCode = 0;
  // When the event reached the host, in the host's ticks (MonotonicTicks);
  // the loop drops input that arrived while an action held the dialog.
  std::uint64_t nArrival = 0;
};

// What the folder chooser gave back.
enum class FolderChoice {
  kChosen,     // a folder was picked and its path is known
  kCancelled,  // the user cancelled
  kNoPath,     // something was picked that has no file-system path
};

// Which property a setter changed (for mirroring).
enum class ElementProperty { kInnerHtml, kInnerText, kTitle, kClass, kAttribute, kRemoveAttribute };

class DialogHost {
 public:
  virtual ~DialogHost() = default;

  virtual void WindowCreated(const DialogWindowInfo& info) = 0;
  virtual void WindowDestroyed(DialogWindowId nWindow) = 0;
  // nShow is a show command (SW_HIDE, SW_SHOW, SW_RESTORE, SW_SHOWMINIMIZED).
  virtual void ShowWindow(DialogWindowId nWindow, int nShow) = 0;
  virtual void BringToFront(DialogWindowId nWindow) = 0;
  virtual void SetWindowSize(DialogWindowId nWindow, int nWidth, int nHeight) = 0;
  virtual void SetWindowTitle(DialogWindowId nWindow, const std::wstring& sTitle) = 0;
  // The window's icon: the bytes of the program's icon resource.
  virtual void SetWindowIcon(DialogWindowId nWindow, const std::string& sIcon) = 0;
  // The user starts moving the captionless window from the cursor position.
  virtual void BeginWindowMove(DialogWindowId nWindow, int nX, int nY) = 0;
  virtual void GetCursorPosition(int& nX, int& nY) = 0;

  // A page was loaded into the window: its URL, page name and HTML.
  virtual void PageLoaded(DialogWindowId nWindow, const std::wstring& sUrl, const std::string& sHtml) = 0;
  // A setter changed an element of the current page (sName: the attribute).
  virtual void ElementChanged(DialogWindowId nWindow, const std::wstring& sId, ElementProperty nProperty,
                              const std::string& sName, const std::wstring& sValue) = 0;
  // The next input event, waiting for it. False when no more input will
  // come (the script ended, the user went away): the loop then closes the
  // dialogs as a cancel would.
  virtual bool NextInput(DialogInput& input) = 0;

  // A message box owned by the window (0: no owner); the button pressed.
  virtual int MessageBox(DialogWindowId nOwner, const std::wstring& sText, const std::wstring& sCaption,
                         unsigned nType) = 0;
  // The folder chooser, opened on sInitial when it is not empty.
  virtual FolderChoice BrowseForFolder(DialogWindowId nOwner, const std::wstring& sTitle, const std::wstring& sInitial,
                                       std::wstring& sChosen) = 0;

  // The version text of the engine that shows the pages ("11.0").
  virtual std::wstring BrowserVersion() = 0;

  // True once the engine that showed the pages has died: the input ended
  // because of a failure, not because the user went away.
  virtual bool EngineFailed() const { return false; }
};

// The host this machine can show dialogs with; null when it has none.
std::unique_ptr<DialogHost> LoadDialogHost();

// The host the dialogs use; null when none is set (no dialog can be shown).
DialogHost* GetDialogHost();
// Sets the host (not owned); null removes it.
void SetDialogHost(DialogHost* pHost);

// Message boxes owned by a dialog window: the window as the owner handle of
// platform/windows/MessageBox.h, and the box function that hands such boxes to the
// dialog host (registered with SetMessageBoxHost while the dialogs run).
WindowHandle OwnerHandle(DialogWindowId nWindow);
int DialogHostMessageBox(WindowHandle hOwner, const std::wstring& sText, const std::wstring& sCaption,
                         std::uint32_t nType);

// What the host may ask of the dialogs while it waits for input: the
// front window (the visible window shown or raised last; 0 when none) and
// the current page of a window as HTML (empty for an unknown window).
DialogWindowId FrontDialogWindow();
std::string DialogPageHtml(DialogWindowId nWindow);

// A monotonic clock for the arrival of input, in microseconds; every call
// gives a greater value than the one before.
std::uint64_t MonotonicTicks();

}  // namespace platform
