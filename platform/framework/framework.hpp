#pragma once
// Our web-view application framework over GTK 3 + WebKitGTK 4.1: the application object (single instance over the
// D-Bus session bus), windows and web views by label, the embedded-asset scheme, the command bridge, events, run
// events, the application menu and the bridge from other threads to the main loop (`on_main`).
//
// Threads: GTK and WebKit are touched only on the main thread (the one that calls `App::run`). Functions marked
// "any thread" marshal themselves there; the others check that they are called on it (a broken call is a panic).
//
// Security: the command bridge exists only in the application's own views (the labels the capability names) and
// answers only calls from a document of the embedded origin: the message handler lives in a script world that only
// the top frame's bridge script enters, and an ipc request must carry the embedded origin as its Origin. Those views
// cannot navigate away from that origin. Every other view (browser windows, previews) gets no bridge at all.
// No GTK header is included here, so that src/ stays free of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/framework/assets.hpp"
#include "platform/framework/event_name.hpp"
#include "platform/json/json.hpp"

namespace platform::framework {

namespace json = platform::json;

// The page origin of the embedded interface, and the address of the raw-body command channel.
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded origin (relative, e.g. "index.html?view=panel"), or an absolute URL
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool transparent = false;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
};

// Which windows may call which framework commands. A window pattern ending in "*" matches by prefix.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> commands;
  bool allows_window(std::string_view label) const;
  bool allows(std::string_view label, std::string_view command) const;
};

struct UpdaterConfig {
  std::string endpoint;
  std::string pubkey;
};

struct Context {
  std::string product_name;
  std::string version;     // semantic version text
  std::string identifier;  // reverse-DNS application id: the single-instance bus name, the data directories
  std::string description;
  std::vector<WindowConfig> windows;  // the windows that exist at start
  std::string csp;                    // the content security policy of the embedded pages
  Capability capability;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;
};

class App;

// The one answer of a command request. Any thread; the first answer wins, later ones are ignored. A request
// dropped unanswered is answered with a failure, so that no page promise stays pending.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // An answer delivered to `deliver` (on the main thread, with the envelope text) instead of a page: for
  // in-process callers and tests.
  static Responder make(std::function<void(bool ok, const std::string& envelope)> deliver);
  void resolve(json::Value value) const { finish(true, std::move(value)); }
  void reject(json::Value failure) const { finish(false, std::move(failure)); }
  void finish(bool ok, json::Value value) const;
  // A result already written as its JSON text (trusted to be one JSON value: the caller wrote it).
  void resolve_written(std::string written) const;

 private:
  void deliver_body(bool ok, std::string body) const;
  std::shared_ptr<State> state_;
};

// Raw bytes of a raw-body call, or the JSON arguments of an ordinary one.
using Payload = std::variant<json::Value, std::string>;

struct Request {
  std::string command;
  Payload payload;
  std::map<std::string, std::string> headers;  // lower-case names; values as sent (bytes)
  std::string window_label;
  Responder responder;
};

// Returns false when the command is unknown; the bridge then answers "Command {} not found" and the request must
// be left untouched.
using InvokeHandler = std::function<bool(const App&, Request&)>;

enum class RunEventKind { ExitRequested, CloseRequested, WindowDestroyed, Exit };

struct RunEvent {
  RunEventKind kind;
  std::string label;        // CloseRequested, WindowDestroyed
  std::optional<int> code;  // ExitRequested
  bool prevented = false;   // set by the callback to hold back an exit or close request
};

enum class PageLoad { Started, Finished };

struct MenuItem {
  std::string id;  // the identifier the menu-event handler receives
  std::string text;
  std::string accelerator;      // GTK syntax, e.g. "<Control>q"; empty for none
  std::vector<MenuItem> items;  // non-empty: a submenu
};
struct Menu {
  std::vector<MenuItem> items;
  // The framework's default menu on this platform: "File" with "Close Window" and "Quit".
  static Menu default_menu(std::string_view product_name);
};
// The identifiers of the default menu's items, handled by the framework itself.
inline constexpr std::string_view kMenuQuit = "quit";
inline constexpr std::string_view kMenuCloseWindow = "close_window";

// The framework's restart code: an exit requested with it starts the program again after the loop ends.
inline constexpr int kRestartCode = 0x5E57;

using ListenerId = std::uint64_t;

// A child web view's place over its window's own view: position of its top-left corner and its size, in logical
// pixels of the window.
struct ViewBounds {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

// A web view shown over a window's own view (previews of outside pages). It gets no bridge, no events and no
// pages of the embedded origin; its scripts run in the top frame at the start of every document, in order.
struct ChildViewConfig {
  std::string label;   // unique among windows and child views
  std::string parent;  // the window's label
  std::string url;     // an outside address
  std::vector<std::string> scripts;
  // Called for every navigation the view's pages start with its address; false cancels it.
  std::function<bool(const App&, const std::string& address)> allows_navigation;
  ViewBounds bounds;
};

// The underlying web view of a child view, handed to `App::with_web_view` on the main thread.
class WebView {
 public:
  explicit WebView(void* view) : view_(view) {}
  // Reloads the page without the cache.
  void reload_bypass_cache() const;

 private:
  void* view_;
};

class App {
 public:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Builds the application from its context (main thread, before `run`). Fails on an unusable context.
  static base::Result<App, std::string> build(Context context);

  // Hooks, installed before `run`.
  void on_invoke(InvokeHandler handler) const;
  void on_setup(std::function<base::Result<void, std::string>(const App&)> hook) const;
  void on_page_load(std::function<void(const App&, const std::string& label, PageLoad)> hook) const;
  void on_run_event(std::function<void(const App&, RunEvent&)> callback) const;
  void on_menu_event(std::function<void(const App&, const std::string& id)> handler) const;
  // Single instance: called in the running process when the program is launched again, with that launch's
  // arguments (program path first) and working directory.
  void on_second_instance(
      std::function<void(const App&, const std::vector<std::string>&, const std::string&)> cb) const;

  // Runs the event loop; returns the process exit code. The setup hook runs once the loop is ready; a setup
  // failure is fatal ("Failed to setup app: " and the error).
  int run(int argc, char** argv) const;

  const Context& context() const;
  // The arguments of this process's own launch (program path first).
  std::vector<std::string> launch_arguments() const;
  std::filesystem::path config_dir() const;  // the per-application configuration directory
  std::filesystem::path data_dir() const;

  // Events (any thread). An event reaches the pages that listen to it, in the order sent, and the in-process
  // listeners (on the main thread).
  base::Result<void, std::string> emit(const EventName& event, const json::Value& payload) const;
  base::Result<void, std::string> emit_to(std::string_view label, const EventName& event,
                                          const json::Value& payload) const;
  // An event a page sends to the pages of one window, named by that page (window-to-window messages); the core's
  // own listeners never see it.
  base::Result<void, std::string> relay_to(std::string_view label, std::string_view event,
                                           const json::Value& payload) const;
  ListenerId listen(std::string event, std::function<void(const json::Value&)> listener) const;
  void unlisten(ListenerId id) const;
  // Whether a page of some window listens to the event now (any thread): an event emitted while none does
  // reaches no page.
  bool page_listens(std::string_view event) const;

  // Exit and restart requests (any thread); each passes through the run-event callback first.
  void request_exit(std::optional<int> code) const;
  void request_restart() const;

  // Windows (main thread).
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  base::Result<void, std::string> create_window(const WindowConfig& config) const;
  base::Result<void, std::string> show(std::string_view label) const;
  base::Result<void, std::string> unminimize(std::string_view label) const;
  base::Result<void, std::string> set_focus(std::string_view label) const;
  base::Result<void, std::string> destroy(std::string_view label) const;
  base::Result<void, std::string> set_menu(const Menu& menu) const;
  // Whether the window's page intercepts its close button (it listens to "window:close-requested").
  void set_close_intercepted(std::string_view label, bool intercepted) const;

  // Child web views (main thread).
  base::Result<void, std::string> create_child_view(const ChildViewConfig& config) const;
  bool has_child_view(std::string_view label) const;
  base::Result<void, std::string> show_child_view(std::string_view label) const;
  base::Result<void, std::string> hide_child_view(std::string_view label) const;
  base::Result<void, std::string> close_child_view(std::string_view label) const;
  base::Result<void, std::string> set_child_view_bounds(std::string_view label, ViewBounds bounds) const;
  base::Result<void, std::string> navigate_child_view(std::string_view label, const std::string& url) const;
  // Runs the script in the view's top frame without waiting for it.
  base::Result<void, std::string> evaluate_in_child_view(std::string_view label, const std::string& script) const;
  // The address of the page the view shows now.
  base::Result<std::string, std::string> child_view_url(std::string_view label) const;
  // Runs `fn` on the main thread with the child view's web view (any thread). When the view is gone by then, `fn`
  // is dropped without being called.
  base::Result<void, std::string> with_web_view(std::string label, std::function<void(const WebView&)> fn) const;

  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs `fn` on the main loop's thread (any thread; FIFO with other `on_main` calls). Called on the main thread it
// still queues, so the caller's stack unwinds first.
void on_main(std::function<void()> fn);
bool is_main_thread();

// The framework's own commands (window, event, app); answers true when `request` was one of them.
bool serve_framework_command(const App& app, Request& request);

// The events the framework itself sends to a window's page.
inline constexpr Event kFocusChangedEvent{"window:focus-changed", "z.boolean()"};
inline constexpr Event kCloseRequestedEvent{"window:close-requested", "z.null()"};

}  // namespace platform::framework
