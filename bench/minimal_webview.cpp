// The baseline: a minimal WebKitGTK window (1440 x 900) showing a static page. Prints "FRAME <ms after LAUNCH_NS>"
// at the page's second animation frame, then stays until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

// The page's script posts to the "frame" handler from its second animation frame, and this
// callback turns that message into the printed time while the GTK loop keeps running.
static void on_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  // Wall-clock time, because LAUNCH_NS is compared with the Unix epoch; a steady clock has no such
  // shared origin.
  auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const char* l = std::getenv("LAUNCH_NS");
  // Nanoseconds become milliseconds: LAUNCH_NS=5000000000 and now=5120.5 print 120.5. Unset prints
  // 0.0.
  std::printf("FRAME %.1f\n", l ? now - std::atof(l) / 1e6 : 0);
  // Piped stdout is block-buffered, so without the flush the line would be lost when the process
  // is killed.
  std::fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 1440, 900);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Registered before the page loads, since its script needs webkit.messageHandlers.frame.
  webkit_user_content_manager_register_script_message_handler(ucm, "frame");
  g_signal_connect(ucm, "script-message-received::frame", G_CALLBACK(on_frame), nullptr);
  GtkWidget* v = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(w), v);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(v),
                            "<!doctype html><html><body style='background:#123;color:#eee;font-family:sans-serif'>"
                            "<h1>Hello</h1><script>requestAnimationFrame(()=>requestAnimationFrame(()=>"
                            "webkit.messageHandlers.frame.postMessage('f')))</script></body></html>",
                            "file:///");
  gtk_widget_show_all(w);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
