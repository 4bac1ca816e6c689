// A small stand-in for the framework's HTML dialog: a dialog window whose
// content is a page of the program's own resources.
//
// The page of record is one HtmlDocument per window. Navigate loads a page
// by its res-style URL and queues the document-complete notice; the setters
// change elements by id; the event map sends clicks and mouse presses to
// handlers by element id or name, from the element clicked up to its
// nearest mapped ancestor. Modal dialogs (DoModal) and modeless ones
// (Create) share one message loop, fed by the dialog host (DialogHost.h),
// which shows the windows and brings the input. There is no painting, no
// script and no layout here: those are the host's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/CString.h"
#include "platform/windows/WinApp.h"
#include "platform/html/DialogHost.h"
#include "platform/html/HtmlDocument.h"
#include "platform/html/WindowTypes.h"

namespace platform {

class CDHtmlDialog;

// The program's icon: the bytes of its icon resource; null when it has none.
using HICON = const std::string*;
HICON LoadProgramIcon(int nIconId);

// An element of a dialog's current page, valid until the page changes.
// Changes go to the page of record and to the host.
class IHTMLElement {
 public:
  IHTMLElement() = default;
  IHTMLElement(CDHtmlDialog* pOwner, xmlNode* pNode) : m_pOwner(pOwner), m_pNode(pNode) {}

  HRESULT put_className(const CString& strValue);
  HRESULT put_innerHTML(const CString& strValue);
  HRESULT put_innerText(const CString& strValue);
  HRESULT put_title(const CString& strValue);
  HRESULT setAttribute(const CString& strName, const CString& strValue, long nFlags);
  HRESULT removeAttribute(const CString& strName, long nFlags, bool* pbSuccess);
  HRESULT get_innerText(CString& strValue) const;
  HRESULT get_id(CString& strValue) const;

 private:
  void Changed(ElementProperty nProperty, const std::string& sName, const std::wstring& sValue);

  CDHtmlDialog* m_pOwner = nullptr;
  xmlNode* m_pNode = nullptr;
};

// The event map.
enum class DHtmlEvent { kClick, kMouseDown };
enum class DHtmlEntryKind { kElement, kName, kEnd };
using DHtmlHandler = HRESULT (CDHtmlDialog::*)(IHTMLElement*);

struct DHtmlEventMapEntry {
  DHtmlEntryKind nKind;
  DHtmlEvent nEvent;
  const wchar_t* pName;  // the element's id, or its name for kName
  DHtmlHandler pHandler;
};

template <typename TDialog>
DHtmlEventMapEntry DHtmlEntry(DHtmlEntryKind nKind, DHtmlEvent nEvent, const wchar_t* pName,
                              HRESULT (TDialog::*pHandler)(IHTMLElement*)) {
  return {nKind, nEvent, pName, static_cast<DHtmlHandler>(pHandler)};
}
inline DHtmlEventMapEntry DHtmlEndEntry() { return {DHtmlEntryKind::kEnd, DHtmlEvent::kClick, nullptr, nullptr}; }

// The embedded browser's two registration settings; kept, nothing more.
struct BrowserSettings {
  HRESULT put_RegisterAsBrowser(bool bValue) {
    m_bRegisterAsBrowser = bValue;
    return S_OK;
  }
  HRESULT put_RegisterAsDropTarget(bool bValue) {
    m_bRegisterAsDropTarget = bValue;
    return S_OK;
  }
  bool m_bRegisterAsBrowser = true;
  bool m_bRegisterAsDropTarget = true;
};

struct MSG {
  DialogWindowId hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Holds the dialogs' input while an action runs on the loop's thread: input
// that arrived before the action ended is dropped instead of being handled
// afterwards, so a second click cannot start the action again.
class DialogActionScope {
 public:
  DialogActionScope();
  ~DialogActionScope();
  DialogActionScope(const DialogActionScope&) = delete;
  DialogActionScope& operator=(const DialogActionScope&) = delete;
};

class CDHtmlDialog {
 public:
  // nHtmlResId: the page shown first (an HTML resource number).
  CDHtmlDialog(UINT nTemplateId, UINT nHtmlResId, CDHtmlDialog* pParent = nullptr);
  virtual ~CDHtmlDialog();
  CDHtmlDialog(const CDHtmlDialog&) = delete;
  CDHtmlDialog& operator=(const CDHtmlDialog&) = delete;

  // Runs the dialog modally: creates its window, runs the loop until
  // EndDialog, destroys the window. -1 when no host can show it.
  virtual std::intptr_t DoModal();
  // Creates the window modeless; the loop that runs serves it.
  BOOL Create(UINT nTemplateId, CDHtmlDialog* pParent = nullptr);
  void EndDialog(int nResult);
  // Destroys a modeless window through a posted message, so the handler
  // that asks for it returns first.
  void DestroyModeless();
  BOOL DestroyWindow();

  BOOL ShowWindow(int nShow);
  BOOL IsWindowEnabled() const;
  // Enables or disables input to the window; the previous state (true when
  // it was disabled).
  BOOL EnableWindow(BOOL bEnable);
  BOOL IsWindowVisible() const;
  bool HasWindow() const { return m_nWindow != 0; }
  DialogWindowId GetSafeHwnd() const { return m_nWindow; }
  void BringWindowToTop();
  void SetWindowSize(int nWidth, int nHeight);
  void SetWindowText(const CString& strTitle);
  void SetIcon(HICON hIcon, BOOL bBigIcon);
  int MessageBox(const CString& strText, const CString& strCaption, UINT nType);
  FolderChoice BrowseForFolder(const CString& strTitle, const CString& strInitial, CString& strChosen);
  std::wstring GetBrowserVersion();
  // The window's default handling of a message (window-menu commands).
  void DefWindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam);
  void GetCursorPos(int& nX, int& nY);

  // Loads a page by its res-style URL (res://<module path>/<page>, the
  // module path percent-encoded); anything else is refused. The page's
  // document-complete notice is queued.
  void Navigate(const wchar_t* pUrl);
  // The element with that id, S_OK; E_FAIL when the page has none.
  HRESULT GetElementInterface(const wchar_t* pId, IHTMLElement& element);
  const CString& GetCurrentUrl() const { return m_strCurrentUrl; }
  const HtmlDocument& GetDocument() const { return m_document; }

  // Where pages come from: the program's own HTML resources unless a test
  // gives another source (page name as in the URL, "#N" for a number).
  using PageSource = std::function<bool(const std::string& sName, std::string& sHtml)>;
  static void SetPageSource(PageSource source);
  // The URL of a page of the program's own module.
  static CString ResourceUrl(const CString& strModulePath, const CString& strPage);
  // The page name of a URL: the text after its last '/' (all of it when
  // there is none).
  static CString PageNameOf(const CString& strUrl);

 protected:
  virtual BOOL OnInitDialog();
  virtual void OnDocumentComplete(const CString& strUrl);
  virtual BOOL PreTranslateMessage(MSG* pMsg);
  // The browser's own key handling: S_OK swallows the key.
  virtual HRESULT TranslateAccelerator(MSG* pMsg);
  virtual HRESULT ShowContextMenu();
  virtual void OnSysCommand(UINT nId, LPARAM lParam);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void PostNcDestroy();
  virtual const DHtmlEventMapEntry* GetDHtmlEventMap();

  BrowserSettings* m_pBrowserApp;

 private:
  friend class IHTMLElement;
  friend class DialogLoop;

  bool CreateDialogWindow(bool bModal);
  void LoadPage(const CString& strUrl, bool bRecord);
  void GoBack();
  void Refresh();
  void HandleInput(const DialogInput& input);
  void HandleKey(UINT nKey);
  void HandleElementEvent(const DialogInput& input);
  void DocumentComplete(const std::wstring& sUrl);

  UINT m_nTemplateId;
  UINT m_nHtmlResId;
  CDHtmlDialog* m_pParentWnd;
  DialogWindowId m_nWindow = 0;
  bool m_bModal = false;
  bool m_bVisible = false;
  bool m_bMinimized = false;
  bool m_bDisabled = false;
  bool m_bEndModal = false;
  int m_nModalResult = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  CString m_strTitle;
  HtmlDocument m_document;
  CString m_strCurrentUrl;
  std::vector<CString> m_history;
  BrowserSettings m_browserSettings;
  int m_nDispatchDepth = 0;          // handlers of this dialog running now
  bool m_bNcDestroyPending = false;  // window gone while a handler ran
};

}  // namespace platform

using platform::CDHtmlDialog;
using platform::IHTMLElement;
