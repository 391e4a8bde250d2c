// The baseline of the preview benchmark: a plain WebKitGTK web view (640 x 420 in a window) made afresh for each of
// RUNS loads of the page at argv[1]. Prints "LOAD <ms>" per load, from making the view to its load finishing. A
// certificate of the test authority in QUARN_PREVIEW_TEST_CA is allowed for the host, as the test build's previews
// allow it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

GtkWidget* window = nullptr;
WebKitWebContext* context = nullptr;
const char* url = nullptr;
int left = 0;
std::chrono::steady_clock::time_point started;

void next();

gboolean on_tls(WebKitWebView* view, char* failing, GTlsCertificate* cert, GTlsCertificateFlags, gpointer) {
  GUri* uri = g_uri_parse(failing, G_URI_FLAGS_NONE, nullptr);
  webkit_web_context_allow_tls_certificate_for_host(context, cert, g_uri_get_host(uri));
  g_object_set_data(G_OBJECT(view), "retrying", GINT_TO_POINTER(1));
  g_uri_unref(uri);
  // Loaded again once the failed load has ended, as the previews do: a load started inside its signal is cancelled
  // with it, and the run then waits for a page that never comes.
  g_idle_add(
      +[](gpointer v) -> gboolean {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), url);
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view));
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
  if (e != WEBKIT_LOAD_FINISHED) return;
  // A load that failed on the certificate finishes too, before its retry. (The page's title is no sign of the
  // page: WebKit may tell it after the load has finished.)
  if (g_object_get_data(G_OBJECT(view), "retrying")) {
    g_object_set_data(G_OBJECT(view), "retrying", nullptr);
    return;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("LOAD %.1f\n", ms);
  std::fflush(stdout);
  gtk_widget_destroy(GTK_WIDGET(view));
  if (--left > 0)
    next();
  else
    gtk_main_quit();
}

void next() {
  started = std::chrono::steady_clock::now();
  GtkWidget* v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_signal_connect(v, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(v, "load-failed-with-tls-errors", G_CALLBACK(on_tls), nullptr);
  gtk_widget_set_size_request(v, 640, 420);
  gtk_container_add(GTK_CONTAINER(window), v);
  gtk_widget_show(v);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), url);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  url = argv[1];
  left = std::getenv("RUNS") ? std::atoi(std::getenv("RUNS")) : 10;
  context = webkit_web_context_new();
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_widget_show(window);
  next();
  gtk_main();
  return 0;
}
