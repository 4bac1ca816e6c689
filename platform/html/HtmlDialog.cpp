/*
 * Emulates a DHTML dialog framework on top of a DialogHost that draws the windows and supplies
 * input. One process-wide DialogLoop holds the live dialogs in Z order and a queue of posted
 * messages, and DoModal drives it through PumpOne. PumpOne drains posted messages before it asks
 * the host for input. Dialogs take window ids from the loop and report creation, showing, page
 * loads and element changes to the host. Pages come from the program's resources through a
 * replaceable page source. SetDialogHost must run before any dialog is created, because
 * CreateDialogWindow fails while no host is set.
 */
#include "platform/html/HtmlDialog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/packagefile/ResourceBlock.h"
#include "platform/system/OwnImage.h"
#include "platform/text/TextCodec.h"

namespace platform {

namespace {

// Prefix of every page URL; LoadPage accepts only URLs that begin with it followed by this
// program's encoded path.
constexpr const wchar_t* kResourceScheme = L"res://";
constexpr const char* kIdAttribute = "id";
constexpr const char* kNameAttribute = "name";
constexpr const char* kTitleAttribute = "title";
constexpr const char* kClassAttribute = "class";
// Loaded in place of a page the source cannot supply, so the document always has a head and a
// body.
constexpr const char* kEmptyPage = "<html><head></head><body></body></html>";

// Set by SetDialogHost; while it is null, every call to the host is skipped and no dialog window
// can be created.
DialogHost* g_pDialogHost = nullptr;

bool ReadOwnPage(const std::string& sName, std::string& sHtml) {
  const void* pData = nullptr;
  std::size_t nSize = 0;
  if (!LoadOwnResource(ResourceId(kResourceTypeHtml), sName, pData, nSize)) return false;
  sHtml.assign(static_cast<const char*>(pData), nSize);
  return true;
}

// Function-local static so the default exists before any dialog asks for it; SetPageSource
// replaces it for every dialog at once.
CDHtmlDialog::PageSource& CurrentPageSource() {
  static CDHtmlDialog::PageSource source = ReadOwnPage;
  return source;
}

// Bytes a URL path carries as they are; every other byte is written %XX.
bool IsPlainUrlByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Encodes byte by byte after UTF-8 conversion. For example, "/opt/my app" becomes "/opt/my%20app",
// and a non-ASCII character becomes one %XX per UTF-8 byte; slashes stay so the path keeps its
// shape.
std::wstring EncodeUrlPath(const std::wstring& sPath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string sOut;
  for (unsigned char c : WideToUtf8(sPath)) {
    if (IsPlainUrlByte(c)) {
      sOut += static_cast<char>(c);
    } else {
      sOut += '%';
      // High nibble first: byte 0xC3 gives "%C3".
      sOut += kHex[c >> 4];
      sOut += kHex[c & 15];
    }
  }
  return Utf8ToWide(sOut);
}

// The resource name of a page name: a decimal number names "#N".
std::string PageResourceName(const std::wstring& sPage) {
  // At most five digits, so stoi cannot overflow. "102" becomes a numeric id, while "page.htm" and
  // "123456" are used as names in UTF-8.
  bool bNumber = !sPage.empty() && sPage.size() <= 5 &&
                 std::all_of(sPage.begin(), sPage.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  return bNumber ? ResourceId(std::stoi(sPage)) : WideToUtf8(sPage);
}

// Queued by LoadPage and DestroyModeless and handled by PumpOne. It refers to the window by id
// rather than by pointer, so a message for a destroyed window finds nothing and is dropped.
struct PostedMessage {
  enum Kind { kDocumentComplete, kDestroy };
  Kind nKind;
  DialogWindowId nWindow;
  std::wstring sUrl;
};

}  // namespace

// The one loop of the process: the live windows in Z order (the last is in
// front), the messages posted to them, and the input of the host.
class DialogLoop {
 public:
  // Raise moves a dialog to the end, which is the front.
  std::vector<CDHtmlDialog*> m_windows;
  std::deque<PostedMessage> m_posted;
  // Starts at 1 so that 0 can mean no window; ids only grow and are never reused.
  DialogWindowId m_nNextId = 1;
  // Nesting count of live DialogActionScope objects.
  int m_nActionDepth = 0;
  std::uint64_t m_nHeldUntil = 0;  // input that arrived up to here is dropped
  // False until the first outermost action ends; after that only m_nHeldUntil moves.
  bool m_bHeld = false;

  // Linear search; returns null for id 0 or for a window already destroyed.
  CDHtmlDialog* Find(DialogWindowId nWindow) const {
    for (CDHtmlDialog* pDialog : m_windows) {
      if (pDialog->m_nWindow == nWindow) return pDialog;
    }
    return nullptr;
  }

  // Hidden and minimized dialogs are skipped; input that names no window goes to the dialog found
  // here.
  CDHtmlDialog* Front() const {
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
      if ((*it)->m_bVisible && !(*it)->m_bMinimized) return *it;
    }
    return nullptr;
  }

  void Raise(CDHtmlDialog* pDialog) {
    Remove(pDialog);
    m_windows.push_back(pDialog);
  }

  void Remove(CDHtmlDialog* pDialog) {
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), pDialog), m_windows.end());
  }

  // Called on destroy so the queue keeps nothing for an id that can never match again.
  void DropPosted(DialogWindowId nWindow) {
    m_posted.erase(std::remove_if(m_posted.begin(), m_posted.end(),
                                  [nWindow](const PostedMessage& message) { return message.nWindow == nWindow; }),
                   m_posted.end());
  }

  // Runs fn as a handler of the dialog. A dialog whose window went away
  // meanwhile hears of it (PostNcDestroy, where it may delete itself) only
  // when its outermost handler has returned.
  template <typename TFunction>
  static void Dispatch(CDHtmlDialog* pDialog, TFunction fn) {
    // The depth is counted per dialog, so handlers of one dialog that nest inside each other defer
    // PostNcDestroy until the outermost handler returns.
    ++pDialog->m_nDispatchDepth;
    fn();
    if (--pDialog->m_nDispatchDepth == 0 && pDialog->m_bNcDestroyPending) {
      pDialog->m_bNcDestroyPending = false;
      pDialog->PostNcDestroy();
    }
  }

  // One posted message or one input event. False when the host will give
  // no more input.
  bool PumpOne() {
    if (!m_posted.empty()) {
      // Copied before the pop, because pop_front would free the element that a reference points
      // to.
      PostedMessage message = m_posted.front();
      m_posted.pop_front();
      CDHtmlDialog* pDialog = Find(message.nWindow);
      // The target window is already gone: the message is dropped and the loop goes on.
      if (!pDialog) return true;
      if (message.nKind == PostedMessage::kDestroy) {
        // Not wrapped in Dispatch, so PostNcDestroy runs at once unless a handler of this dialog
        // is still on the stack.
        pDialog->DestroyWindow();
      } else {
        Dispatch(pDialog, [&] { pDialog->DocumentComplete(message.sUrl); });
      }
      return true;
    }
    // Reached only with the queue empty, so a DocumentComplete is always handled before the next
    // input.
    DialogHost* pHost = GetDialogHost();
    DialogInput input;
    if (!pHost || !pHost->NextInput(input)) return false;
    // Input read while an action ran is discarded. For example, if the hold ended at tick 5000, an
    // event that arrived at 4990 is dropped and one that arrived at 5001 is delivered.
    if (m_bHeld && input.nArrival <= m_nHeldUntil) return true;
    CDHtmlDialog* pDialog = input.nWindow ? Find(input.nWindow) : Front();
    // A hidden or disabled target swallows the input, while the loop keeps running.
    if (!pDialog || !pDialog->m_bVisible || pDialog->m_bDisabled) return true;
    Dispatch(pDialog, [&] { pDialog->HandleInput(input); });
    return true;
  }
};

namespace {

DialogLoop& Loop() {
  static DialogLoop loop;
  return loop;
}

}  // namespace

DialogHost* GetDialogHost() { return g_pDialogHost; }

// The window id travels as the handle's value, and DialogHostMessageBox converts it back; id 0
// gives a null handle.
WindowHandle OwnerHandle(DialogWindowId nWindow) {
  return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(nWindow));
}

int DialogHostMessageBox(WindowHandle hOwner, const std::wstring& sText, const std::wstring& sCaption,
                         std::uint32_t nType) {
  DialogHost* pHost = GetDialogHost();
  const DialogWindowId nOwner = static_cast<DialogWindowId>(reinterpret_cast<std::uintptr_t>(hOwner));
  // Without a host, the answer is IDCANCEL, as if the box were dismissed.
  return pHost ? pHost->MessageBox(nOwner, sText, sCaption, nType) : IDCANCEL;
}
void SetDialogHost(DialogHost* pHost) { g_pDialogHost = pHost; }

DialogWindowId FrontDialogWindow() {
  CDHtmlDialog* pDialog = Loop().Front();
  // Returns 0 when no dialog is visible and unminimized.
  return pDialog ? pDialog->GetSafeHwnd() : 0;
}

std::string DialogPageHtml(DialogWindowId nWindow) {
  CDHtmlDialog* pDialog = Loop().Find(nWindow);
  // Returns an empty string for an unknown or destroyed window id.
  return pDialog ? pDialog->GetDocument().Serialize() : std::string();
}

// Strictly increasing, so an event read right after an action ends never
// shares its tick with the end of the hold.
std::uint64_t MonotonicTicks() {
  // Shared by every caller and updated only by compare-and-swap, so concurrent callers each get a
  // distinct tick.
  static std::atomic<std::uint64_t> last{0};
  const std::uint64_t nNow = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  std::uint64_t nLast = last.load();
  std::uint64_t nNext = 0;
  do {
    // If the last tick was 1000 and the clock reads 1000 again, the result is 1001; if the clock
    // reads 1200, the result is 1200. On failure, compare_exchange_weak reloads nLast, so the
    // retry uses the newer value.
    nNext = nNow > nLast ? nNow : nLast + 1;
  } while (!last.compare_exchange_weak(nLast, nNext));
  return nNext;
}

HICON LoadProgramIcon(int nIconId) {
  // Each icon is kept for the life of the process. The handle is a pointer to the cached bytes and
  // stays valid because the map owns them. A failed load is not cached and is tried again on the
  // next call.
  static std::map<int, std::unique_ptr<std::string>> icons;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  auto it = icons.find(nIconId);
  if (it != icons.end()) return it->second.get();
  const void* pData = nullptr;
  std::size_t nSize = 0;
  if (!LoadOwnResource(ResourceId(kResourceTypeIcon), ResourceId(nIconId), pData, nSize)) return nullptr;
  auto& pIcon = icons[nIconId];
  pIcon.reset(new std::string(static_cast<const char*>(pData), nSize));
  return pIcon.get();
}

// --- the action hold ---

DialogActionScope::DialogActionScope() { ++Loop().m_nActionDepth; }

// Nested scopes only decrement the count; the outermost scope's end sets the hold.
DialogActionScope::~DialogActionScope() {
  DialogLoop& loop = Loop();
  if (--loop.m_nActionDepth > 0) return;
  // PumpOne drops any input whose arrival tick is at or before this tick.
  loop.m_nHeldUntil = MonotonicTicks();
  loop.m_bHeld = true;
}

// --- elements ---

HRESULT IHTMLElement::put_className(const CString& strValue) {
  // Each setter changes the node first and then reports the change through Changed; an element
  // with no node fails with E_FAIL.
  if (!m_pNode) return E_FAIL;
  htmlnode::SetAttribute(m_pNode, kClassAttribute, strValue.Str());
  Changed(ElementProperty::kClass, kClassAttribute, strValue.Str());
  return S_OK;
}

HRESULT IHTMLElement::put_innerHTML(const CString& strValue) {
  if (!m_pNode) return E_FAIL;
  htmlnode::SetInnerHtml(m_pNode, strValue.Str());
  // The host gets the inner HTML read back from the node after parsing, not the string that was
  // given.
  Changed(ElementProperty::kInnerHtml, std::string(), Utf8ToWide(htmlnode::GetInnerHtml(m_pNode)));
  return S_OK;
}

HRESULT IHTMLElement::put_innerText(const CString& strValue) {
  if (!m_pNode) return E_FAIL;
  htmlnode::SetInnerText(m_pNode, strValue.Str());
  Changed(ElementProperty::kInnerText, std::string(), strValue.Str());
  return S_OK;
}

HRESULT IHTMLElement::put_title(const CString& strValue) {
  if (!m_pNode) return E_FAIL;
  htmlnode::SetAttribute(m_pNode, kTitleAttribute, strValue.Str());
  Changed(ElementProperty::kTitle, kTitleAttribute, strValue.Str());
  return S_OK;
}

HRESULT IHTMLElement::setAttribute(const CString& strName, const CString& strValue, long /*nFlags*/) {
  if (!m_pNode || strName.IsEmpty()) return E_FAIL;
  const std::string sName = WideToUtf8(strName.Str());
  htmlnode::SetAttribute(m_pNode, sName.c_str(), strValue.Str());
  Changed(ElementProperty::kAttribute, sName, strValue.Str());
  return S_OK;
}

HRESULT IHTMLElement::removeAttribute(const CString& strName, long /*nFlags*/, bool* pbSuccess) {
  if (!m_pNode || strName.IsEmpty()) return E_FAIL;
  const std::string sName = WideToUtf8(strName.Str());
  // Checked before the removal, so pbSuccess tells whether the attribute existed.
  bool bHad = htmlnode::HasAttribute(m_pNode, sName.c_str());
  htmlnode::RemoveAttribute(m_pNode, sName.c_str());
  if (pbSuccess) *pbSuccess = bHad;
  // The host is told even when the attribute was absent.
  Changed(ElementProperty::kRemoveAttribute, sName, std::wstring());
  return S_OK;
}

HRESULT IHTMLElement::get_innerText(CString& strValue) const {
  if (!m_pNode) return E_FAIL;
  strValue = htmlnode::GetInnerText(m_pNode);
  return S_OK;
}

HRESULT IHTMLElement::get_id(CString& strValue) const {
  if (!m_pNode) return E_FAIL;
  strValue = htmlnode::GetAttribute(m_pNode, kIdAttribute);
  return S_OK;
}

void IHTMLElement::Changed(ElementProperty nProperty, const std::string& sName, const std::wstring& sValue) {
  DialogHost* pHost = GetDialogHost();
  // Nothing is forwarded for an element with no owner, or while the owner has no window (before
  // creation or after destroy).
  if (!pHost || !m_pOwner || !m_pOwner->m_nWindow) return;
  // The host identifies the element by its id attribute, which is empty for an element without
  // one.
  pHost->ElementChanged(m_pOwner->m_nWindow, htmlnode::GetAttribute(m_pNode, kIdAttribute), nProperty, sName, sValue);
}

// --- the dialog ---

CDHtmlDialog::CDHtmlDialog(UINT nTemplateId, UINT nHtmlResId, CDHtmlDialog* pParent)
    : m_pBrowserApp(&m_browserSettings), m_nTemplateId(nTemplateId), m_nHtmlResId(nHtmlResId), m_pParentWnd(pParent) {}

// A window still open is destroyed here, so the loop keeps no pointer to the freed dialog.
CDHtmlDialog::~CDHtmlDialog() {
  // Only the base's PostNcDestroy can run from here: the dialog is half gone.
  if (m_nWindow) DestroyWindow();
}

// A null source restores reading from the program's own resources.
void CDHtmlDialog::SetPageSource(PageSource source) { CurrentPageSource() = source ? source : ReadOwnPage; }

CString CDHtmlDialog::ResourceUrl(const CString& strModulePath, const CString& strPage) {
  return CString(kResourceScheme + EncodeUrlPath(strModulePath.Str()) + L"/" + strPage.Str());
}

CString CDHtmlDialog::PageNameOf(const CString& strUrl) {
  int nSlash = strUrl.ReverseFind(L'/');
  return nSlash < 0 ? strUrl : strUrl.Mid(nSlash + 1);
}

// Returns -1 when no window could be made; otherwise pumps until EndDialog or destruction, then
// returns the result.
std::intptr_t CDHtmlDialog::DoModal() {
  if (!CreateDialogWindow(true)) return -1;
  DialogLoop& loop = Loop();
  while (m_nWindow && !m_bEndModal) {
    // The host has no more input: the dialog is cancelled so the loop ends instead of spinning.
    if (!loop.PumpOne()) EndDialog(IDCANCEL);
  }
  // EndDialog only sets the flag; the window is destroyed here, after the loop.
  if (m_nWindow) DestroyWindow();
  return m_nModalResult;
}

BOOL CDHtmlDialog::Create(UINT nTemplateId, CDHtmlDialog* pParent) {
  m_nTemplateId = nTemplateId;
  if (pParent) m_pParentWnd = pParent;
  return CreateDialogWindow(false) ? 1 : 0;
}

// Fails without a host or when the dialog already has a window. The id is assigned and the dialog
// joins the loop before WindowCreated and OnInitDialog, so Find works from inside them.
bool CDHtmlDialog::CreateDialogWindow(bool bModal) {
  DialogHost* pHost = GetDialogHost();
  if (!pHost || m_nWindow) return false;
  DialogLoop& loop = Loop();
  m_nWindow = loop.m_nNextId++;
  m_bModal = bModal;
  m_bEndModal = false;
  loop.m_windows.push_back(this);
  DialogWindowInfo info;
  info.nId = m_nWindow;
  // The parent counts only while it has a window; otherwise 0 is sent.
  info.nParentId = m_pParentWnd ? m_pParentWnd->m_nWindow : 0;
  info.bModal = bModal;
  info.nWidth = m_nWidth;
  info.nHeight = m_nHeight;
  info.sTitle = m_strTitle.Str();
  pHost->WindowCreated(info);
  // Run through Dispatch, so a DestroyWindow from OnInitDialog defers PostNcDestroy until it
  // returns.
  DialogLoop::Dispatch(this, [this] { OnInitDialog(); });
  // A modal dialog shows itself once initialised; a modeless one waits for
  // its creator's ShowWindow.
  if (bModal && m_nWindow) ShowWindow(SW_SHOW);
  // False when OnInitDialog destroyed the window.
  return m_nWindow != 0;
}

// Only sets flags; DoModal checks them after the current PumpOne returns.
void CDHtmlDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bEndModal = true;
}

void CDHtmlDialog::DestroyModeless() {
  if (!m_nWindow) return;
  // Deferred to the loop so the caller's handler can finish first; does nothing for a window
  // already gone.
  Loop().m_posted.push_back({PostedMessage::kDestroy, m_nWindow, std::wstring()});
}

BOOL CDHtmlDialog::DestroyWindow() {
  // A second call does nothing and returns 0.
  if (!m_nWindow) return 0;
  DialogWindowId nWindow = m_nWindow;
  // Cleared before the host is told, so anything re-entered from WindowDestroyed sees no window.
  m_nWindow = 0;
  m_bVisible = false;
  DialogLoop& loop = Loop();
  loop.Remove(this);
  loop.DropPosted(nWindow);
  if (DialogHost* pHost = GetDialogHost()) pHost->WindowDestroyed(nWindow);
  // Inside one of this dialog's handlers, PostNcDestroy would run while the handler still uses the
  // object, since it may delete the dialog; Dispatch runs it after the outermost handler returns.
  if (m_nDispatchDepth > 0) {
    m_bNcDestroyPending = true;
  } else {
    PostNcDestroy();
  }
  return 1;
}

BOOL CDHtmlDialog::ShowWindow(int nShow) {
  if (!m_nWindow) return 0;
  // Returns whether the window was visible before the call.
  BOOL bWasVisible = m_bVisible ? 1 : 0;
  if (nShow == SW_HIDE) {
    m_bVisible = false;
  } else {
    m_bVisible = true;
    // Only SW_SHOWMINIMIZED sets the minimized flag and only SW_RESTORE clears it; Front skips
    // minimized dialogs.
    if (nShow == SW_SHOWMINIMIZED) m_bMinimized = true;
    if (nShow == SW_RESTORE) m_bMinimized = false;
    // Every non-hide show moves the dialog to the front of the Z order; hiding keeps its place.
    Loop().Raise(this);
  }
  if (DialogHost* pHost = GetDialogHost()) pHost->ShowWindow(m_nWindow, nShow);
  return bWasVisible;
}

BOOL CDHtmlDialog::IsWindowEnabled() const { return m_nWindow && !m_bDisabled ? 1 : 0; }

BOOL CDHtmlDialog::EnableWindow(BOOL bEnable) {
  BOOL bWasDisabled = m_bDisabled ? 1 : 0;
  // Returns the previous disabled state and works with or without a window; PumpOne gives no input
  // to a disabled dialog.
  m_bDisabled = !bEnable;
  return bWasDisabled;
}

BOOL CDHtmlDialog::IsWindowVisible() const { return m_nWindow && m_bVisible ? 1 : 0; }

void CDHtmlDialog::BringWindowToTop() {
  if (!m_nWindow) return;
  Loop().Raise(this);
  if (DialogHost* pHost = GetDialogHost()) pHost->BringToFront(m_nWindow);
}

void CDHtmlDialog::SetWindowSize(int nWidth, int nHeight) {
  m_nWidth = nWidth;
  m_nHeight = nHeight;
  if (!m_nWindow) return;
  if (DialogHost* pHost = GetDialogHost()) pHost->SetWindowSize(m_nWindow, nWidth, nHeight);
  // Resizing also raises the window.
  BringWindowToTop();
}

void CDHtmlDialog::SetWindowText(const CString& strTitle) {
  // The title and size are stored even without a window, and CreateDialogWindow sends them to the
  // host.
  m_strTitle = strTitle;
  if (!m_nWindow) return;
  if (DialogHost* pHost = GetDialogHost()) pHost->SetWindowTitle(m_nWindow, strTitle.Str());
}

void CDHtmlDialog::SetIcon(HICON hIcon, BOOL /*bBigIcon*/) {
  if (!m_nWindow || !hIcon) return;
  // The host receives the icon bytes that the handle from LoadProgramIcon points to.
  if (DialogHost* pHost = GetDialogHost()) pHost->SetWindowIcon(m_nWindow, *hIcon);
}

int CDHtmlDialog::MessageBox(const CString& strText, const CString& strCaption, UINT nType) {
  return platform::MessageBox(OwnerHandle(m_nWindow), strText, strCaption, nType);
}

FolderChoice CDHtmlDialog::BrowseForFolder(const CString& strTitle, const CString& strInitial, CString& strChosen) {
  DialogHost* pHost = GetDialogHost();
  if (!pHost) return FolderChoice::kCancelled;
  std::wstring sChosen;
  FolderChoice nChoice = pHost->BrowseForFolder(m_nWindow, strTitle.Str(), strInitial.Str(), sChosen);
  if (nChoice == FolderChoice::kChosen) strChosen = sChosen;
  return nChoice;
}

std::wstring CDHtmlDialog::GetBrowserVersion() {
  DialogHost* pHost = GetDialogHost();
  return pHost ? pHost->BrowserVersion() : std::wstring();
}

void CDHtmlDialog::DefWindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam) {
  if (nMessage != WM_SYSCOMMAND || !m_nWindow) return;
  // The low four bits of a system command are masked off, as in Win32, before comparing.
  const UINT nCommand = static_cast<UINT>(wParam) & 0xFFF0u;
  DialogHost* pHost = GetDialogHost();
  if (nCommand == SC_CLOSE) {
    OnCancel();
  } else if (nCommand == SC_MINIMIZE) {
    ShowWindow(SW_SHOWMINIMIZED);
  } else if (nCommand == SC_RESTORE) {
    ShowWindow(SW_RESTORE);
  } else if (nCommand == SC_MOVE && pHost) {
    // x is the low word and y the high word, each signed 16-bit: lParam 0xFFFE0010 gives x 16, y
    // -2.
    const int nX = static_cast<short>(lParam & 0xFFFF);
    const int nY = static_cast<short>((lParam >> 16) & 0xFFFF);
    pHost->BeginWindowMove(m_nWindow, nX, nY);
  }
  // Sizing and the rest: the windows here keep their size.
}

void CDHtmlDialog::GetCursorPos(int& nX, int& nY) {
  nX = nY = 0;
  if (DialogHost* pHost = GetDialogHost()) pHost->GetCursorPosition(nX, nY);
}

void CDHtmlDialog::Navigate(const wchar_t* pUrl) { LoadPage(CString(pUrl), true); }

void CDHtmlDialog::LoadPage(const CString& strUrl, bool bRecord) {
  // Only pages of the program's own module: a page cannot send the window
  // anywhere else.
  const CString strPrefix = ResourceUrl(CString(Utf8ToWide(OwnProgramPath())), CString());
  // Any other scheme, another module's path, or a dialog without a window is ignored.
  if (strUrl.Left(strPrefix.GetLength()) != strPrefix || !m_nWindow) return;
  const CString strPage = PageNameOf(strUrl);
  std::string sHtml;
  // An empty or unknown page still loads the empty page, and DocumentComplete is still posted.
  if (strPage.IsEmpty() || !CurrentPageSource()(PageResourceName(strPage.Str()), sHtml)) sHtml = kEmptyPage;
  m_document.Load(sHtml);
  m_strCurrentUrl = strUrl;
  // GoBack and Refresh pass false so the history is not doubled.
  if (bRecord) m_history.push_back(strUrl);
  if (DialogHost* pHost = GetDialogHost()) pHost->PageLoaded(m_nWindow, strUrl.Str(), sHtml);
  // Posted rather than called, so OnDocumentComplete runs from the loop after the current handler.
  Loop().m_posted.push_back({PostedMessage::kDocumentComplete, m_nWindow, strUrl.Str()});
}

void CDHtmlDialog::GoBack() {
  // Needs the current entry plus one earlier. The current entry is popped and the previous one is
  // loaded unrecorded, so it stays last.
  if (m_history.size() < 2) return;
  m_history.pop_back();
  LoadPage(m_history.back(), false);
}

void CDHtmlDialog::Refresh() {
  if (!m_strCurrentUrl.IsEmpty()) LoadPage(m_strCurrentUrl, false);
}

HRESULT CDHtmlDialog::GetElementInterface(const wchar_t* pId, IHTMLElement& element) {
  xmlNode* pNode = pId ? m_document.FindById(pId) : nullptr;
  if (!pNode) return E_FAIL;
  element = IHTMLElement(this, pNode);
  return S_OK;
}

BOOL CDHtmlDialog::OnInitDialog() {
  const CString strModule(Utf8ToWide(OwnProgramPath()));
  // The page name is the decimal resource id, which PageResourceName turns back into a numeric id.
  LoadPage(ResourceUrl(strModule, CString(std::to_wstring(m_nHtmlResId))), true);
  return 1;
}

void CDHtmlDialog::OnDocumentComplete(const CString& /*strUrl*/) {}

BOOL CDHtmlDialog::PreTranslateMessage(MSG* /*pMsg*/) { return 0; }

HRESULT CDHtmlDialog::TranslateAccelerator(MSG* /*pMsg*/) { return S_FALSE; }

HRESULT CDHtmlDialog::ShowContextMenu() { return S_FALSE; }

void CDHtmlDialog::OnSysCommand(UINT nId, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nId, lParam); }

// OK behaves as cancel, so a modal dialog returns IDCANCEL.
void CDHtmlDialog::OnOK() { OnCancel(); }

void CDHtmlDialog::OnCancel() {
  // A modal dialog ends through EndDialog and DoModal destroys it; a modeless one is destroyed at
  // once.
  if (m_bModal) {
    EndDialog(IDCANCEL);
  } else {
    DestroyWindow();
  }
}

void CDHtmlDialog::PostNcDestroy() {}

const DHtmlEventMapEntry* CDHtmlDialog::GetDHtmlEventMap() {
  // Only the end entry, so the base dialog handles no element events.
  static const DHtmlEventMapEntry kEmpty[] = {DHtmlEndEntry()};
  return kEmpty;
}

void CDHtmlDialog::HandleInput(const DialogInput& input) {
  switch (input.nKind) {
    case DialogInput::kKeyDown:
      HandleKey(input.nCode);
      break;
    case DialogInput::kSysCommand:
      OnSysCommand(input.nCode, 0);
      break;
    case DialogInput::kClick:
    case DialogInput::kMouseDown:
      HandleElementEvent(input);
      break;
  }
}

// A key goes to the dialog's filter, then to the browser's; what neither
// takes gets the usual meaning: Enter and Escape close the dialog, the back
// keys go back a page, F5 loads the page again.
void CDHtmlDialog::HandleKey(UINT nKey) {
  MSG message;
  message.hwnd = m_nWindow;
  message.message = WM_KEYDOWN;
  message.wParam = nKey;
  // Repeat count of one, as in a Win32 key-down message.
  message.lParam = 1;
  // A nonzero result from the filter consumes the key.
  if (PreTranslateMessage(&message)) return;
  if (TranslateAccelerator(&message) == S_OK) return;
  switch (nKey) {
    case VK_RETURN:
      OnOK();
      break;
    case VK_ESCAPE:
      OnCancel();
      break;
    case VK_BACK:
    case VK_BROWSER_BACK:
      GoBack();
      break;
    case VK_F5:
      Refresh();
      break;
    default:
      break;
  }
}

// The event goes to the element or its nearest ancestor that the event map
// names; an element the current page does not hold (the page changed
// since) gets nothing.
void CDHtmlDialog::HandleElementEvent(const DialogInput& input) {
  // Looked up by name or by id, as the host says; null when the current page lacks the element.
  xmlNode* pNode = input.bByName ? m_document.FindByName(input.sElement) : m_document.FindById(input.sElement);
  const DHtmlEvent nEvent = input.nKind == DialogInput::kClick ? DHtmlEvent::kClick : DHtmlEvent::kMouseDown;
  const DHtmlEventMapEntry* pMap = GetDHtmlEventMap();
  for (; pNode; pNode = htmlnode::ParentElement(pNode)) {
    const std::wstring sId = htmlnode::GetAttribute(pNode, kIdAttribute);
    const std::wstring sName = htmlnode::GetAttribute(pNode, kNameAttribute);
    for (const DHtmlEventMapEntry* pEntry = pMap; pEntry->nKind != DHtmlEntryKind::kEnd; ++pEntry) {
      // Entries for another event, or without a name or handler, are skipped.
      if (pEntry->nEvent != nEvent || !pEntry->pName || !pEntry->pHandler) continue;
      const std::wstring& sKey = pEntry->nKind == DHtmlEntryKind::kName ? sName : sId;
      // An empty attribute never matches.
      if (sKey.empty() || sKey != pEntry->pName) continue;
      // The first matching entry on the nearest node wins; the handler gets a temporary element,
      // and no further entries or ancestors are tried.
      IHTMLElement element(this, pNode);
      (this->*(pEntry->pHandler))(&element);
      return;
    }
  }
}

// Posted DocumentComplete messages from PumpOne end here.
void CDHtmlDialog::DocumentComplete(const std::wstring& sUrl) { OnDocumentComplete(CString(sUrl)); }

}  // namespace platform
