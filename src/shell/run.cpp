#include "src/shell/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

#include "app/context.hpp"
#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/runtime.hpp"
#include "src/bridge_service/serve.hpp"
#include "src/connection/bridge_socket.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/settings/config.hpp"
#include "src/settings/window_role.hpp"
#include "src/shell/connection_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/terminal_commands.hpp"
#include "src/shell/window.hpp"

namespace lib {

namespace fw = platform::framework;

namespace {

constexpr std::string_view kVersion = app::kVersion;

// Runs `fn` on a thread with an 8 MiB stack and waits for it.
template <class F>
void on_big_stack(F& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  auto trampoline = +[](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, trampoline, &fn) != 0) platform::base::fatal("couldn't start the context thread");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

}  // namespace

fw::Context context() {
  return app::context(config::kDefaultToolsUrl, config::kDefaultApiUrl, &quarn_embedded_assets());
}

std::string bridge_socket_name(std::uint64_t random) {
  return bridge::socket::BridgeSocketName::from_random(random).text();
}

platform::base::Result<void, std::string> write_capabilities(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return platform::base::unexpected(ec.message());
  std::ofstream out(dir / "capabilities.json", std::ios::binary | std::ios::trunc);
  if (!out) return platform::base::unexpected(std::string(std::strerror(errno)));
  out << R"({"capabilities":["open_links"]})";
  out.close();
  if (!out) return platform::base::unexpected(std::string(std::strerror(errno)));
  return {};
}

namespace {

// The generated application context, built on a thread of its own with an 8 MiB stack.
fw::Context build_context() {
  std::optional<fw::Context> ctx;
  auto build = [&ctx] { ctx = context(); };
  on_big_stack(build);
  return std::move(*ctx);
}

// The plugins that outlive start-up, held by the hooks that use them.
struct Plugins {
  std::shared_ptr<fw::Updater> updater;
  std::shared_ptr<fw::DeepLinks> deep_links;
  std::shared_ptr<fw::Notifications> notifications;
};

// In this order: single instance (the hand-off below), updater, deep links, opener, notifications.
Plugins register_plugins(const fw::App& app) {
  Plugins plugins{.updater = std::make_shared<fw::Updater>(app, app.context().updater),
                  .deep_links = std::make_shared<fw::DeepLinks>(app),
                  .notifications = std::make_shared<fw::Notifications>(app)};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto r = plugins.deep_links->register_schemes(exe); !r)
      platform::base::diagnostics::warn("couldn't register the quarn links", r.error());
  }
  app.on_second_instance(
      [deep_links = plugins.deep_links](const fw::App& a, const std::vector<std::string>& args, const std::string&) {
        deep_links->handle_cli_args(args);
        window::show_main(a);
      });
  return plugins;
}

// The managed states, AppState last, with its HTTP client first.
std::shared_ptr<Managed> managed_states(platform::rt::Sender<DropNotice> drop_tx) {
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/" + std::string(kVersion),
                                               .connect_timeout = std::chrono::seconds(10),
                                               .total_timeout = std::chrono::seconds(30),
                                               .ca_file = {}});
  if (!client) platform::base::fatal("http client: " + client.error().message);
  auto managed = std::make_shared<Managed>();
  managed->app_state = std::make_shared<AppState>(std::move(*client), std::move(drop_tx),
                                                  bridge::socket::BridgeSocketName::draw().text());
  return managed;
}

// A panel window's terminals go with it; the main window's and other windows' stay. While an update is ready, a
// request to quit or to close the main window is held and handed to the interface.
void on_run_event(const fw::App& a, fw::RunEvent& e, const std::shared_ptr<Managed>& managed) {
  if (e.kind == fw::RunEventKind::WindowDestroyed &&
      window_role::WindowRole::from_label(e.label) == window_role::WindowRole::Popout)
    (void)platform::rt::spawn(terminals::on_run_event(terminal_app(a, managed->app_state), e.label));
  bool ready = managed->quit_gate.update_ready.load(std::memory_order_seq_cst);
  bool hold = false;
  if (e.kind == fw::RunEventKind::ExitRequested) hold = ready && !e.code && a.has_window("main");
  if (e.kind == fw::RunEventKind::CloseRequested)
    hold = ready && window_role::WindowRole::from_label(e.label) == window_role::WindowRole::Main;
  if (hold) {
    e.prevented = true;
    window::show_main(a);
    (void)a.emit(kQuitRequestedEvent, platform::json::Value());
  }
}

void on_menu_event(const fw::App& a, const std::string& id) {
  const fw::Event* event = id == "open_settings"       ? &kOpenSettingsEvent
                           : id == "check_for_updates" ? &kCheckForUpdatesEvent
                                                       : nullptr;
  if (!event) return;
  if (auto r = a.emit(*event, platform::json::Value()); !r)
    platform::base::diagnostics::warn("Couldn't send the " + std::string(event->name) + " menu event", r.error());
}

// The main window starts hidden and the interface shows it once its first screen is drawn; once its page has
// finished loading (also when the load failed) the core shows it too, so a page that never calls `show` still
// appears. No unminimising, no focusing; once per run.
void show_main_when_loaded(const fw::App& app) {
  auto shown = std::make_shared<bool>(false);
  app.on_page_load([shown](const fw::App& a, const std::string& label, fw::PageLoad load) {
    if (*shown || load != fw::PageLoad::Finished || label != "main") return;
    *shown = true;
    (void)a.show("main");
  });
}

// Deep links: the application handle, capabilities.json, the new-link listener, the links of the launch.
void register_deep_links(const fw::App& a, const fw::DeepLinks& deep_links) {
  deep_link::set_app(a);
  if (auto r = write_capabilities(a.config_dir()); !r)
    platform::base::diagnostics::warn(
        "couldn't write capabilities.json, so quarn ssh keeps opening links in the browser", r.error());
  a.listen(std::string(fw::DeepLinks::kNewUrlEvent.name), [](const platform::json::Value&) {
    // Parsing and keeping the link land with desktop integration.
  });
  (void)deep_links.start_links();
}

// Runs once the loop is ready. The telemetry follower and the signal stream land with their subsystems.
platform::base::Result<void, std::string> setup(const fw::App& a, const Plugins& plugins,
                                                platform::rt::Receiver<DropNotice> drop_rx,
                                                const std::shared_ptr<Managed>& managed) {
  if (auto r = a.set_menu(fw::Menu::default_menu(a.context().product_name)); !r) return r;
  register_deep_links(a, *plugins.deep_links);
  plugins.notifications->on_click([](const fw::App&, const std::map<std::string, std::string>&) {});
  // The drop notices' only receiver; the supervisor's tasks run for the life of the process.
  (void)connection::supervisor::start(supervisor_app(a, managed->app_state), std::move(drop_rx));
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  fw::Context ctx = build_context();
  // The drop-notice channel comes before the state that keeps its sending end; the setup hook takes the receiver.
  auto [drop_tx, drop_rx] = platform::rt::channel<DropNotice>();
  auto drop_receiver = std::make_shared<platform::rt::Receiver<DropNotice>>(std::move(drop_rx));

  auto built = fw::App::build(std::move(ctx));
  if (!built) platform::base::fatal("error while building QuarnOS: " + built.error());
  fw::App app = *built;

  Plugins plugins = register_plugins(app);
  std::shared_ptr<Managed> managed = managed_states(std::move(drop_tx));
  // The bridge channel service that every connection's forwarded bridge channels reach.
  managed->app_state->connection.bridge_service = bridge::serve::service({});

  app.on_invoke([managed](const fw::App& a, fw::Request& r) { return dispatch(a, r, managed); });
  show_main_when_loaded(app);
  app.on_run_event([managed](const fw::App& a, fw::RunEvent& e) { on_run_event(a, e, managed); });
  app.on_menu_event(on_menu_event);
  app.on_setup([plugins, drop_receiver, managed](const fw::App& a) {
    return setup(a, plugins, std::move(*drop_receiver), managed);
  });

  int code = app.run(argc, argv);
  platform::rt::connection_loops().stop();
  platform::rt::runtime().stop();
  return code;
}

}  // namespace lib
