#include "src/shell/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/context.hpp"
#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/memory.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/runtime.hpp"
#include "src/bridge_service/serve.hpp"
#include "src/connection/bridge_socket.hpp"
#include "src/desktop/app_menu.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/notify.hpp"
#include "src/desktop/preview_view/preview_view.hpp"
#include "src/desktop/quit_gate.hpp"
#include "src/desktop/window.hpp"
#include "src/desktop_api/signals.hpp"
#include "src/settings/config.hpp"
#include "src/shell/connection_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/terminal_commands.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/release.hpp"
#include "src/telemetry_follower/follower.hpp"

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

// The tools address as configured: the updater's manifest is found there (a local stack serves its own).
fw::Context context() { return app::context(config::tools_url(), config::kDefaultApiUrl, &quarn_embedded_assets()); }

std::string bridge_socket_name(std::uint64_t random) {
  return bridge::socket::BridgeSocketName::from_random(random).text();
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

// The telemetry exit sequence, in order: the open pipeline out of its slot and stopped (its last records leave
// while the gate is still open), the gate shut, the panic relay shut down. Blocks the main thread, 5 s at most.
void shut_down_telemetry() { telemetry::pipeline::exit_sequence(); }

// A panel window's terminals go with it; the main window's and other windows' stay. While an update is ready, a
// request to quit or to close the main window is held and handed to the interface; a second one soon after
// passes. At the loop's end telemetry shuts down.
void on_run_event(const fw::App& a, fw::RunEvent& e, const std::shared_ptr<Managed>& managed) {
  quit_gate::QuitGate& gate = managed->quit_gate;
  auto now = std::chrono::steady_clock::now();
  bool main_exists = e.kind == fw::RunEventKind::ExitRequested && a.has_window("main");
  switch (quit_gate::decide(e, gate.update_ready.load(), main_exists, gate.held_recently(now))) {
    case quit_gate::Action::hold:
      e.prevented = true;
      gate.note_held(now);
      quit_gate::ask_to_install(a);
      break;
    case quit_gate::Action::clean_up_terminals:
      (void)platform::rt::spawn(terminals::on_run_event(terminal_app(a, managed->app_state), e.label));
      break;
    case quit_gate::Action::exit:
      shut_down_telemetry();
      break;
    case quit_gate::Action::proceed:
      break;
  }
}

// The main window starts hidden and the interface shows it once its first screen is drawn; once its page has
// finished loading (also when the load failed) the core shows it too, so a page that never calls `show` still
// appears. No unminimising, no focusing; once per run.
//
// The same hook hands every page load to the preview views (`preview_view::on_page_load`).
void show_main_when_loaded(const fw::App& app, const std::shared_ptr<Managed>& managed) {
  auto shown = std::make_shared<bool>(false);
  app.on_page_load([shown, preview = managed->preview](const fw::App& a, const std::string& label, fw::PageLoad load) {
    preview_view::on_page_load(a, *preview, label, load);
    if (*shown || load != fw::PageLoad::Finished || label != "main") return;
    *shown = true;
    (void)a.show("main");
  });
}

// The service's signal stream, for the life of the process; its events go to window "main".
boost::asio::awaitable<void> follow_signals(std::shared_ptr<AppState> state, fw::App app) {
  signals::EmitToMain emit = [app](const fw::EventName& event, const platform::json::Value& payload) {
    return app.emit_to("main", event, payload);
  };
  co_await signals::follow(state->account, state->signals, std::move(emit));
}

// Runs once the loop is ready, in this order: the telemetry follower, the menu, deep links, the notification clicks,
// the connection supervisor, the signal stream.
platform::base::Result<void, std::string> setup(const fw::App& a, const Plugins& plugins,
                                                platform::rt::Receiver<DropNotice> drop_rx,
                                                const std::shared_ptr<Managed>& managed) {
  // The follower never ends; the state it reads lives as long as the program.
  (void)platform::rt::spawn(telemetry::follower::follow(managed->app_state->account));
  if (auto r = app_menu::install(a); !r) return r;
  deep_link::register_links(a, *plugins.deep_links, managed->deep_link);
  notify::install(*plugins.notifications, managed->pull_request);
  // The drop notices' only receiver; the supervisor's tasks run for the life of the process.
  (void)connection::supervisor::start(supervisor_app(a, managed->app_state), std::move(drop_rx));
  (void)platform::rt::spawn(follow_signals(managed->app_state, a));
  return {};
}

}  // namespace

int run(int argc, char** argv) {
  platform::base::keep_freed_memory();  // before any thread: one answer's freed memory serves the next
  fw::Context ctx = build_context();
  (void)telemetry::RELEASE.store(ctx.version);
  // The drop-notice channel comes before the state that keeps its sending end; the setup hook takes the receiver.
  auto [drop_tx, drop_rx] = platform::rt::channel<DropNotice>();
  auto drop_receiver = std::make_shared<platform::rt::Receiver<DropNotice>>(std::move(drop_rx));

  auto built = fw::App::build(std::move(ctx));
  if (!built) platform::base::fatal("error while building QuarnOS: " + built.error());
  fw::App app = *built;

  Plugins plugins = register_plugins(app);
  std::shared_ptr<Managed> managed = managed_states(std::move(drop_tx));
  managed->notifications = plugins.notifications;
  // The bridge channel service that every connection's forwarded bridge channels reach.
  managed->app_state->connection.bridge_service = bridge::serve::service({});

  app.on_invoke([managed](const fw::App& a, fw::Request& r) { return dispatch(a, r, managed); });
  show_main_when_loaded(app, managed);
  app.on_run_event([managed](const fw::App& a, fw::RunEvent& e) { on_run_event(a, e, managed); });
  app.on_setup([plugins, drop_receiver, managed](const fw::App& a) {
    return setup(a, plugins, std::move(*drop_receiver), managed);
  });

  int code = app.run(argc, argv);
  platform::rt::connection_loops().stop();
  platform::rt::runtime().stop();
  return code;
}

}  // namespace lib
