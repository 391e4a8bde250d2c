#include "src/shell/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/context.hpp"
#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/runtime.hpp"
#include "src/connection/bridge_socket.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/shell/common/config.hpp"
#include "src/shell/common/window_role.hpp"
#include "src/shell/connection_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/terminal_commands.hpp"
#include "src/shell/window.hpp"
#include "src/terminals/bridge_serve.hpp"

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

int run(int argc, char** argv) {
  // 1. The application context, built on its own thread.
  std::optional<fw::Context> ctx;
  auto build_context = [&ctx] { ctx = context(); };
  on_big_stack(build_context);

  // 3. The drop-notice channel; its receiver goes to the setup hook.
  auto [drop_tx, drop_rx] = platform::rt::channel<DropNotice>();
  auto drop_receiver = std::make_shared<platform::rt::Receiver<DropNotice>>(std::move(drop_rx));

  auto built = fw::App::build(std::move(*ctx));
  if (!built) platform::base::fatal("error while building QuarnOS: " + built.error());
  fw::App app = *built;

  // 4. Plugins, in this order: single instance (the hand-off below), updater, deep links, opener, notifications.
  fw::Updater updater(app, app.context().updater);
  auto deep_links = std::make_shared<fw::DeepLinks>(app);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto r = deep_links->register_schemes(exe); !r)
      platform::base::diagnostics::warn("couldn't register the quarn links", r.error());
  }
  auto notifications = std::make_shared<fw::Notifications>(app);
  app.on_second_instance([deep_links](const fw::App& a, const std::vector<std::string>& args, const std::string&) {
    deep_links->handle_cli_args(args);
    window::show_main(a);
  });

  // 5. and 6. The managed states, AppState last, with its HTTP client first.
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/" + std::string(kVersion),
                                               .connect_timeout = std::chrono::seconds(10),
                                               .total_timeout = std::chrono::seconds(30),
                                               .ca_file = {}});
  if (!client) platform::base::fatal("http client: " + client.error().message);
  auto managed = std::make_shared<Managed>();
  managed->app_state = std::make_shared<AppState>(std::move(*client), std::move(drop_tx),
                                                  bridge::socket::BridgeSocketName::draw().text());

  // The bridge channel service that forwarded bridge channels reach.
  bridge::serve::install_service({});

  // 7. Hooks and the dispatcher.
  app.on_invoke([managed](const fw::App& a, fw::Request& r) { return dispatch(a, r, managed); });
  app.on_page_load([](const fw::App&, const std::string&, fw::PageLoad) {});
  app.on_run_event([managed](const fw::App& a, fw::RunEvent& e) {
    // A panel window's terminals go with it; the main window's and other windows' stay.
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
  });
  app.on_menu_event([](const fw::App& a, const std::string& id) {
    const fw::Event* event = id == "open_settings"       ? &kOpenSettingsEvent
                             : id == "check_for_updates" ? &kCheckForUpdatesEvent
                                                         : nullptr;
    if (!event) return;
    if (auto r = a.emit(*event, platform::json::Value()); !r)
      platform::base::diagnostics::warn("Couldn't send the " + std::string(event->name) + " menu event", r.error());
  });
  app.on_setup([deep_links, notifications, drop_receiver,
                managed](const fw::App& a) -> platform::base::Result<void, std::string> {
    // 1. The telemetry follower lands with telemetry.
    // 2. The platform's default application menu.
    if (auto r = a.set_menu(fw::Menu::default_menu(a.context().product_name)); !r) return r;
    // 3. Deep links: the application handle, capabilities.json, the new-link listener, the links of the launch.
    deep_link::set_app(a);
    if (auto r = write_capabilities(a.config_dir()); !r)
      platform::base::diagnostics::warn(
          "couldn't write capabilities.json, so quarn ssh keeps opening links in the browser", r.error());
    a.listen(std::string(fw::DeepLinks::kNewUrlEvent.name), [](const platform::json::Value&) {
      // Parsing and keeping the link land with desktop integration.
    });
    (void)deep_links->start_links();
    // 4. and 5. The notification-click handler and the signal stream land with their subsystems.
    notifications->on_click([](const fw::App&, const std::map<std::string, std::string>&) {});
    // 6. The reconnect supervisor, the drop notices' only receiver; its tasks run for the life of the process.
    (void)connection::supervisor::start(supervisor_app(a, managed->app_state), std::move(*drop_receiver));
    // 7. Show "main" after 3 s whatever the interface did (no unminimising, no focusing).
    std::thread([a] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      fw::on_main([a] {
        if (a.has_window("main")) (void)a.show("main");
      });
    }).detach();
    return {};
  });

  int code = app.run(argc, argv);
  platform::rt::connection_loops().stop();
  platform::rt::runtime().stop();
  return code;
}

}  // namespace lib
