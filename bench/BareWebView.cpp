// The yardstick of the dialog benchmark: a bare WebKitGTK window of the
// main page's size that loads the dialog's main page (with its style sheet
// and logo) from a folder under a scheme of its own, and prints the
// wall-clock time of its first draw after the load, then ends. Nothing of
// the package runs here: no checks, no host module, no page of record.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string g_sFolder;

void Serve(WebKitURISchemeRequest* pRequest, gpointer) {
  std::string sPath = webkit_uri_scheme_request_get_path(pRequest);
  const std::string sFile = g_sFolder + sPath.substr(sPath.rfind('/'));
  gchar* pData = nullptr;
  gsize nSize = 0;
  if (!g_file_get_contents(sFile.c_str(), &pData, &nSize, nullptr)) {
    GError* pError = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, sFile.c_str());
    webkit_uri_scheme_request_finish_error(pRequest, pError);
    g_error_free(pError);
    return;
  }
  const char* pType = g_str_has_suffix(sFile.c_str(), ".css")   ? "text/css"
                      : g_str_has_suffix(sFile.c_str(), ".svg") ? "image/svg+xml"
                                                                : "text/html";
  GInputStream* pStream = g_memory_input_stream_new_from_data(pData, static_cast<gssize>(nSize), g_free);
  webkit_uri_scheme_request_finish(pRequest, pStream, static_cast<gint64>(nSize), pType);
  g_object_unref(pStream);
}

gboolean OnDraw(GtkWidget* pView, cairo_t*, gpointer) {
  g_signal_handlers_disconnect_by_func(pView, reinterpret_cast<gpointer>(&OnDraw), nullptr);
  std::printf("%.6f\n", static_cast<double>(g_get_real_time()) / 1e6);
  std::fflush(stdout);
  g_timeout_add(
      200,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return FALSE;
}

void OnLoad(WebKitWebView* pView, WebKitLoadEvent nEvent, gpointer) {
  if (nEvent == WEBKIT_LOAD_FINISHED) g_signal_connect_after(pView, "draw", G_CALLBACK(&OnDraw), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGES-FOLDER\n", argv[0]);
    return 2;
  }
  g_sFolder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* pContext = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(pContext, "bench", &Serve, nullptr, nullptr);
  GtkWidget* pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(pWindow), FALSE);
  GtkWidget* pView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pContext, nullptr));
  gtk_widget_set_size_request(pView, 505, 288);
  gtk_container_add(GTK_CONTAINER(pWindow), pView);
  g_signal_connect(pView, "load-changed", G_CALLBACK(&OnLoad), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(pView), "bench://pages/104.html");
  gtk_widget_show_all(pWindow);
  gtk_main();
  return 0;
}
