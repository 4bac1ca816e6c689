// The on-screen dialog host on WebKitGTK: one undecorated GTK window with a
// web view per dialog window, the pages served from the program's resources
// under a scheme of our own, the setters mirrored into the live page and
// the user's input posted back through a script message handler that only
// the bridge's own script world can reach. All windows share the GTK main
// loop, which runs while the dialogs wait for input.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/html/DialogHostModule.h"
#include "platform/html/WindowTypes.h"
#include "platform/html/webkit/ScriptText.h"
#include "platform/html/webkit/TracePlayer.h"
#include "platform/html/webkit/WebHostTexts.h"

namespace {

using platform::DialogInput;
using platform::DialogWindowId;
using webhost::FromUtf8;
using webhost::JsString;
using webhost::ToUtf8;

const char* ContentType(const std::string& sName) {
  const auto nDot = sName.rfind('.');
  const std::string sExt = nDot == std::string::npos ? std::string() : sName.substr(nDot);
  if (sExt == ".css") return "text/css";
  if (sExt == ".svg") return "image/svg+xml";
  if (sExt == ".png") return "image/png";
  if (sExt == ".gif") return "image/gif";
  if (sExt == ".jpg" || sExt == ".jpeg") return "image/jpeg";
  if (sExt == ".ico") return "image/x-icon";
  return "text/html";
}

WebKitWebContext* NewContext() {
  WebKitWebContext* pContext = webkit_web_context_new();
  webkit_web_context_set_cache_model(pContext, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process runs confined; it needs no network and no files.
  webkit_web_context_set_sandbox_enabled(pContext, TRUE);
  return pContext;
}

WebKitSettings* NewSettings() {
  WebKitSettings* pSettings = webkit_settings_new();
  // The bridge's script runs in its own world; the pages' scripts never run.
  webkit_settings_set_enable_javascript_markup(pSettings, FALSE);
  webkit_settings_set_enable_developer_extras(pSettings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(pSettings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(pSettings, FALSE);
  return pSettings;
}

class WebKitHost;

struct Window {
  WebKitHost* pHost = nullptr;
  DialogWindowId nId = 0;
  GtkWidget* pWindow = nullptr;
  GtkWindowGroup* pGroup = nullptr;
  WebKitWebView* pView = nullptr;
  std::string sPage;  // the page name being shown
  std::string sUri;   // its URI
  std::string sHtml;  // its HTML as loaded (before the page of record is asked)
  bool bLoading = false;
  // Setter scripts that came while the page loaded; run once it is there.
  std::vector<std::string> vPending;
};

class WebKitHost : public platform::DialogHost, private webhost::TraceWindows {
 public:
  explicit WebKitHost(const platform::DialogHostServices& services) : m_services(services) {
    m_pContext = NewContext();
    webkit_web_context_register_uri_scheme(m_pContext, webhost::kScheme, &WebKitHost::OnSchemeRequest, this, nullptr);
    m_pSettings = NewSettings();
    const char* pTrace = g_getenv(webhost::kTraceVariable);
    if (pTrace && *pTrace) {
      m_pTrace = std::make_unique<webhost::TracePlayer>(static_cast<webhost::TraceWindows&>(*this), pTrace);
    }
    // The engine's web process takes seconds to start: it starts now, on an
    // empty page, while the program runs its start-up checks, and the first
    // window takes this view.
    m_pSpareView = NewView();
    webkit_web_view_load_uri(m_pSpareView, webhost::kBlankPage);
  }

  ~WebKitHost() override {
    if (m_pTrace) m_pTrace->Stop();
    if (m_pSpareView) gtk_widget_destroy(GTK_WIDGET(m_pSpareView));
    if (m_pSpareView) g_object_unref(m_pSpareView);
    for (auto& entry : m_windows) DestroyWidgets(*entry.second);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(m_pSettings);
    g_object_unref(m_pContext);
  }

  void WindowCreated(const platform::DialogWindowInfo& info) override {
    auto pWin = std::make_unique<Window>();
    pWin->pHost = this;
    pWin->nId = info.nId;
    pWin->pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* pGtk = GTK_WINDOW(pWin->pWindow);
    gtk_window_set_decorated(pGtk, FALSE);
    gtk_window_set_resizable(pGtk, FALSE);
    gtk_window_set_title(pGtk, ToUtf8(info.sTitle).c_str());
    // The dialog loop already decides which window takes input; a GTK
    // modal grab would also swallow the input of a modeless window beside
    // it (Details next to the main window), so each window keeps its own
    // group and no grab reaches across windows.
    pWin->pGroup = gtk_window_group_new();
    gtk_window_group_add_window(pWin->pGroup, pGtk);
    gtk_window_set_position(pGtk, GTK_WIN_POS_CENTER);
    auto itParent = m_windows.find(info.nParentId);
    if (itParent != m_windows.end()) gtk_window_set_transient_for(pGtk, GTK_WINDOW(itParent->second->pWindow));

    // The first window takes the view whose engine has been starting since
    // the host was made.
    pWin->pView = m_pSpareView ? m_pSpareView : NewView();
    m_pSpareView = nullptr;
    const std::string sSignal = std::string("script-message-received::") + webhost::kMessageHandler;
    g_signal_connect(webkit_web_view_get_user_content_manager(pWin->pView), sSignal.c_str(),
                     G_CALLBACK(&WebKitHost::OnScriptMessage), pWin.get());
    g_signal_connect(pWin->pView, "decide-policy", G_CALLBACK(&WebKitHost::OnDecidePolicy), pWin.get());
    g_signal_connect(pWin->pView, "load-changed", G_CALLBACK(&WebKitHost::OnLoadChanged), pWin.get());
    g_signal_connect(pWin->pView, "load-failed", G_CALLBACK(&WebKitHost::OnLoadFailed), pWin.get());
    g_signal_connect(pWin->pView, "context-menu", G_CALLBACK(&WebKitHost::OnContextMenu), nullptr);
    g_signal_connect(pWin->pView, "web-process-terminated", G_CALLBACK(&WebKitHost::OnEngineGone), this);
    g_signal_connect(pWin->pView, "button-press-event", G_CALLBACK(&WebKitHost::OnButtonPress), this);
    g_signal_connect(pWin->pWindow, "delete-event", G_CALLBACK(&WebKitHost::OnDeleteEvent), pWin.get());
    gtk_widget_set_size_request(GTK_WIDGET(pWin->pView), info.nWidth, info.nHeight);
    gtk_container_add(GTK_CONTAINER(pWin->pWindow), GTK_WIDGET(pWin->pView));
    gtk_widget_show(GTK_WIDGET(pWin->pView));
    g_object_unref(pWin->pView);  // the window holds it now
    // Keys go to the page even where no window manager gives focus.
    gtk_widget_grab_focus(GTK_WIDGET(pWin->pView));
    m_windows[info.nId] = std::move(pWin);
  }

  // A view of the host's context with the bridge's script and message
  // handler in their own world; held by the caller (a sunk reference).
  WebKitWebView* NewView() {
    WebKitUserContentManager* pContent = webkit_user_content_manager_new();
    WebKitUserScript* pScript = webkit_user_script_new_for_world(
        webhost::kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        webhost::kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(pContent, pScript);
    webkit_user_script_unref(pScript);
    webkit_user_content_manager_register_script_message_handler_in_world(pContent, webhost::kMessageHandler,
                                                                         webhost::kScriptWorld);
    auto* pView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_pContext, "settings", m_pSettings,
                                               "user-content-manager", pContent, nullptr));
    g_object_ref_sink(pView);
    g_object_unref(pContent);
    return pView;
  }

  void WindowDestroyed(DialogWindowId nWindow) override {
    auto it = m_windows.find(nWindow);
    if (it == m_windows.end()) return;
    DestroyWidgets(*it->second);
    m_windows.erase(it);
    if (m_pTrace) m_pTrace->PageLeft(nWindow);
  }

  void ShowWindow(DialogWindowId nWindow, int nShow) override {
    Window* pWin = Find(nWindow);
    if (!pWin) return;
    GtkWindow* pGtk = GTK_WINDOW(pWin->pWindow);
    switch (nShow) {
      case platform::SW_HIDE:
        gtk_widget_hide(pWin->pWindow);
        break;
      case platform::SW_SHOWMINIMIZED:
        gtk_window_iconify(pGtk);
        gtk_widget_show(pWin->pWindow);
        break;
      case platform::SW_RESTORE:
        gtk_window_deiconify(pGtk);
        gtk_widget_show(pWin->pWindow);
        break;
      default:
        gtk_widget_show(pWin->pWindow);
        break;
    }
    // An action may hold the loop next: the change must reach the screen now.
    gdk_display_flush(gdk_display_get_default());
  }

  void BringToFront(DialogWindowId nWindow) override {
    if (Window* pWin = Find(nWindow)) gtk_window_present(GTK_WINDOW(pWin->pWindow));
  }

  void SetWindowSize(DialogWindowId nWindow, int nWidth, int nHeight) override {
    if (Window* pWin = Find(nWindow)) gtk_widget_set_size_request(GTK_WIDGET(pWin->pView), nWidth, nHeight);
  }

  void SetWindowTitle(DialogWindowId nWindow, const std::wstring& sTitle) override {
    if (Window* pWin = Find(nWindow)) gtk_window_set_title(GTK_WINDOW(pWin->pWindow), ToUtf8(sTitle).c_str());
  }

  void SetWindowIcon(DialogWindowId nWindow, const std::string& sIcon) override {
    Window* pWin = Find(nWindow);
    if (!pWin || sIcon.empty()) return;
    GdkPixbufLoader* pLoader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(pLoader, reinterpret_cast<const guchar*>(sIcon.data()), sIcon.size(), nullptr) &&
        gdk_pixbuf_loader_close(pLoader, nullptr)) {
      if (GdkPixbuf* pIcon = gdk_pixbuf_loader_get_pixbuf(pLoader))
        gtk_window_set_icon(GTK_WINDOW(pWin->pWindow), pIcon);
    } else {
      gdk_pixbuf_loader_close(pLoader, nullptr);
    }
    g_object_unref(pLoader);
  }

  void BeginWindowMove(DialogWindowId nWindow, int nX, int nY) override {
    Window* pWin = Find(nWindow);
    if (!pWin) return;
    GdkWindow* pGdk = gtk_widget_get_window(pWin->pWindow);
    if (pGdk) gdk_window_set_cursor(pGdk, nullptr);
    gtk_window_begin_move_drag(GTK_WINDOW(pWin->pWindow), 1, nX, nY, m_nLastPressTime);
  }

  void GetCursorPosition(int& nX, int& nY) override {
    nX = nY = 0;
    GdkSeat* pSeat = gdk_display_get_default_seat(gdk_display_get_default());
    if (GdkDevice* pPointer = pSeat ? gdk_seat_get_pointer(pSeat) : nullptr) {
      gdk_device_get_position(pPointer, nullptr, &nX, &nY);
    }
  }

  void PageLoaded(DialogWindowId nWindow, const std::wstring& sUrl, const std::string& sHtml) override {
    Window* pWin = Find(nWindow);
    if (!pWin) return;
    std::string sPage = ToUtf8(sUrl);
    sPage = sPage.substr(sPage.rfind('/') + 1);
    char* pEscaped = g_uri_escape_string(sPage.c_str(), nullptr, FALSE);
    pWin->sPage = sPage;
    pWin->sUri =
        std::string(webhost::kScheme) + "://" + webhost::kSchemeHost + "/" + std::to_string(nWindow) + "/" + pEscaped;
    g_free(pEscaped);
    pWin->sHtml = sHtml;
    // The old page's tooltip would stay over the new page until the pointer
    // moved: the engine's tooltip goes with its page.
    gtk_widget_set_tooltip_text(GTK_WIDGET(pWin->pView), nullptr);
    pWin->bLoading = true;
    if (m_pTrace) m_pTrace->PageLeft(nWindow);
    pWin->vPending.clear();
    webkit_web_view_load_uri(pWin->pView, pWin->sUri.c_str());
  }

  void ElementChanged(DialogWindowId nWindow, const std::wstring& sId, platform::ElementProperty nProperty,
                      const std::string& sName, const std::wstring& sValue) override {
    Window* pWin = Find(nWindow);
    if (!pWin) return;
    const std::string sValueJs = JsString(ToUtf8(sValue));
    std::string sAction;
    switch (nProperty) {
      case platform::ElementProperty::kInnerHtml:
        sAction = "e.innerHTML = " + sValueJs;
        break;
      case platform::ElementProperty::kInnerText:
        sAction = "e.innerText = " + sValueJs;
        break;
      case platform::ElementProperty::kTitle:
        sAction = "e.title = " + sValueJs;
        break;
      case platform::ElementProperty::kClass:
        sAction = "e.className = " + sValueJs;
        break;
      case platform::ElementProperty::kAttribute:
        sAction = "e.setAttribute(" + JsString(sName) + ", " + sValueJs + ")";
        break;
      case platform::ElementProperty::kRemoveAttribute:
        sAction = "e.removeAttribute(" + JsString(sName) + ")";
        break;
    }
    const std::string sScript =
        "(function () { var e = document.getElementById(" + JsString(ToUtf8(sId)) + "); if (e) " + sAction + "; })();";
    if (pWin->bLoading) {
      pWin->vPending.push_back(sScript);
    } else {
      RunInBridge(*pWin, sScript);
    }
  }

  bool NextInput(DialogInput& input) override {
    for (;;) {
      // Input waits until every page has loaded and taken its setters, so a
      // handler never acts on a page the user has not seen.
      if (!m_input.empty() && !AnyLoading()) {
        input = m_input.front();
        m_input.pop_front();
        return true;
      }
      if (m_bEngineGone) return false;
      g_main_context_iteration(nullptr, TRUE);
    }
  }

  int MessageBox(DialogWindowId nOwner, const std::wstring& sText, const std::wstring& sCaption,
                 unsigned nType) override {
    Window* pOwner = Find(nOwner);
    GtkMessageType nKind = GTK_MESSAGE_OTHER;
    switch (nType & 0xF0) {
      case platform::kMbIconError:
        nKind = GTK_MESSAGE_ERROR;
        break;
      case platform::kMbIconQuestion:
        nKind = GTK_MESSAGE_QUESTION;
        break;
      case platform::kMbIconWarning:
        nKind = GTK_MESSAGE_WARNING;
        break;
      case platform::kMbIconInformation:
        nKind = GTK_MESSAGE_INFO;
        break;
      default:
        break;
    }
    GtkWidget* pBox = gtk_message_dialog_new(pOwner ? GTK_WINDOW(pOwner->pWindow) : nullptr, GTK_DIALOG_MODAL, nKind,
                                             GTK_BUTTONS_NONE, "%s", ToUtf8(sText).c_str());
    gtk_window_set_title(GTK_WINDOW(pBox), ToUtf8(sCaption).c_str());
    // Modal for its owner alone, as an owned box is: the other windows keep
    // their own groups and are not grabbed.
    if (pOwner) gtk_window_group_add_window(pOwner->pGroup, GTK_WINDOW(pBox));
    // A start-up box has no window beside it to be placed over.
    gtk_window_set_position(GTK_WINDOW(pBox), pOwner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkDialog* pDialog = GTK_DIALOG(pBox);
    if (m_pTrace) m_pTrace->BoxShown(pBox, ToUtf8(sText));
    // Closing the box counts as its cancel button; a box without one
    // cannot be closed but by a button, as the user must choose.
    int nClosed = platform::kIdCancel;
    switch (nType & 0x0F) {
      case platform::kMbOkCancel:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonOk, platform::kIdOk, webhost::kButtonCancel,
                               platform::kIdCancel, nullptr);
        break;
      case platform::kMbAbortRetryIgnore:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonAbort, platform::kIdAbort, webhost::kButtonRetry,
                               platform::kIdRetry, webhost::kButtonIgnore, platform::kIdIgnore, nullptr);
        nClosed = 0;
        break;
      case platform::kMbYesNoCancel:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonYes, platform::kIdYes, webhost::kButtonNo, platform::kIdNo,
                               webhost::kButtonCancel, platform::kIdCancel, nullptr);
        break;
      case platform::kMbYesNo:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonYes, platform::kIdYes, webhost::kButtonNo, platform::kIdNo,
                               nullptr);
        nClosed = 0;
        break;
      case platform::kMbRetryCancel:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonRetry, platform::kIdRetry, webhost::kButtonCancel,
                               platform::kIdCancel, nullptr);
        break;
      default:
        gtk_dialog_add_buttons(pDialog, webhost::kButtonOk, platform::kIdOk, nullptr);
        nClosed = platform::kIdOk;
        break;
    }
    if (nClosed == 0) gtk_window_set_deletable(GTK_WINDOW(pBox), FALSE);
    int nAnswer = 0;
    while (nAnswer <= 0) {
      const int nResponse = gtk_dialog_run(pDialog);
      nAnswer = nResponse > 0 ? nResponse : nClosed;
    }
    gtk_widget_destroy(pBox);
    return nAnswer;
  }

  // The chooser sizes itself by its font and remembered size, larger than
  // a small screen (1096 x 822 on 1024 x 768), which puts its buttons off
  // the screen: it may be no larger than the screen's work area less a
  // margin, a bound GTK keeps itself with no window manager to ask.
  static void FitToScreen(GtkWindow* pWindow) {
    GdkDisplay* pDisplay = gtk_widget_get_display(GTK_WIDGET(pWindow));
    GdkMonitor* pMonitor = pDisplay ? gdk_display_get_primary_monitor(pDisplay) : nullptr;
    if (!pMonitor && pDisplay && gdk_display_get_n_monitors(pDisplay) > 0)
      pMonitor = gdk_display_get_monitor(pDisplay, 0);
    if (!pMonitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(pMonitor, &area);
    GdkGeometry geometry{};
    geometry.max_width = area.width - 2 * webhost::kScreenMargin;
    geometry.max_height = area.height - 2 * webhost::kScreenMargin;
    if (geometry.max_width <= 0 || geometry.max_height <= 0) return;
    gtk_window_set_default_size(pWindow, std::min(geometry.max_width, webhost::kChooserWidth),
                                std::min(geometry.max_height, webhost::kChooserHeight));
    gtk_window_set_geometry_hints(pWindow, nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }

  platform::FolderChoice BrowseForFolder(DialogWindowId nOwner, const std::wstring& sTitle,
                                         const std::wstring& sInitial, std::wstring& sChosen) override {
    Window* pOwner = Find(nOwner);
    GtkWidget* pChooser = gtk_file_chooser_dialog_new(
        ToUtf8(sTitle).c_str(), pOwner ? GTK_WINDOW(pOwner->pWindow) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        webhost::kButtonCancel, GTK_RESPONSE_CANCEL, webhost::kButtonSelectFolder, GTK_RESPONSE_ACCEPT, nullptr);
    if (pOwner) gtk_window_group_add_window(pOwner->pGroup, GTK_WINDOW(pChooser));
    // Without a window manager nothing else keeps it on the screen.
    gtk_window_set_position(GTK_WINDOW(pChooser), GTK_WIN_POS_CENTER_ALWAYS);
    FitToScreen(GTK_WINDOW(pChooser));
    GtkFileChooser* pFiles = GTK_FILE_CHOOSER(pChooser);
    gtk_file_chooser_set_local_only(pFiles, TRUE);
    gtk_file_chooser_set_create_folders(pFiles, TRUE);
    if (!sInitial.empty()) gtk_file_chooser_set_current_folder(pFiles, ToUtf8(sInitial).c_str());
    platform::FolderChoice nChoice = platform::FolderChoice::kCancelled;
    if (gtk_dialog_run(GTK_DIALOG(pChooser)) == GTK_RESPONSE_ACCEPT) {
      char* pPath = gtk_file_chooser_get_filename(pFiles);
      nChoice = pPath ? platform::FolderChoice::kChosen : platform::FolderChoice::kNoPath;
      if (pPath) sChosen = FromUtf8(pPath);
      g_free(pPath);
    }
    gtk_widget_destroy(pChooser);
    return nChoice;
  }

  // The engine's own version as browsers report it ("605.1"), not the GTK
  // port's release number (2.50), which would read as an ancient browser.
  std::wstring BrowserVersion() override {
    const char* pAgent = webkit_settings_get_user_agent(m_pSettings);
    const char* pToken = pAgent ? std::strstr(pAgent, webhost::kEngineVersionToken) : nullptr;
    if (pToken) {
      pToken += std::strlen(webhost::kEngineVersionToken);
      const char* pEnd = pToken;
      int nDots = 0;
      while ((*pEnd >= '0' && *pEnd <= '9') || (*pEnd == '.' && ++nDots < 2)) ++pEnd;
      if (pEnd > pToken) return FromUtf8(std::string(pToken, pEnd).c_str());
    }
    return std::to_wstring(webkit_get_major_version()) + L"." + std::to_wstring(webkit_get_minor_version());
  }

 private:
  Window* Find(DialogWindowId nWindow) {
    auto it = m_windows.find(nWindow);
    return it == m_windows.end() ? nullptr : it->second.get();
  }

  bool FindView(DialogWindowId nWindow, webhost::TraceWindows::View& view) override {
    const Window* pWin = Find(nWindow);
    if (!pWin) return false;
    view.pView = pWin->pView;
    view.sPage = pWin->sPage;
    view.bLoading = pWin->bLoading;
    return true;
  }

  std::vector<DialogWindowId> WindowIds() override {
    std::vector<DialogWindowId> vIds;
    for (const auto& entry : m_windows) vIds.push_back(entry.first);
    return vIds;
  }

  bool AnyLoading() const {
    for (const auto& entry : m_windows) {
      if (entry.second->bLoading) return true;
    }
    return false;
  }

  static void DestroyWidgets(Window& win) {
    g_signal_handlers_disconnect_by_data(win.pView, &win);
    g_signal_handlers_disconnect_by_data(win.pWindow, &win);
    WebKitUserContentManager* pContent = webkit_web_view_get_user_content_manager(win.pView);
    if (pContent) g_signal_handlers_disconnect_by_data(pContent, &win);
    gtk_widget_destroy(win.pWindow);
    g_object_unref(win.pGroup);
  }

  void RunInBridge(Window& win, const std::string& sScript) {
    webkit_web_view_evaluate_javascript(win.pView, sScript.c_str(), static_cast<gssize>(sScript.size()),
                                        webhost::kScriptWorld, nullptr, nullptr, nullptr, nullptr);
  }

  void Post(DialogInput input) {
    input.nArrival = m_services.Ticks ? m_services.Ticks() : 0;
    m_input.push_back(input);
  }

  // --- the page scheme ---
  static void OnSchemeRequest(WebKitURISchemeRequest* pRequest, gpointer pData) {
    static_cast<WebKitHost*>(pData)->Serve(pRequest);
  }

  void Serve(WebKitURISchemeRequest* pRequest) {
    // /<window>/<file>: the window's current page comes from its page of
    // record; any other file from the program's pages folder.
    std::string sPath =
        webkit_uri_scheme_request_get_path(pRequest) ? webkit_uri_scheme_request_get_path(pRequest) : "";
    char* pUnescaped = g_uri_unescape_string(sPath.c_str(), nullptr);
    sPath = pUnescaped ? pUnescaped : "";
    g_free(pUnescaped);
    const auto nSlash = sPath.find('/', 1);
    std::string sData;
    bool bFound = false;
    const char* pType = "text/html";
    if (nSlash != std::string::npos && sPath[0] == '/') {
      const std::string sWindow = sPath.substr(1, nSlash - 1);
      const std::string sFile = sPath.substr(nSlash + 1);
      const DialogWindowId nWindow = static_cast<DialogWindowId>(std::strtoul(sWindow.c_str(), nullptr, 10));
      Window* pWin = Find(nWindow);
      if (pWin && sFile == pWin->sPage) {
        sData = m_services.PageHtml ? m_services.PageHtml(nWindow) : std::string();
        if (sData.empty()) sData = pWin->sHtml;
        bFound = true;
      } else if (sFile.find('/') == std::string::npos && m_services.LoadPageFile &&
                 m_services.LoadPageFile(sFile, sData)) {
        pType = ContentType(sFile);
        bFound = true;
      }
    }
    if (!bFound) {
      GError* pError = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, sPath.c_str());
      webkit_uri_scheme_request_finish_error(pRequest, pError);
      g_error_free(pError);
      return;
    }
    GBytes* pBytes = g_bytes_new(sData.data(), sData.size());
    GInputStream* pStream = g_memory_input_stream_new_from_bytes(pBytes);
    WebKitURISchemeResponse* pResponse = webkit_uri_scheme_response_new(pStream, static_cast<gint64>(sData.size()));
    webkit_uri_scheme_response_set_content_type(pResponse, pType);
    SoupMessageHeaders* pHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(pHeaders, "Content-Security-Policy", webhost::kContentSecurityPolicy);
    soup_message_headers_append(pHeaders, "X-Content-Type-Options", "nosniff");
    // The headers take the place of the response's own type, so it is named
    // in them too.
    soup_message_headers_set_content_type(pHeaders, pType, nullptr);
    webkit_uri_scheme_response_set_http_headers(pResponse, pHeaders);
    webkit_uri_scheme_request_finish_with_response(pRequest, pResponse);
    g_object_unref(pResponse);
    g_object_unref(pStream);
    g_bytes_unref(pBytes);
  }

  // Only the dialog's own navigations: the current page URI of the window,
  // never another address, a link, a new window or a step back.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* pDecision, WebKitPolicyDecisionType nType,
                                 gpointer pData) {
    auto* pWin = static_cast<Window*>(pData);
    if (nType == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* pAction =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(pDecision));
      const char* pUri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(pAction));
      const WebKitNavigationType nNav = webkit_navigation_action_get_navigation_type(pAction);
      if (pUri && pWin->sUri == pUri && nNav == WEBKIT_NAVIGATION_TYPE_OTHER) {
        webkit_policy_decision_use(pDecision);
      } else {
        webkit_policy_decision_ignore(pDecision);
      }
      return TRUE;
    }
    if (nType == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(pDecision);
      return TRUE;
    }
    return FALSE;
  }

  static void OnLoadChanged(WebKitWebView* pView, WebKitLoadEvent nEvent, gpointer pData) {
    auto* pWin = static_cast<Window*>(pData);
    if (nEvent != WEBKIT_LOAD_FINISHED) return;
    const char* pUri = webkit_web_view_get_uri(pView);
    if (!pWin->bLoading || !pUri || pWin->sUri != pUri) return;
    pWin->bLoading = false;
    for (const std::string& sScript : pWin->vPending) pWin->pHost->RunInBridge(*pWin, sScript);
    pWin->vPending.clear();
    if (pWin->pHost->m_pTrace) pWin->pHost->m_pTrace->PageShown(pWin->nId, pWin->pView, pWin->sPage);
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* pUri, GError*, gpointer pData) {
    auto* pWin = static_cast<Window*>(pData);
    if (pUri && pWin->sUri == pUri) {
      pWin->bLoading = false;
      pWin->vPending.clear();
    }
    return FALSE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void OnEngineGone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer pData) {
    static_cast<WebKitHost*>(pData)->m_bEngineGone = true;
  }

 public:
  bool EngineFailed() const override { return m_bEngineGone; }

 private:
  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* pEvent, gpointer pData) {
    static_cast<WebKitHost*>(pData)->m_nLastPressTime = pEvent->time;
    return FALSE;
  }

  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer pData) {
    auto* pWin = static_cast<Window*>(pData);
    DialogInput input;
    input.nKind = DialogInput::kSysCommand;
    input.nWindow = pWin->nId;
    input.nCode = platform::SC_CLOSE;
    pWin->pHost->Post(input);
    return TRUE;
  }

  static std::string Property(JSCValue* pObject, const char* pName) {
    JSCValue* pValue = jsc_value_object_get_property(pObject, pName);
    std::string sText;
    if (pValue && jsc_value_is_string(pValue)) {
      char* pText = jsc_value_to_string(pValue);
      sText = pText ? pText : "";
      g_free(pText);
    } else if (pValue && jsc_value_is_number(pValue)) {
      sText = std::to_string(jsc_value_to_int32(pValue));
    }
    if (pValue) g_object_unref(pValue);
    return sText;
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* pResult, gpointer pData) {
    auto* pWin = static_cast<Window*>(pData);
    JSCValue* pMessage = webkit_javascript_result_get_js_value(pResult);
    if (!pMessage || !jsc_value_is_object(pMessage)) return;
    const std::string sKind = Property(pMessage, "kind");
    DialogInput input;
    input.nWindow = pWin->nId;
    if (sKind == "key") {
      input.nKind = DialogInput::kKeyDown;
      input.nCode = static_cast<std::uint32_t>(std::strtoul(Property(pMessage, "code").c_str(), nullptr, 10));
    } else if (sKind == "click" || sKind == "down") {
      input.nKind = sKind == "click" ? DialogInput::kClick : DialogInput::kMouseDown;
      std::string sElement = Property(pMessage, "id");
      if (sElement.empty()) {
        sElement = Property(pMessage, "name");
        input.bByName = true;
      }
      if (sElement.empty()) return;
      input.sElement = FromUtf8(sElement.c_str());
    } else {
      return;
    }
    pWin->pHost->Post(input);
  }

  platform::DialogHostServices m_services;
  WebKitWebContext* m_pContext = nullptr;
  WebKitSettings* m_pSettings = nullptr;
  std::map<DialogWindowId, std::unique_ptr<Window>> m_windows;
  std::deque<DialogInput> m_input;
  bool m_bEngineGone = false;
  guint32 m_nLastPressTime = GDK_CURRENT_TIME;
  WebKitWebView* m_pSpareView = nullptr;
  // Only in tests; it outlives the loop the destructor still runs.
  std::unique_ptr<webhost::TracePlayer> m_pTrace;
};

// Without an accessibility bus to reach, GTK's bridge would only wait for
// one at every start: it is left out. Where a session bus or a named
// accessibility bus exists it stays.
void SkipMissingAccessibilityBus() {
  if (g_getenv("AT_SPI_BUS_ADDRESS") || g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  const char* pRuntime = g_getenv("XDG_RUNTIME_DIR");
  if (pRuntime && *pRuntime) {
    char* pBus = g_build_filename(pRuntime, "bus", nullptr);
    const bool bBus = g_file_test(pBus, G_FILE_TEST_EXISTS);
    g_free(pBus);
    if (bBus) return;
  }
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::DialogHost* UpdpkgCreateDialogHost(
    int nVersion, const platform::DialogHostServices* pServices) {
  if (nVersion != platform::kDialogHostModuleVersion || !pServices ||
      pServices->nVersion != platform::kDialogHostModuleVersion) {
    return nullptr;
  }
  SkipMissingAccessibilityBus();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new WebKitHost(*pServices);
}
