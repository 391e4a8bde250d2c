/*
 * Connects the application to desktop services: opening links, claiming link schemes, installing
 * updates and showing notifications. The updater is driven from pages through three commands that
 * pass their results along in one shared state: a check stores the manifest, a download turns it
 * into verified bytes, and an install consumes those bytes. The network and disk work runs in
 * runtime tasks, which answer through a copied responder. Links arrive as program arguments and
 * leave as an application event. Notifications keep a set of open ones, and their callbacks hold
 * only weak references to it.
 */
#include "platform/framework/plugins.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "platform/framework/impl.hpp"
#include "platform/framework/updater.hpp"
#include "platform/rt/runtime.hpp"

namespace platform::framework {

// ------------------------------------------------------------------------------------------------ opener

base::Result<void, std::string> Opener::open(std::string_view uri) {
  // GIO needs a terminated string, which a string_view doesn't promise.
  std::string u(uri);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err))
    return base::unexpected(take_error(err, "no program opens this link"));
  return {};
}

// ------------------------------------------------------------------------------------------------ deep links

DeepLinks::DeepLinks(App app) : app_(std::move(app)) {}

// Compares the scheme without regard to ASCII case and wants at least one character after the
// colon: for the scheme "app", "APP:x" is a link, while "app:" (4 characters, not more than 3 + 1)
// isn't.
bool DeepLinks::is_link(std::string_view text) const {
  for (const std::string& s : app_.context().deep_link_schemes) {
    if (text.size() > s.size() + 1 && text.substr(s.size(), 1) == ":" &&
        g_ascii_strncasecmp(std::string(text.substr(0, s.size())).c_str(), s.c_str(), s.size()) == 0)
      return true;
  }
  return false;
}

// %u is where the desktop puts the clicked link, so it arrives as argument 1, the one
// handle_cli_args looks at. Schemes "a" and "b" give the MimeType
// "x-scheme-handler/a;x-scheme-handler/b;".
std::string DeepLinks::desktop_entry(const std::filesystem::path& executable) const {
  const Context& c = app_.context();
  std::string mime;
  for (const std::string& s : c.deep_link_schemes) mime += "x-scheme-handler/" + s + ";";
  // Exec keys quote their argument; a path with a double quote, backslash, backquote or dollar is escaped.
  std::string exe;
  for (char ch : executable.string()) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') exe += '\\';
    exe += ch;
  }
  return "[Desktop Entry]\nType=Application\nName=" + c.product_name + "\nComment=" + c.description + "\nExec=\"" +
         exe + "\" %u\nTerminal=false\nCategories=Development;\nMimeType=" + mime +
         "\nStartupNotify=true\nNoDisplay=true\n";
}

// Without schemes there is nothing to claim and no file is written. The steps aren't undone on
// failure: the file and the schemes claimed before the failing one stay.
base::Result<void, std::string> DeepLinks::register_schemes(const std::filesystem::path& executable) const {
  const Context& c = app_.context();
  if (c.deep_link_schemes.empty()) return {};
  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::unexpected(dir.string() + ": " + ec.message());
  std::filesystem::path file = dir / (c.identifier + ".desktop");
  {
    // The stream lives in its own block so that it is flushed and closed before GIO reads the file
    // below.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << desktop_entry(executable);
    if (!out) return base::unexpected("couldn't write " + file.string());
  }
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return base::unexpected(file.string() + " isn't a usable desktop entry");
  for (const std::string& s : c.deep_link_schemes) {
    std::string type = "x-scheme-handler/" + s;
    GError* err = nullptr;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &err)) {
      g_object_unref(info);
      return base::unexpected(take_error(err, "couldn't claim " + type));
    }
  }
  g_object_unref(info);
  return {};
}

base::Result<std::vector<std::string>, std::string> DeepLinks::start_links() const {
  std::vector<std::string> links;
  std::vector<std::string> args = app_.launch_arguments();
  // Argument 0 is the program path.
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_link(args[i])) links.push_back(args[i]);
  return links;
}

void DeepLinks::handle_cli_args(const std::vector<std::string>& args) const {
  if (args.size() < 2 || !is_link(args[1])) return;
  // The event carries an array even for the single link handled here: arguments {"prog", "app:x"}
  // announce ["app:x"].
  json::Value links = json::Value::array();
  links.push_back(args[1]);
  (void)app_.emit(kNewUrlEvent, links);
}

// ------------------------------------------------------------------------------------------------ updater

struct Updater::State {
  // Guards found, verified and busy, which commands and tasks touch from different threads. client
  // and executable are set before the commands are registered and only read afterwards.
  std::mutex mu;
  std::optional<update::Manifest> found;  // what the last check found
  std::optional<std::string> verified;    // the downloaded package, once verified
  bool busy = false;                      // a download or install runs
  std::optional<http::Client> client;
  std::filesystem::path executable;
};

namespace {

// The command's arguments as a JSON object; null for a raw body or any other JSON value, so
// callers must test it.
const json::Value* args_of(const Request& r) {
  const auto* v = std::get_if<json::Value>(&r.payload);
  return v && v->is_object() ? v : nullptr;
}

// The answer of "updater.check". An empty date or body becomes JSON null rather than an empty
// string.
json::Value found_json(const update::Manifest& m, const std::string& current) {
  json::Value v = json::Value::object();
  v["version"] = m.version;
  v["currentVersion"] = current;
  v["date"] = m.date.empty() ? json::Value() : json::Value(m.date);
  v["body"] = m.notes.empty() ? json::Value() : json::Value(m.notes);
  return v;
}

}  // namespace

Updater::Updater(App app, UpdaterConfig config) : config_(std::move(config)), state_(std::make_shared<State>()) {
  std::error_code ec;
  // Read once, before an install can move the running file, since the link would then name the
  // moved file. On failure the path stays empty and "updater.install" refuses.
  state_->executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  http::Options options;
  options.user_agent = app.context().product_name + "/" + app.context().version;
  options.total_timeout = std::chrono::minutes(10);
  if (auto client = http::Client::build(options)) state_->client.emplace(std::move(*client));
  // The commands and their tasks share the state, so it outlives this object if need be.
  auto st = state_;
  const UpdaterConfig cfg = config_;

  add_framework_command(app, "updater.check", [st, cfg](const App& a, Request& r) {
    std::map<std::string, std::string> headers;
    // Optional extra headers for the check; entries whose value isn't text are dropped.
    if (const json::Value* args = args_of(r); args && args->contains("headers") && (*args)["headers"].is_object())
      for (auto& [k, v] : (*args)["headers"].items())
        if (v.is_string()) headers[k] = v.get<std::string>();
    if (!st->client) return r.responder.reject(json::Value("The updater couldn't start its connection."));
    Responder responder = r.responder;
    std::string current = a.context().version;
    (void)rt::spawn([](std::shared_ptr<State> st, std::string endpoint, std::map<std::string, std::string> headers,
                       std::string current, Responder responder) -> boost::asio::awaitable<void> {
      // The lock is taken only after the await, so it is never held while the task is suspended.
      // The task's lambda captures nothing: parameters are copied into the coroutine, whereas
      // captures would end with the temporary lambda.
      auto found = co_await update::check(*st->client, endpoint, headers, current);
      if (!found) co_return responder.reject(json::Value(found.error()));
      std::lock_guard lock(st->mu);
      // Also stores an empty result, so a check that finds nothing withdraws an earlier find. A
      // failed check has returned above and leaves it alone.
      st->found = *found;
      if (!*found) co_return responder.resolve(json::Value());
      responder.resolve(found_json(**found, current));
    }(st, cfg.endpoint, std::move(headers), std::move(current), std::move(responder)));
  });

  add_framework_command(app, "updater.download", [st, cfg](const App& a, Request& r) {
    std::optional<update::Manifest> manifest;
    {
      // Testing and setting busy under one lock lets just one of two simultaneous calls start. It
      // is set only when a manifest exists, because the rejection below doesn't clear it.
      std::lock_guard lock(st->mu);
      if (st->busy) return r.responder.reject(json::Value("An update is already being downloaded or installed."));
      // A copy, so a check that ends during the download can't change what is being fetched. A
      // manifest also implies a client, as the check refuses to run without one.
      manifest = st->found;
      if (manifest) st->busy = true;
    }
    if (!manifest) return r.responder.reject(json::Value("There is no update to download."));
    Responder responder = r.responder;
    (void)rt::spawn([](App app, std::shared_ptr<State> st, update::Manifest m, std::string key,
                       Responder responder) -> boost::asio::awaitable<void> {
      update::Progress progress{
          [app](std::optional<std::uint64_t> length) {
            // The length is null when the download's size isn't known.
            json::Value e{{"event", "Started"}, {"contentLength", length ? json::Value(*length) : json::Value()}};
            (void)app.emit(kProgressEvent, e);
          },
          [app](std::uint64_t chunk) {
            (void)app.emit(kProgressEvent, json::Value{{"event", "Progress"}, {"chunkLength", chunk}});
          }};
      auto bytes = co_await update::download(*st->client, m, key, progress);
      std::lock_guard lock(st->mu);
      // Cleared before the result is looked at, so a failed download can be tried again.
      st->busy = false;
      if (!bytes) co_return responder.reject(json::Value(bytes.error()));
      st->verified = std::move(*bytes);
      (void)app.emit(kProgressEvent, json::Value{{"event", "Finished"}});
      responder.resolve(json::Value());
    }(a, st, std::move(*manifest), cfg.pubkey, std::move(responder)));
  });

  // Shares the busy flag with the download, so the package can't be replaced while it is being
  // installed.
  add_framework_command(app, "updater.install", [st](const App&, Request& r) {
    std::optional<std::string> bytes;
    {
      std::lock_guard lock(st->mu);
      if (st->busy) return r.responder.reject(json::Value("An update is already being downloaded or installed."));
      if (!st->verified) return r.responder.reject(json::Value("There is no verified update to install."));
      st->busy = true;
      // Copied rather than moved: after a failed install the verified package is still there for
      // another try.
      bytes = st->verified;
    }
    if (st->executable.empty()) {
      std::lock_guard lock(st->mu);
      // This early exit must release the flag taken above, or later downloads and installs would
      // be refused.
      st->busy = false;
      return r.responder.reject(json::Value("QuarnOS couldn't find its own program file."));
    }
    Responder responder = r.responder;
    (void)rt::spawn(
        [](std::shared_ptr<State> st, std::string bytes, Responder responder) -> boost::asio::awaitable<void> {
          auto target = st->executable;
          auto work = [bytes = std::move(bytes), target] { return update::install(bytes, target); };
          // Writing the program file blocks, so it runs on a blocking thread instead of holding up
          // the runtime's tasks.
          auto installed = co_await rt::spawn_blocking(std::move(work));
          std::lock_guard lock(st->mu);
          st->busy = false;
          if (!installed) co_return responder.reject(json::Value(installed.error()));
          // Only a successful install uses up the package; another one needs a new download.
          st->verified.reset();
          responder.resolve(json::Value());
        }(st, std::move(*bytes), std::move(responder)));
  });
}

// ------------------------------------------------------------------------------------------------ notifications

struct Notifications::State {
  App app;
  ClickHandler on_click;
  std::set<NotifyNotification*> open;  // referenced until closed, or the click is never delivered
};

namespace {
// What a click needs, owned by the notification's action. The weak pointer lets the state end
// while a notification still exists; a later click then does nothing.
struct Click {
  std::weak_ptr<Notifications::State> state;
  std::map<std::string, std::string> extras;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* c = static_cast<Click*>(data);
  auto st = c->state.lock();
  if (st && st->on_click) st->on_click(st->app, c->extras);
}

// Gives up the reference held in the open set. Erasing first makes sure that only a notification
// still in the set is released, and only once.
void on_closed(NotifyNotification* n, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Notifications::State>*>(data);
  if (auto st = weak->lock()) {
    if (st->open.erase(n)) g_object_unref(n);
  }
}
}  // namespace

Notifications::Notifications(App app) : state_(std::make_shared<State>(State{std::move(app), {}, {}})) {
  // libnotify is initialized once per process, so an earlier initialization is kept.
  if (!notify_is_initted()) notify_init(state_->app.context().product_name.c_str());
}

Notifications::~Notifications() {
  for (NotifyNotification* n : state_->open) g_object_unref(n);
  state_->open.clear();
}

// The handler is looked up at click time, so a new one also serves notifications already on
// screen.
void Notifications::on_click(ClickHandler handler) const { state_->on_click = std::move(handler); }

base::Result<void, std::string> Notifications::show(const Notification& n) const {
  // The open set has no lock; it relies on show and the closed signal both running on the main
  // thread.
  if (!is_main_thread()) base::fatal("Notifications::show called off the main thread");
  NotifyNotification* nn = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
  const Context& c = state_->app.context();
  notify_notification_set_app_name(nn, c.product_name.c_str());
  // The same identifier names the .desktop file written by register_schemes, which lets the server
  // match the notification to that entry.
  notify_notification_set_hint_string(nn, "desktop-entry", c.identifier.c_str());
  if (n.sound) notify_notification_set_hint_string(nn, "sound-name", "message-new-instant");
  // Freed by the destroy function passed with the action, so it lasts as long as the notification
  // keeps that action.
  auto* click = new Click{state_, n.extras};
  // By the notification standard, "default" is the action of a click on the notification itself.
  notify_notification_add_action(nn, "default", "Open", on_default_action, click,
                                 [](gpointer p) { delete static_cast<Click*>(p); });
  g_signal_connect_data(
      nn, "closed", G_CALLBACK(on_closed), new std::weak_ptr<State>(state_),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<State>*>(p); }, GConnectFlags(0));
  GError* err = nullptr;
  if (!notify_notification_show(nn, &err)) {
    // Dropping the only reference also frees the click data and the weak pointer attached above.
    g_object_unref(nn);
    return base::unexpected(take_error(err, "the notification server refused it"));
  }
  // The reference from creation passes to the set; on_closed or the destructor releases it.
  state_->open.insert(nn);
  return {};
}

}  // namespace platform::framework
