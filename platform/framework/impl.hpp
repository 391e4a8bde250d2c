#pragma once
// Internals of the framework, shared by its translation units and its GUI tests. Not for src/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/framework/framework.hpp"

namespace platform::framework {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;  // holds the view and, over it, the child views
  WebKitWebView* view = nullptr;
  bool bridge = false;           // the application's own view: bridge script, message handler, ipc access
  bool intercept_close = false;  // its page handles "window:close-requested" itself
};

struct ChildView {
  std::string label;
  std::string parent;
  WebKitWebView* view = nullptr;
  GdkRectangle place{0, 0, 1, 1};
  std::function<bool(const App&, const std::string&)> allows_navigation;
};

// The message of a GLib error (the fallback when there is none), freeing the error.
inline std::string take_error(GError* err, std::string_view fallback) {
  std::string out = err && err->message ? err->message : std::string(fallback);
  if (err) g_error_free(err);
  return out;
}

using CommandFn = std::function<void(const App&, Request&)>;

struct App::Impl {
  Context context;
  GtkApplication* gapp = nullptr;
  WebKitWebContext* web = nullptr;
  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, ChildView, std::less<>> children;
  std::weak_ptr<Impl> self;

  InvokeHandler invoke;
  std::function<base::Result<void, std::string>(const App&)> setup;
  std::function<void(const App&, const std::string&, PageLoad)> page_load;
  std::function<void(const App&, RunEvent&)> run_event;
  std::function<void(const App&, const std::string&)> menu_event;
  std::function<void(const App&, const std::vector<std::string>&, const std::string&)> second_instance;
  std::map<std::string, CommandFn, std::less<>> commands;  // the framework's and its plugins' commands
  std::map<std::string, std::string> menu_actions;         // GAction name -> item identifier

  std::vector<std::string> launch_args;
  std::string launch_executable;  // the program's path at launch (empty when unknown)
  bool started = false;
  bool automation = false;  // launched by WebKitWebDriver: window "main" is the driver's view
  bool exiting = false;
  int exit_code = 0;

  // Events, in the order sent from any thread, flushed on the main thread in batches.
  struct Queued {
    std::optional<std::string> target;
    std::string name;
    std::string text;  // the page's entry: `[name,payload]`
    json::Value value;
    bool local;  // also for in-process listeners
  };
  std::mutex event_mutex;
  std::vector<Queued> events;
  bool flush_scheduled = false;

  std::mutex listener_mutex;
  std::map<ListenerId, std::pair<std::string, std::function<void(const json::Value&)>>> listeners;
  ListenerId next_listener = 1;
  // The events each window's page listens to now (its bridge registers an event once, at its first listener);
  // a new page load or the window's end forgets them. Read from any thread.
  std::map<std::string, std::set<std::string>, std::less<>> page_listeners;

  App handle() { return App(self.lock()); }
  void require_main(const char* what) const;
  Window* find(std::string_view label);
  Window* find(WebKitWebView* view);
  Window* find(GtkWidget* window);
  ChildView* find_child(std::string_view label);
  ChildView* find_child(WebKitWebView* view);
  void queue_event(std::optional<std::string> target, std::string_view name, const json::Value& payload, bool local);
  void flush_events();
  void forget_page_listeners(std::string_view label);
  void handle_request(Request&& request);
  void exit_requested(std::optional<int> code);
  void start(GApplicationCommandLine* cmdline);
};

// Adds a command of the framework or of a plugin (allowed per window by the capability).
void add_framework_command(const App& app, std::string name, CommandFn fn);

// The one application of the process (empty before App::build): the schemes and signal callbacks find it here.
std::shared_ptr<App::Impl> current();

template <class F>
void connect(gpointer instance, const char* signal, F* fn, gpointer data = nullptr) {
  g_signal_connect(instance, signal, reinterpret_cast<GCallback>(fn), data);
}

inline std::string text_of(const char* s) { return s ? std::string(s) : std::string(); }

// The embedded-asset and ipc schemes, and the bridge's script message handler (`data`: the window label).
void serve_asset(WebKitURISchemeRequest* req, gpointer);
// Child views: the overlay's placement of one (false for the window's own view), and the page-load signal of
// every view.
gboolean place_child_view(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer);
void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer);
void serve_ipc(WebKitURISchemeRequest* req, gpointer);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace platform::framework
