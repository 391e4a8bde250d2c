#include "src/shell/root_commands.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "platform/base/time.hpp"
#include "platform/framework/main_thread.hpp"
#include "platform/framework/plugins.hpp"
#include "src/shell/common/config.hpp"
#include "src/shell/feedback_mail.hpp"
#include "src/shell/releases.hpp"
#include "src/telemetry/telemetry.hpp"
#include "src/telemetry/javascript.hpp"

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

Answer set_update_ready(Call& call) {
  auto ready = required<bool>(call, "isReady");
  if (!ready) return base::unexpected(json::Value(ready.error()));
  call.managed->quit_gate.update_ready.store(*ready, std::memory_order_seq_cst);
  return json::Value();
}

base::Result<platform::url::Url, std::string> external_url(std::string_view text) {
  auto url = platform::url::parse(text);
  if (!url) return base::unexpected(std::string("That isn't a valid link."));
  std::string host = url->host.value_or("");
  bool https = url->scheme == "https" && !host.empty();
  bool loopback = url->scheme == "http" && (host == "127.0.0.1" || host == "localhost") && url->port &&
                  url->username.empty() && url->password.empty();
  if (!https && !loopback) return base::unexpected(std::string("Only https links can be opened."));
  return std::move(*url);
}

Answer open_external(Call& call) {
  auto text = required<std::string>(call, "url");
  if (!text) return base::unexpected(json::Value(text.error()));
  auto url = external_url(*text);
  if (!url) return base::unexpected(json::Value(url.error()));
  auto opened = fw::Opener::open(url->href());
  if (!opened) return base::unexpected(json::Value(opened.error()));
  return json::Value();
}

boost::asio::awaitable<Answer> open_window(Call call) {
  auto text = required<std::string>(call, "url");
  if (!text) co_return base::unexpected(json::Value(text.error()));
  auto title = required<std::string>(call, "title");
  if (!title) co_return base::unexpected(json::Value(title.error()));
  auto url = platform::url::parse(*text);
  if (!url) co_return base::unexpected(json::Value("Invalid URL"));
  if (url->scheme != "https") co_return base::unexpected(json::Value("Only https pages can be opened."));
  fw::WindowConfig window;
  window.label = "web-" + std::to_string(platform::base::now_ms());
  window.url = url->href();
  window.title = *title;
  window.width = 1280;
  window.height = 860;
  fw::App app = call.app;
  auto made = co_await fw::on_main_await([app, window] { return app.create_window(window); });
  if (!made) co_return base::unexpected(json::Value(made.error()));
  co_return json::Value();
}

boost::asio::awaitable<Answer> desktop_releases(Call call) {
  auto releases = co_await releases::desktop_releases(call.state());
  if (!releases) co_return base::unexpected(json::Value(releases.error()));
  co_return std::move(*releases);
}

Answer open_feedback_mail(Call& call) {
  auto body = required<std::string>(call, "body");
  if (!body) return base::unexpected(json::Value(body.error()));
  auto opened = fw::Opener::open(feedback_mail::feedback_mail_url(*body));
  if (!opened) return base::unexpected(json::Value(opened.error()));
  return json::Value();
}

namespace {

// A report read from the key "request" and handed to its telemetry handler: null, or the handler's text.
template <class Request, class Handler>
Answer report(Call& call, Handler handler) {
  auto request = required<Request>(call, "request");
  if (!request) return base::unexpected(json::Value(request.error()));
  auto recorded = handler(*request);
  if (!recorded) return base::unexpected(json::Value(recorded.error()));
  return json::Value();
}

}  // namespace

Answer telemetry_event(Call& call) { return report<telemetry::events::EventRequest>(call, telemetry::telemetry_event); }

Answer telemetry_exception(Call& call) {
  return report<telemetry::javascript::ExceptionRequest>(call, telemetry::javascript::telemetry_exception);
}

}  // namespace lib
