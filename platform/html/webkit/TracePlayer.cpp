/*
 * Plays the trace as a chain of GLib timers and asynchronous WebKit callbacks on the main loop.
 * For each shown page, PageShown starts the chain OnTraceTimer, then OnSnapshot, then OnPageText;
 * that chain writes numbered files and finally marks the window in m_traced. A 400 ms step timer
 * plays the click list one entry at a time, and only in a window that is in m_traced, has finished
 * loading and shows the step's page. Each asynchronous step sets m_bStepBusy, carries a heap Step
 * or BoxStep through its callbacks, and frees it and clears the flag at its last callback. Message
 * boxes follow a separate timer that snapshots them and answers "box" steps.
 */
#include "platform/html/webkit/TracePlayer.h"

#include <cstdlib>
#include <fstream>

#include "platform/html/webkit/ScriptText.h"
#include "platform/html/webkit/WebHostTexts.h"

namespace webhost {

using platform::DialogWindowId;

// Context for one asynchronous chain, owned by that chain and deleted at its end. For "seen" and
// click steps, sPage holds the element id rather than a page name.
struct TracePlayer::Step {
  TracePlayer* pPlayer;
  DialogWindowId nWindow;
  std::string sPage;
  bool bAgain = false;  // a further snapshot of a page already listed
  // Counts how many times OnSeen has looked; this drives the retry limit.
  int nTries = 0;
};

// A message box is on screen: once drawn, the trace keeps its picture and
// text under the page name "box" and answers it when the next step is
// "box ANSWER" (the answer's number).
struct TracePlayer::BoxStep {
  TracePlayer* pPlayer;
  GtkWidget* pBox;
  std::string sText;
};

TracePlayer::TracePlayer(TraceWindows& windows, const std::string& sFolder) : m_windows(windows), m_sFolder(sFolder) {
  // clicks.txt holds whitespace-separated pairs of page and action, for example "main next".
  // Reading stops at the first incomplete pair, and a missing file gives no steps.
  std::ifstream clicks(sFolder + "/" + kTraceClickList);
  std::string sPage, sElement;
  while (clicks >> sPage >> sElement) m_clicks.push_back({sPage, sElement});
  // With no steps, no timer is started, m_nStepSource stays 0 and Stop does nothing.
  if (!m_clicks.empty()) m_nStepSource = g_timeout_add(400, &TracePlayer::OnStepTimer, this);
}

TracePlayer::~TracePlayer() { Stop(); }

void TracePlayer::Stop() {
  // Source ids are nonzero, so 0 marks "no timer". OnStepTimer sets it to 0 when it removes
  // itself, so this never removes a source that has already gone.
  if (m_nStepSource) g_source_remove(m_nStepSource);
  m_nStepSource = 0;
}

// The window is looked up afresh each time, because it may have closed while a callback was
// pending.
WebKitWebView* TracePlayer::ViewOf(DialogWindowId nWindow) {
  TraceWindows::View view;
  return m_windows.FindView(nWindow, view) ? view.pView : nullptr;
}

// The next step of the click list, once its page is on screen and has
// been snapshotted: "ELEMENT" clicks it, "key:NAME" presses a key,
// "wheel:N" turns the wheel N notches down over the window's middle,
// "seen:ELEMENT" notes in seen.txt whether the element lies wholly in
// view, "snap" takes a further snapshot. Steps for "box" answer a
// message box (BoxShown).
gboolean TracePlayer::OnStepTimer(gpointer pData) {
  auto* pPlayer = static_cast<TracePlayer*>(pData);
  // The list is used up: the timer ends itself and clears the id so that Stop leaves it alone.
  if (pPlayer->m_clicks.empty()) {
    pPlayer->m_nStepSource = 0;
    return G_SOURCE_REMOVE;
  }
  // Steps play strictly one at a time. The timer polls again after 400 ms until the pending step's
  // last callback clears the flag.
  if (pPlayer->m_bStepBusy) return G_SOURCE_CONTINUE;
  // The step is copied, because it is popped before its action runs.
  const auto step = pPlayer->m_clicks.front();
  DialogWindowId nWindow = 0;
  WebKitWebView* pWebView = nullptr;
  // The ids arrive in ascending order, so when several windows qualify, the last one found wins.
  for (DialogWindowId nId : pPlayer->m_windows.WindowIds()) {
    TraceWindows::View view;
    if (pPlayer->m_windows.FindView(nId, view) && view.sPage == step.first && pPlayer->m_traced.count(nId) &&
        !view.bLoading) {
      nWindow = nId;
      pWebView = view.pView;
    }
  }
  // A step whose page is on no ready window, such as a "box" step, waits at the front for a later
  // tick.
  if (!pWebView) return G_SOURCE_CONTINUE;
  pPlayer->m_clicks.pop_front();
  const std::string& sAction = step.second;
  GtkWidget* pView = GTK_WIDGET(pWebView);
  // rfind with position 0 tests for a prefix. Key and wheel events are dispatched synchronously,
  // so they leave m_bStepBusy unset.
  if (sAction.rfind("key:", 0) == 0) {
    SendKey(pView, gdk_keyval_from_name(sAction.substr(4).c_str()));
  } else if (sAction.rfind("wheel:", 0) == 0) {
    // atoi yields 0 for a non-number, which sends no notches.
    const int nNotches = std::atoi(sAction.c_str() + 6);
    for (int i = 0; i < nNotches; ++i) SendWheel(pView);
  } else if (sAction.rfind("seen:", 0) == 0) {
    pPlayer->m_bStepBusy = true;
    pPlayer->NoteSeen(nWindow, pWebView, sAction.substr(5));
  } else if (sAction == "snap") {
    pPlayer->m_bStepBusy = true;
    // bAgain makes OnPageText clear the busy flag and skip the page-list line that the first
    // snapshot already wrote.
    auto* pStep = new Step{pPlayer, nWindow, step.first, true};
    webkit_web_view_get_snapshot(pWebView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &TracePlayer::OnSnapshot, pStep);
  } else {
    pPlayer->m_bStepBusy = true;
    pPlayer->ClickElement(nWindow, pWebView, sAction);
  }
  return G_SOURCE_CONTINUE;
}

gboolean TracePlayer::OnSeenRetry(gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  // If the window has closed, the step ends here and frees the player for the next one.
  if (WebKitWebView* pView = pStep->pPlayer->ViewOf(pStep->nWindow)) {
    pStep->pPlayer->EvaluateSeen(pView, pStep);
  } else {
    pStep->pPlayer->m_bStepBusy = false;
    delete pStep;
  }
  return G_SOURCE_REMOVE;
}

void TracePlayer::NoteSeen(DialogWindowId nWindow, WebKitWebView* pView, const std::string& sElement) {
  // The element id travels in sPage.
  EvaluateSeen(pView, new Step{this, nWindow, sElement});
}

void TracePlayer::EvaluateSeen(WebKitWebView* pView, Step* pStep) {
  const std::string& sElement = pStep->sPage;
  // The script answers false if the element is missing or lies above or below the viewport. It
  // also answers false if any ancestor that clips (overflowY not 'visible') cuts it off, allowing
  // 1 px of slack.
  const std::string sScript =
      "(function () { var e = document.getElementById(" + JsString(sElement) +
      "); if (!e) return false; var r = e.getBoundingClientRect();"
      " if (r.top < 0 || r.bottom > window.innerHeight) return false;"
      " for (var a = e.parentElement; a; a = a.parentElement) {"
      "   if (getComputedStyle(a).overflowY === 'visible') continue;"
      "   var q = a.getBoundingClientRect(); if (r.top < q.top - 1 || r.bottom > q.bottom + 1) return false; }"
      " return true; })();";
  webkit_web_view_evaluate_javascript(pView, sScript.c_str(), static_cast<gssize>(sScript.size()), kScriptWorld,
                                      nullptr, nullptr, &TracePlayer::OnSeen, pStep);
}

void TracePlayer::OnSeen(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  JSCValue* pValue = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(pSource), pResult, nullptr);
  // A failed evaluation or a non-boolean result counts as not seen.
  const bool bSeen = pValue && jsc_value_is_boolean(pValue) && jsc_value_to_boolean(pValue);
  if (pValue) g_object_unref(pValue);
  // Scrolling is animated: a few looks over two seconds before "no".
  if (!bSeen && ++pStep->nTries < 8) {
    g_timeout_add(250, &TracePlayer::OnSeenRetry, pStep);
    return;
  }
  // Appends one line per check, for example "total yes".
  std::ofstream(pStep->pPlayer->m_sFolder + "/seen.txt", std::ios::app)
      << pStep->sPage << " " << (bSeen ? "yes" : "no") << "\n";
  pStep->pPlayer->m_bStepBusy = false;
  delete pStep;
}

void TracePlayer::BoxShown(GtkWidget* pBox, const std::string& sText) {
  // The extra reference keeps the widget alive until OnBoxTimer runs, even if the box is destroyed
  // meanwhile; OnBoxTimer releases it.
  auto* pStep = new BoxStep{this, GTK_WIDGET(g_object_ref(pBox)), sText};
  g_timeout_add(800, &TracePlayer::OnBoxTimer, pStep);
}

gboolean TracePlayer::OnBoxTimer(gpointer pData) {
  auto* pStep = static_cast<BoxStep*>(pData);
  TracePlayer* pPlayer = pStep->pPlayer;
  GdkWindow* pGdk = gtk_widget_get_window(pStep->pBox);
  // A box that was never realized or is already hidden is only released, and nothing is recorded.
  if (pGdk && gtk_widget_get_visible(pStep->pBox)) {
    // The box shares the shot counter with pages, so all files sort in the order they were taken,
    // for example "4-box.png" after "3-main.png".
    const std::string sBase = pPlayer->m_sFolder + "/" + std::to_string(++pPlayer->m_nShots) + "-box";
    if (GdkPixbuf* pShot =
            gdk_pixbuf_get_from_window(pGdk, 0, 0, gdk_window_get_width(pGdk), gdk_window_get_height(pGdk))) {
      gdk_pixbuf_save(pShot, (sBase + ".png").c_str(), "png", nullptr, nullptr);
      g_object_unref(pShot);
    }
    std::ofstream(sBase + ".txt") << pStep->sText;
    std::ofstream(pPlayer->m_sFolder + "/" + kTracePageList, std::ios::app) << "box\n";
    // Only a "box" step at the front is consumed. Its number becomes the response that
    // gtk_dialog_run returns, and a non-number gives 0.
    if (!pPlayer->m_clicks.empty() && pPlayer->m_clicks.front().first == "box") {
      const int nAnswer = std::atoi(pPlayer->m_clicks.front().second.c_str());
      pPlayer->m_clicks.pop_front();
      gtk_dialog_response(GTK_DIALOG(pStep->pBox), nAnswer);
    }
  }
  g_object_unref(pStep->pBox);
  delete pStep;
  return G_SOURCE_REMOVE;
}

// Once the engine has drawn the page, the trace takes its snapshot, notes
// the page and plays the next click meant for it.
void TracePlayer::PageShown(DialogWindowId nWindow, WebKitWebView* pView, const std::string& sPage) {
  // m_bPaintNoted is set once per player, so only the first page shown ever has its first paint
  // timed.
  if (!m_bPaintNoted) {
    m_bPaintNoted = true;
    g_signal_connect_after(pView, "draw", G_CALLBACK(&TracePlayer::OnFirstDraw), this);
  }
  // The 800 ms delay gives the engine time to draw before the snapshot.
  auto* pStep = new Step{this, nWindow, sPage};
  g_timeout_add(800, &TracePlayer::OnTraceTimer, pStep);
}

// While the window is out of m_traced, no step plays in it; the next page's OnPageText adds it
// back.
void TracePlayer::PageLeft(DialogWindowId nWindow) { m_traced.erase(nWindow); }

// The first page drawn after its load: the wall-clock time goes to
// painted.txt, for the benchmark that times the way to a painted window.
gboolean TracePlayer::OnFirstDraw(GtkWidget* pView, cairo_t*, gpointer pData) {
  auto* pPlayer = static_cast<TracePlayer*>(pData);
  // The handler disconnects itself so only one time is written, and returning FALSE lets the
  // drawing go on.
  g_signal_handlers_disconnect_by_func(pView, reinterpret_cast<gpointer>(&TracePlayer::OnFirstDraw), pData);
  std::ofstream(pPlayer->m_sFolder + "/" + kTracePaintFile)
      << std::fixed << static_cast<double>(g_get_real_time()) / 1e6 << "\n";
  return FALSE;
}

gboolean TracePlayer::OnTraceTimer(gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  TraceWindows::View view;
  // The page must still be the one that was shown; otherwise the chain ends quietly.
  if (pStep->pPlayer->m_windows.FindView(pStep->nWindow, view) && view.sPage == pStep->sPage) {
    webkit_web_view_get_snapshot(view.pView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 &TracePlayer::OnSnapshot, pStep);
  } else {
    delete pStep;
  }
  return G_SOURCE_REMOVE;
}

void TracePlayer::OnSnapshot(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  TracePlayer* pPlayer = pStep->pPlayer;
  cairo_surface_t* pSurface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(pSource), pResult, nullptr);
  const std::string sFolder = pPlayer->m_sFolder;
  // The counter is bumped here, and OnPageText reuses m_nShots without bumping it, so "3-main.png"
  // pairs with "3-main.txt". A failed snapshot still uses up a number.
  const std::string sShot = sFolder + "/" + std::to_string(++pPlayer->m_nShots) + "-" + pStep->sPage + ".png";
  if (pSurface) {
    cairo_surface_write_to_png(pSurface, sShot.c_str());
    cairo_surface_destroy(pSurface);
  }
  // Then the text of the live page, as the user reads it.
  WebKitWebView* pView = pPlayer->ViewOf(pStep->nWindow);
  if (!pView) {
    // A "snap" step must still release the step timer; a first snapshot has nothing to release.
    if (pStep->bAgain) pPlayer->m_bStepBusy = false;
    delete pStep;
    return;
  }
  static const char kTextScript[] = "document.body ? document.body.innerText : ''";
  // The script runs in the bridge's world, as the step scripts do.
  webkit_web_view_evaluate_javascript(pView, kTextScript, -1, kScriptWorld, nullptr, nullptr, &TracePlayer::OnPageText,
                                      pStep);
}

void TracePlayer::OnPageText(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  TracePlayer* pPlayer = pStep->pPlayer;
  const std::string sFolder = pPlayer->m_sFolder;
  JSCValue* pValue = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(pSource), pResult, nullptr);
  if (pValue) {
    char* pText = jsc_value_to_string(pValue);
    std::ofstream(sFolder + "/" + std::to_string(pPlayer->m_nShots) + "-" + pStep->sPage + ".txt")
        << (pText ? pText : "");
    g_free(pText);
    g_object_unref(pValue);
  }
  if (pStep->bAgain) {
    pPlayer->m_bStepBusy = false;
  } else {
    // Only the first snapshot of a page adds its name to the page list.
    std::ofstream(sFolder + "/" + kTracePageList, std::ios::app) << pStep->sPage << "\n";
  }
  TraceWindows::View view;
  // The window is marked traced only if it still shows the same page, so a page that changed
  // during the snapshot does not unlock steps.
  if (pPlayer->m_windows.FindView(pStep->nWindow, view) && view.sPage == pStep->sPage) {
    pPlayer->m_traced.insert(pStep->nWindow);
  }
  delete pStep;
}

// A real mouse click at the element's centre, as the window system would
// deliver it, so it takes the same road through the page as the user's.
void TracePlayer::ClickElement(DialogWindowId nWindow, WebKitWebView* pView, const std::string& sElement) {
  // If no element has the id, the script throws and the evaluation fails. OnElementPlace then gets
  // no value, sends no click and just clears the busy flag.
  const std::string sScript = "(function () { var r = document.getElementById(" + JsString(sElement) +
                              ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })();";
  auto* pStep = new Step{this, nWindow, sElement};
  webkit_web_view_evaluate_javascript(pView, sScript.c_str(), static_cast<gssize>(sScript.size()), kScriptWorld,
                                      nullptr, nullptr, &TracePlayer::OnElementPlace, pStep);
}

void TracePlayer::OnElementPlace(GObject* pSource, GAsyncResult* pResult, gpointer pData) {
  auto* pStep = static_cast<Step*>(pData);
  JSCValue* pValue = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(pSource), pResult, nullptr);
  WebKitWebView* pView = pStep->pPlayer->ViewOf(pStep->nWindow);
  if (pValue && pView && jsc_value_is_array(pValue)) {
    JSCValue* pX = jsc_value_object_get_property_at_index(pValue, 0);
    JSCValue* pY = jsc_value_object_get_property_at_index(pValue, 1);
    // The viewport coordinates from getBoundingClientRect are used directly as coordinates in the
    // view's window.
    SendClick(GTK_WIDGET(pView), jsc_value_to_double(pX), jsc_value_to_double(pY));
    g_object_unref(pX);
    g_object_unref(pY);
  }
  if (pValue) g_object_unref(pValue);
  // The flag is cleared whether or not a click went out, so one bad step does not stall the list.
  pStep->pPlayer->m_bStepBusy = false;
  delete pStep;
}

void TracePlayer::SendKey(GtkWidget* pView, guint nKeyval) {
  // Key events go to the toplevel's window, the one that holds keyboard focus.
  GtkWidget* pTop = gtk_widget_get_toplevel(pView);
  GdkWindow* pGdk = gtk_widget_get_window(pTop);
  if (!pGdk) return;
  GdkDisplay* pDisplay = gdk_display_get_default();
  GdkDevice* pKeyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(pDisplay));
  GdkKeymapKey* pKeys = nullptr;
  gint nKeys = 0;
  guint16 nCode = 0;
  // The hardware keycode comes from the first keymap entry for the keyval, and stays 0 if the
  // keymap has none.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(pDisplay), nKeyval, &pKeys, &nKeys) && nKeys > 0) {
    nCode = static_cast<guint16>(pKeys[0].keycode);
  }
  g_free(pKeys);
  for (GdkEventType nType : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* pEvent = gdk_event_new(nType);
    // gdk_event_free drops the event's window reference, so each event takes its own.
    pEvent->key.window = GDK_WINDOW(g_object_ref(pGdk));
    pEvent->key.time = GDK_CURRENT_TIME;
    pEvent->key.keyval = nKeyval;
    pEvent->key.hardware_keycode = nCode;
    gdk_event_set_device(pEvent, pKeyboard);
    gtk_main_do_event(pEvent);
    gdk_event_free(pEvent);
  }
}

void TracePlayer::SendWheel(GtkWidget* pView) {
  GdkWindow* pGdk = gtk_widget_get_window(pView);
  if (!pGdk) return;
  GdkDevice* pPointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  // The notch is aimed at the view's centre, given in both window and root coordinates.
  const double dX = gtk_widget_get_allocated_width(pView) / 2.0;
  const double dY = gtk_widget_get_allocated_height(pView) / 2.0;
  int nRootX = 0, nRootY = 0;
  gdk_window_get_root_coords(pGdk, static_cast<int>(dX), static_cast<int>(dY), &nRootX, &nRootY);
  GdkEvent* pEvent = gdk_event_new(GDK_SCROLL);
  pEvent->scroll.window = GDK_WINDOW(g_object_ref(pGdk));
  pEvent->scroll.time = GDK_CURRENT_TIME;
  pEvent->scroll.x = dX;
  pEvent->scroll.y = dY;
  pEvent->scroll.x_root = nRootX;
  pEvent->scroll.y_root = nRootY;
  pEvent->scroll.direction = GDK_SCROLL_DOWN;
  gdk_event_set_device(pEvent, pPointer);
  gdk_event_set_source_device(pEvent, pPointer);
  gtk_main_do_event(pEvent);
  gdk_event_free(pEvent);
}

void TracePlayer::SendClick(GtkWidget* pView, double dX, double dY) {
  GdkWindow* pGdk = gtk_widget_get_window(pView);
  if (!pGdk) return;
  GdkSeat* pSeat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pPointer = gdk_seat_get_pointer(pSeat);
  int nRootX = 0, nRootY = 0;
  gdk_window_get_root_coords(pGdk, static_cast<int>(dX), static_cast<int>(dY), &nRootX, &nRootY);
  // A pointer move comes first so the page sees the pointer over the element before the press and
  // release of button 1.
  for (GdkEventType nType : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* pEvent = gdk_event_new(nType);
    if (nType == GDK_MOTION_NOTIFY) {
      pEvent->motion.window = GDK_WINDOW(g_object_ref(pGdk));
      pEvent->motion.time = GDK_CURRENT_TIME;
      pEvent->motion.x = dX;
      pEvent->motion.y = dY;
      pEvent->motion.x_root = nRootX;
      pEvent->motion.y_root = nRootY;
    } else {
      pEvent->button.window = GDK_WINDOW(g_object_ref(pGdk));
      pEvent->button.time = GDK_CURRENT_TIME;
      pEvent->button.x = dX;
      pEvent->button.y = dY;
      pEvent->button.x_root = nRootX;
      pEvent->button.y_root = nRootY;
      pEvent->button.button = 1;
      // The release carries the button-1 mask, as the button was held until then; the press
      // carries none.
      pEvent->button.state = nType == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(pEvent, pPointer);
    gtk_main_do_event(pEvent);
    gdk_event_free(pEvent);
  }
}

}  // namespace webhost
