/*
 * Fetches the release list with the app state's HTTP client and returns the parsed JSON, or a text
 * saying which step failed: sending, status or parsing.
 */
#include "src/shell/releases.hpp"

#include "src/settings/config.hpp"

namespace releases {

boost::asio::awaitable<platform::base::Result<platform::json::Value, std::string>> desktop_releases(
    lib::AppState& state) {
  // Kept apart from the request, which is moved away, because the failure texts below need it.
  const std::string url = config::tools_url() + "/releases/desktop";
  platform::http::Request request;
  request.url = url;
  auto response = co_await state.account.http.send(std::move(request));
  if (!response) co_return platform::base::unexpected("Couldn't reach " + url + ": " + response.error().message);
  // A 204 passes this check, but its empty body then fails to parse.
  if (response->status < 200 || response->status > 299)
    co_return platform::base::unexpected(url + " returned HTTP " + platform::http::status_text(response->status));
  auto value = platform::json::parse_value(response->body);
  if (!value) co_return platform::base::unexpected(url + " didn't return release notes: " + value.error().message);
  co_return std::move(*value);
}

}  // namespace releases
