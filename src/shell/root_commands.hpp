#pragma once
// The root commands of the shell: settings for the interface, quitting and relaunching, the quit gate's flag,
// links, browser windows, the release list and the feedback mail.

#include <string>

#include "platform/url/url.hpp"
#include "src/shell/dispatch.hpp"
#include "src/telemetry/events.hpp"
#include "src/telemetry/javascript.hpp"

namespace lib {

Answer app_config(Call& call);
Answer quit_app(Call& call);
Answer relaunch_app(Call& call);
Answer set_update_ready(Call& call, bool ready);
Answer open_external(Call& call, std::string url);
boost::asio::awaitable<Answer> open_window(Call call, std::string url, std::string title);
boost::asio::awaitable<Answer> desktop_releases(Call call);
Answer open_feedback_mail(Call& call, std::string body);
// The interface's event and exception reports, checked and recorded by telemetry.
Answer telemetry_event(Call& call, telemetry::events::EventRequest request);
Answer telemetry_exception(Call& call, telemetry::javascript::ExceptionRequest request);
// Whether the one known feature flag is on for the signed-in administrator; false on every refusal or failure.
boost::asio::awaitable<Answer> telemetry_flag(Call call, std::string key);

// The link `open_external` accepts, normalised, or its refusal text.
base::Result<platform::url::Url, std::string> external_url(std::string_view url);

}  // namespace lib
