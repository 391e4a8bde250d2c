#include "platform/framework/plugins.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <libnotify/notify.h>

#include <fstream>
#include <set>

#include "platform/framework/impl.hpp"

namespace platform::framework {

// ------------------------------------------------------------------------------------------------ opener

base::Result<void, std::string> Opener::open(std::string_view uri) {
  std::string u(uri);
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err))
    return base::unexpected(take_error(err, "no program opens this link"));
  return {};
}

// ------------------------------------------------------------------------------------------------ deep links

DeepLinks::DeepLinks(App app) : app_(std::move(app)) {}

bool DeepLinks::is_link(std::string_view text) const {
  for (const std::string& s : app_.context().deep_link_schemes) {
    if (text.size() > s.size() + 1 && text.substr(s.size(), 1) == ":" &&
        g_ascii_strncasecmp(std::string(text.substr(0, s.size())).c_str(), s.c_str(), s.size()) == 0)
      return true;
  }
  return false;
}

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

base::Result<void, std::string> DeepLinks::register_schemes(const std::filesystem::path& executable) const {
  const Context& c = app_.context();
  if (c.deep_link_schemes.empty()) return {};
  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::unexpected(dir.string() + ": " + ec.message());
  std::filesystem::path file = dir / (c.identifier + ".desktop");
  {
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
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_link(args[i])) links.push_back(args[i]);
  return links;
}

void DeepLinks::handle_cli_args(const std::vector<std::string>& args) const {
  if (args.size() < 2 || !is_link(args[1])) return;
  json::Value links = json::Value::array();
  links.push_back(args[1]);
  (void)app_.emit(kNewUrlEvent, links);
}

// ------------------------------------------------------------------------------------------------ updater

Updater::Updater(App app, UpdaterConfig config) : config_(std::move(config)) {
  for (const char* name : {"updater.check", "updater.download", "updater.install"})
    add_framework_command(app, name,
                          [](const App&, Request& r) { r.responder.reject(json::Value(std::string(kNotAvailable))); });
}

// ------------------------------------------------------------------------------------------------ notifications

struct Notifications::State {
  App app;
  ClickHandler on_click;
  std::set<NotifyNotification*> open;  // referenced until closed, or the click is never delivered
};

namespace {
struct Click {
  std::weak_ptr<Notifications::State> state;
  std::map<std::string, std::string> extras;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* c = static_cast<Click*>(data);
  auto st = c->state.lock();
  if (st && st->on_click) st->on_click(st->app, c->extras);
}

void on_closed(NotifyNotification* n, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Notifications::State>*>(data);
  if (auto st = weak->lock()) {
    if (st->open.erase(n)) g_object_unref(n);
  }
}
}  // namespace

Notifications::Notifications(App app) : state_(std::make_shared<State>(State{std::move(app), {}, {}})) {
  if (!notify_is_initted()) notify_init(state_->app.context().product_name.c_str());
}

Notifications::~Notifications() {
  for (NotifyNotification* n : state_->open) g_object_unref(n);
  state_->open.clear();
}

void Notifications::on_click(ClickHandler handler) const { state_->on_click = std::move(handler); }

base::Result<void, std::string> Notifications::show(const Notification& n) const {
  if (!is_main_thread()) base::fatal("Notifications::show called off the main thread");
  NotifyNotification* nn = notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
  const Context& c = state_->app.context();
  notify_notification_set_app_name(nn, c.product_name.c_str());
  notify_notification_set_hint_string(nn, "desktop-entry", c.identifier.c_str());
  if (n.sound) notify_notification_set_hint_string(nn, "sound-name", "message-new-instant");
  auto* click = new Click{state_, n.extras};
  notify_notification_add_action(nn, "default", "Open", on_default_action, click,
                                 [](gpointer p) { delete static_cast<Click*>(p); });
  g_signal_connect_data(
      nn, "closed", G_CALLBACK(on_closed), new std::weak_ptr<State>(state_),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<State>*>(p); }, GConnectFlags(0));
  GError* err = nullptr;
  if (!notify_notification_show(nn, &err)) {
    g_object_unref(nn);
    return base::unexpected(take_error(err, "the notification server refused it"));
  }
  state_->open.insert(nn);
  return {};
}

}  // namespace platform::framework
