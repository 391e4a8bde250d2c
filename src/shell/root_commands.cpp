/*
 * Handlers for the shell's general commands: each calls the app, the configuration, the link
 * opener or telemetry, and answers with a value, null or an error. Links are parsed before
 * anything is opened, and what gets opened is the parsed form. Creating a window, fetching
 * releases and asking for a flag are awaited; the rest finish within the call.
 */
#include "src/shell/root_commands.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "platform/base/time.hpp"
#include "platform/framework/main_thread.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/runtime.hpp"
#include "src/settings/config.hpp"
#include "src/shell/feedback_mail.hpp"
#include "src/shell/releases.hpp"
#include "src/telemetry/flag.hpp"
#include "src/telemetry/javascript.hpp"
#include "src/telemetry/telemetry.hpp"

namespace lib {

Answer app_config(Call&) {
  json::Record r;
  r["api_url"] = config::api_url();
  r["dashboard_url"] = config::dashboard_url();
  return json::Value(r);
}

Answer quit_app(Call& call) {
  call.app.request_exit(0);
  return json::Value();
}

Answer relaunch_app(Call& call) {
  call.app.request_restart();
  return json::Value();
}

Answer set_update_ready(Call& call, bool ready) {
  // The run-event handler reads this flag when it decides whether to hold a request to quit, so it
  // takes effect from the next such request.
  call.managed->quit_gate.update_ready.store(ready, std::memory_order_seq_cst);
  return json::Value();
}

base::Result<platform::url::Url, std::string> external_url(std::string_view text) {
  auto url = platform::url::parse(text);
  if (!url) return base::unexpected(std::string("That isn't a valid link."));
  // A link may have no host at all; the empty string then fails both tests below.
  std::string host = url->host.value_or("");
  bool https = url->scheme == "https" && !host.empty();
  bool loopback = url->scheme == "http" && (host == "127.0.0.1" || host == "localhost") && url->port &&
                  url->username.empty() && url->password.empty();
  if (!https && !loopback) return base::unexpected(std::string("Only https links can be opened."));
  return std::move(*url);
}

Answer open_external(Call&, std::string text) {
  auto url = external_url(text);
  if (!url) return base::unexpected(json::Value(url.error()));
  auto opened = fw::Opener::open(url->href());
  if (!opened) return base::unexpected(json::Value(opened.error()));
  return json::Value();
}

boost::asio::awaitable<Answer> open_window(Call call, std::string text, std::string title) {
  auto url = platform::url::parse(text);
  if (!url) co_return base::unexpected(json::Value("Invalid URL"));
  // Stricter than `external_url`: loopback http pages are refused here too.
  if (url->scheme != "https") co_return base::unexpected(json::Value("Only https pages can be opened."));
  fw::WindowConfig window;
  // The time in milliseconds tells windows apart, and the "web-" prefix keeps them from being
  // taken for "main", which the shell treats specially.
  window.label = "web-" + std::to_string(platform::base::now_ms());
  window.url = url->href();
  window.title = std::move(title);
  window.width = 1280;
  window.height = 860;
  fw::App app = call.app;
  // The window is created on the main thread while this coroutine waits. The lambda holds its own
  // copies of the app and the configuration.
  auto made = co_await fw::on_main_await([app, window] { return app.create_window(window); });
  if (!made) co_return base::unexpected(json::Value(made.error()));
  co_return json::Value();
}

boost::asio::awaitable<Answer> desktop_releases(Call call) {
  auto releases = co_await releases::desktop_releases(call.state());
  if (!releases) co_return base::unexpected(json::Value(releases.error()));
  co_return std::move(*releases);
}

Answer open_feedback_mail(Call&, std::string body) {
  // Goes straight to the opener, since `external_url` would refuse a mailto link.
  auto opened = fw::Opener::open(feedback_mail::feedback_mail_url(body));
  if (!opened) return base::unexpected(json::Value(opened.error()));
  return json::Value();
}

namespace {

// Null, or the telemetry handler's text.
Answer recorded(const base::Result<void, std::string>& r) {
  if (!r) return base::unexpected(json::Value(r.error()));
  return json::Value();
}

}  // namespace

Answer telemetry_event(Call&, telemetry::events::EventRequest request) {
  return recorded(telemetry::telemetry_event(request));
}

Answer telemetry_exception(Call&, telemetry::javascript::ExceptionRequest request) {
  return recorded(telemetry::javascript::telemetry_exception(request));
}

boost::asio::awaitable<Answer> telemetry_flag(Call, std::string key) {
  // The flag request blocks its thread: off the runtime's threads.
  auto ask = [key = std::move(key)] { return telemetry::telemetry_flag(key); };
  // The key was moved into the closure, so the blocking thread doesn't depend on this coroutine's
  // parameter.
  const bool on = co_await platform::rt::spawn_blocking(std::move(ask));
  co_return json::Value(on);
}

}  // namespace lib
