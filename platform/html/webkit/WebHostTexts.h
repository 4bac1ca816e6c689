// The fixed texts of the on-screen dialog host: the page scheme and its
// security header, the bridge's script world and script, and the button
// labels of its message boxes and folder chooser.
#pragma once

namespace webhost {

// Pages and their files are served under this scheme and host only.
constexpr const char* kScheme = "updpkg";
constexpr const char* kSchemeHost = "dialog";
// No script of the page's own and nothing from any other origin.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "script-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// The bridge lives in a script world of its own: the page cannot reach its
// message handler, so nothing in a page can forge a click.
constexpr const char* kScriptWorld = "updpkg-bridge";
constexpr const char* kMessageHandler = "updpkg";

// Posts clicks and mouse presses by the nearest element with an id (or a
// name), and the keys the dialog filters by their virtual-key codes; those
// keys and the context menu get no default handling in the page.
constexpr const char* kBridgeScript = R"JS((function () {
  var post = function (m) { window.webkit.messageHandlers.updpkg.postMessage(m); };
  var owner = function (n) {
    for (; n; n = n.parentNode) {
      if (n.nodeType === 1 && (n.id || n.getAttribute('name'))) return n;
    }
    return null;
  };
  var send = function (kind, e) {
    var t = owner(e.target);
    if (!t) return;
    post({kind: kind, id: t.id || '', name: t.id ? '' : t.getAttribute('name'), code: 0});
  };
  var keys = {Enter: 13, Escape: 27, Backspace: 8, F5: 116, BrowserBack: 166, GoBack: 166};
  document.addEventListener('click', function (e) {
    if (e.target.closest && e.target.closest('a')) e.preventDefault();
    send('click', e);
  }, true);
  document.addEventListener('mousedown', function (e) { if (e.button === 0) send('down', e); }, true);
  document.addEventListener('keydown', function (e) {
    var code = keys[e.key];
    if (code === undefined) return;
    e.preventDefault();
    post({kind: 'key', id: '', name: '', code: code});
  }, true);
  document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);
  // The page's scrolling area takes the keys (End, Page Down) from the start.
  var area = document.querySelector('.scroll');
  if (area) area.focus({preventScroll: true});
})();)JS";

// What the engine loads while it starts, before any dialog page.
constexpr const char* kBlankPage = "about:blank";

// The user agent's token before the engine's version.
constexpr const char* kEngineVersionToken = "AppleWebKit/";

// Message-box buttons.
constexpr const char* kButtonOk = "_OK";
constexpr const char* kButtonCancel = "_Cancel";
constexpr const char* kButtonAbort = "_Abort";
constexpr const char* kButtonRetry = "_Retry";
constexpr const char* kButtonIgnore = "_Ignore";
constexpr const char* kButtonYes = "_Yes";
constexpr const char* kButtonNo = "_No";
constexpr const char* kButtonSelectFolder = "_Select";
// The folder chooser: its size where the screen allows, and the room it
// leaves at each edge of the screen's work area.
constexpr int kChooserWidth = 800;
constexpr int kChooserHeight = 560;
constexpr int kScreenMargin = 16;

// Tests only: a folder where each shown page leaves a snapshot and a line in
// the page list, and whose click list is played through the page.
constexpr const char* kTraceVariable = "UPDPKG_WEBHOST_TRACE";
constexpr const char* kTracePageList = "pages.txt";
constexpr const char* kTraceClickList = "clicks.txt";
constexpr const char* kTracePaintFile = "painted.txt";

}  // namespace webhost
