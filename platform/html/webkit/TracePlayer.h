// The test trace of the on-screen host: with UPDPKG_WEBHOST_TRACE naming a
// folder, every page shown leaves a snapshot, its text and a line in the
// page list there, and the folder's click list is played through the pages
// as a user would, with real mouse and key events. It holds no window of
// its own: it asks the host for a window's view and page each time, so a
// window closed meanwhile simply ends the step meant for it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/DialogHost.h"

namespace webhost {

// What the player reads of the host's windows.
class TraceWindows {
 public:
  struct View {
    WebKitWebView* pView = nullptr;
    std::string sPage;      // the page it shows
    bool bLoading = false;  // which has not loaded yet
  };
  // False once the window is gone.
  virtual bool FindView(platform::DialogWindowId nWindow, View& view) = 0;
  // The open windows, in the order of their ids.
  virtual std::vector<platform::DialogWindowId> WindowIds() = 0;

 protected:
  ~TraceWindows() = default;
};

class TracePlayer {
 public:
  TracePlayer(TraceWindows& windows, const std::string& sFolder);
  ~TracePlayer();
  TracePlayer(const TracePlayer&) = delete;
  TracePlayer& operator=(const TracePlayer&) = delete;

  // A page has loaded and taken its setters.
  void PageShown(platform::DialogWindowId nWindow, WebKitWebView* pView, const std::string& sPage);
  // The window's page goes: another one loads or the window closes.
  void PageLeft(platform::DialogWindowId nWindow);
  // A message box is about to run.
  void BoxShown(GtkWidget* pBox, const std::string& sText);
  // No further step is played; a snapshot or script under way still ends.
  void Stop();

 private:
  struct Step;
  struct BoxStep;

  void NoteSeen(platform::DialogWindowId nWindow, WebKitWebView* pView, const std::string& sElement);
  void EvaluateSeen(WebKitWebView* pView, Step* pStep);
  void ClickElement(platform::DialogWindowId nWindow, WebKitWebView* pView, const std::string& sElement);
  WebKitWebView* ViewOf(platform::DialogWindowId nWindow);

  static gboolean OnStepTimer(gpointer pData);
  static gboolean OnSeenRetry(gpointer pData);
  static void OnSeen(GObject* pSource, GAsyncResult* pResult, gpointer pData);
  static gboolean OnBoxTimer(gpointer pData);
  static gboolean OnFirstDraw(GtkWidget* pView, cairo_t*, gpointer pData);
  static gboolean OnTraceTimer(gpointer pData);
  static void OnSnapshot(GObject* pSource, GAsyncResult* pResult, gpointer pData);
  static void OnPageText(GObject* pSource, GAsyncResult* pResult, gpointer pData);
  static void OnElementPlace(GObject* pSource, GAsyncResult* pResult, gpointer pData);
  static void SendKey(GtkWidget* pView, guint nKeyval);
  static void SendWheel(GtkWidget* pView);
  static void SendClick(GtkWidget* pView, double dX, double dY);

  TraceWindows& m_windows;
  std::string m_sFolder;
  std::deque<std::pair<std::string, std::string>> m_clicks;
  // Windows whose current page has been snapshotted: its steps may play.
  std::set<platform::DialogWindowId> m_traced;
  int m_nShots = 0;
  guint m_nStepSource = 0;
  bool m_bPaintNoted = false;
  bool m_bStepBusy = false;
};

}  // namespace webhost
