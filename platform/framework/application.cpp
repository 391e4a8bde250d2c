// The application object: the main thread, exit and restart, the single instance and the event loop.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/base/diagnostics.hpp"
#include "platform/base/fatal.hpp"
#include "platform/framework/impl.hpp"

namespace platform::framework {

namespace {

// The one application of the process: the schemes and signal callbacks find it here.
std::weak_ptr<App::Impl> g_impl;
// Set by build(). Until then it holds the default id, which equals no running thread's id, so
// is_main_thread() is false everywhere.
std::thread::id g_main_thread;

}  // namespace

// Gives null before build() and once the last owner has let go, so callers check the result. The
// global is weak and doesn't keep the application alive.
std::shared_ptr<App::Impl> current() { return g_impl.lock(); }

// ------------------------------------------------------------------------------------------------ main thread

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Queues fn for the main loop rather than calling it in place, even when the caller is already on
// the main thread. GLib passes a callback just one pointer, so the function moves to the heap.
void on_main(std::function<void()> fn) {
  auto* p = new std::function<void()>(std::move(fn));
  GSource* src = g_idle_source_new();
  // An idle source starts at a lower priority and would wait behind ordinary events. At the
  // default priority a steady stream of them can't hold fn back.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        // Runs once. Removing the source triggers the destroy callback below, which deletes the
        // function; that also happens if the source is destroyed before it ran.
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  // The context takes its own reference here, so dropping ours on the next line leaves the source
  // alive until it is done.
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

void App::Impl::require_main(const char* what) const {
  if (!is_main_thread()) base::fatal(std::string(what) + " called off the main thread");
}

namespace {

// The driver asks for a view and gets the one in the existing window "main"; null means that the
// application or that window is gone.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  auto impl = current();
  Window* w = impl ? impl->find(std::string_view("main")) : nullptr;
  return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto impl = current();
  if (!impl) return;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that don't parse keep their zero: "2.5" gives 2, 5, 0, and "2.5.1-beta" gives 2, 5, 1.
  std::sscanf(impl->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect(session, "create-web-view", &on_automation_create_view);
}

}  // namespace

// ------------------------------------------------------------------------------------------------ exit

void App::Impl::exit_requested(std::optional<int> code) {
  require_main("an exit request");
  // Once an exit is accepted, later requests are dropped: the callback isn't asked again and the
  // first code stands. A prevented request leaves the flag unset, so the next one asks again.
  if (exiting) return;
  // The callback gets the event by reference and refuses the exit by setting prevented. The code
  // stays optional here, so a request without one can be told from an explicit 0.
  RunEvent e{RunEventKind::ExitRequested, {}, code};
  if (run_event) run_event(handle(), e);
  if (e.prevented) return;
  exiting = true;
  exit_code = code.value_or(0);
  // Makes g_application_run() return in run(), which then reads exit_code.
  g_application_quit(G_APPLICATION(gapp));
}

// Can be called from any thread and returns before the exit is decided. The weak pointer means a
// queued request doesn't prolong the application's life.
void App::request_exit(std::optional<int> code) const {
  std::weak_ptr<Impl> weak = impl_;
  on_main([weak, code] {
    if (auto impl = weak.lock()) impl->exit_requested(code);
  });
}

// A restart is an exit with a reserved code, so the run-event callback can prevent it too; run()
// recognises the code after the loop.
void App::request_restart() const { request_exit(kRestartCode); }

// ------------------------------------------------------------------------------------------------ application

void App::on_invoke(InvokeHandler h) const { impl_->invoke = std::move(h); }
void App::on_setup(std::function<base::Result<void, std::string>(const App&)> h) const { impl_->setup = std::move(h); }
void App::on_page_load(std::function<void(const App&, const std::string&, PageLoad)> h) const {
  impl_->page_load = std::move(h);
}
// The callback sees ExitRequested, where prevented counts, and later Exit, where it is no longer
// read.
void App::on_run_event(std::function<void(const App&, RunEvent&)> cb) const { impl_->run_event = std::move(cb); }
void App::on_menu_event(std::function<void(const App&, const std::string&)> h) const {
  impl_->menu_event = std::move(h);
}
void App::on_second_instance(
    std::function<void(const App&, const std::vector<std::string>&, const std::string&)> cb) const {
  impl_->second_instance = std::move(cb);
}

const Context& App::context() const { return impl_->context; }
std::vector<std::string> App::launch_arguments() const { return impl_->launch_args; }

std::filesystem::path App::config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / impl_->context.identifier;
}
std::filesystem::path App::data_dir() const {
  return std::filesystem::path(g_get_user_data_dir()) / impl_->context.identifier;
}

void install_framework_commands(App::Impl& impl);  // commands.cpp

// The checks come before any state changes, so a refused build leaves nothing behind. The calling
// thread becomes the main thread, and run() must be called on it.
base::Result<App, std::string> App::build(Context context) {
  if (!g_application_id_is_valid(context.identifier.c_str()))
    return base::unexpected("the application identifier " + context.identifier + " isn't a valid bus name");
  if (!context.assets) return base::unexpected(std::string("the application context has no embedded assets"));
  if (current()) return base::unexpected(std::string("the application is already built"));
  auto impl = std::make_shared<Impl>();
  impl->context = std::move(context);
  impl->self = impl;
  g_impl = impl;
  g_main_thread = std::this_thread::get_id();
  install_framework_commands(*impl);
  return App(impl);
}

// Runs once, in the first instance. The order matters: the web context and its schemes must be
// ready before the windows load pages, and setup comes last so that it finds the configured
// windows.
void App::Impl::start(GApplicationCommandLine* cmdline) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  for (int i = 0; i < argc; ++i) launch_args.emplace_back(argv[i]);
  // The program's file as launched: a restart after an update starts the file now at this path, the new one
  // (/proc/self/exe would still be the old file).
  std::error_code ec;
  // With the error code overload a failure doesn't throw but leaves the path empty, and run() then
  // falls back to /proc/self/exe.
  launch_executable = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  g_strfreev(argv);
  g_application_hold(G_APPLICATION(gapp));  // the framework decides when to exit

  std::string data = (std::filesystem::path(g_get_user_data_dir()) / context.identifier).string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / context.identifier).string();
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                 "base-cache-directory", cache.c_str(), nullptr);
  web = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  webkit_web_context_register_uri_scheme(web, "app", serve_asset, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web, "ipc", serve_ipc, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web);
  for (const char* scheme : {"app", "ipc"}) {
    // Secure keeps WebKit from treating these schemes as insecure content; CORS-enabled lets a
    // page of one scheme send requests to the other, which is a different origin.
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
  }
  // Launched by WebKitWebDriver (it sets the inspector address for the session it drives): allow automation and
  // hand the driver window "main".
  if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    automation = true;
    webkit_web_context_set_automation_allowed(web, TRUE);
    connect(web, "automation-started", &on_automation_started);
  }
  // From here on SIGTERM goes through exit_requested(), and run() knows that this process is the
  // running instance.
  started = true;
  App app = handle();
  for (const WindowConfig& w : context.windows) {
    auto made = app.create_window(w);
    if (!made) base::fatal("Failed to setup app: " + made.error());
  }
  if (setup) {
    auto done = setup(app);
    if (!done) base::fatal("Failed to setup app: " + done.error());
  }
}

int App::run(int argc, char** argv) const {
  Impl& impl = *impl_;
  impl.require_main("App::run");
  // With this flag GApplication delivers the arguments of first and later launches alike to the
  // running instance, as the "command-line" signal.
  impl.gapp = gtk_application_new(impl.context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  connect(
      impl.gapp, "command-line", +[](GApplication*, GApplicationCommandLine* cl, gpointer) -> int {
        auto impl = current();
        if (!impl) return 1;
        if (!g_application_command_line_get_is_remote(cl)) {
          if (!impl->started) impl->start(cl);
          return 0;
        }
        // A second launch: its arguments arrive over the session bus; it then exits with 0.
        int n = 0;
        gchar** av = g_application_command_line_get_arguments(cl, &n);
        std::vector<std::string> args(av, av + n);
        g_strfreev(av);
        std::string cwd = text_of(g_application_command_line_get_cwd(cl));
        if (impl->second_instance) impl->second_instance(impl->handle(), args, cwd);
        return 0;
      });
  // SIGTERM (a session ending, `kill`) is an exit request without a code, like the Quit item: it passes the
  // run-event callback and ends the loop in order, so the Exit steps run.
  guint sigterm = g_unix_signal_add(
      SIGTERM,
      +[](gpointer) -> gboolean {
        // GLib calls this from the main loop, not inside the signal handler, so ordinary code is
        // allowed here.
        auto impl = current();
        // Gives 143 (128 + 15), the shell's convention for a process ended by SIGTERM.
        if (!impl || !impl->started) std::_Exit(128 + SIGTERM);  // nothing of ours is running yet
        impl->exit_requested(std::nullopt);
        // The source stays, because the callback may prevent this exit and a later SIGTERM must
        // still arrive.
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  int rc = g_application_run(G_APPLICATION(impl.gapp), argc, argv);
  g_source_remove(sigterm);
  if (!impl.started) return rc;  // handed to the running instance, or refused by GApplication
  // On a restart the callback sees kRestartCode here, as the code is turned into 0 only further
  // down.
  RunEvent exit_event{RunEventKind::Exit, {}, impl.exit_code};
  if (impl.run_event) impl.run_event(*this, exit_event);
  int code = impl.exit_code;
  if (code == kRestartCode) {
    g_object_unref(impl.gapp);  // gives up the bus name before the new process asks for it
    impl.gapp = nullptr;
    std::vector<char*> args;
    std::string self = impl.launch_executable.empty() ? "/proc/self/exe" : impl.launch_executable;
    args.push_back(self.data());
    // Starts at 1 because self takes the place of the old program name: "prog --x" becomes self,
    // "--x", null. The pointers borrow from strings that outlive the spawn call.
    for (std::size_t i = 1; i < impl.launch_args.size(); ++i) args.push_back(impl.launch_args[i].data());
    args.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err)) {
      base::diagnostics::warn("couldn't start QuarnOS again", take_error(err, ""));
    }
    // The restart code stays internal: the caller gets 0, even if the new process couldn't be
    // started.
    code = 0;
  }
  return code;
}

}  // namespace platform::framework
