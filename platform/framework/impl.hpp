#pragma once
// Internals of the framework, shared by its translation units and its GUI tests. Not for src/.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/framework/framework.hpp"

namespace platform::framework {

struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool bridge = false;           // the application's own view: bridge script, message handler, ipc access
  bool intercept_close = false;  // its page handles "window:close-requested" itself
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
  bool started = false;
  bool automation = false;  // launched by WebKitWebDriver: window "main" is the driver's view
  bool exiting = false;
  int exit_code = 0;

  // Events, in the order sent from any thread, flushed on the main thread in batches.
  struct Queued {
    std::optional<std::string> target;
    std::string name;
    std::string text;
    json::Value value;
    bool local;  // also for in-process listeners
  };
  std::mutex event_mutex;
  std::vector<Queued> events;
  bool flush_scheduled = false;

  std::mutex listener_mutex;
  std::map<ListenerId, std::pair<std::string, std::function<void(const json::Value&)>>> listeners;
  ListenerId next_listener = 1;

  App handle() { return App(self.lock()); }
  void require_main(const char* what) const;
  Window* find(std::string_view label);
  Window* find(WebKitWebView* view);
  Window* find(GtkWidget* window);
  void queue_event(std::optional<std::string> target, std::string_view name, const json::Value& payload, bool local);
  void flush_events();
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
void serve_ipc(WebKitURISchemeRequest* req, gpointer);
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

}  // namespace platform::framework
