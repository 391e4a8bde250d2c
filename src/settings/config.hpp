#pragma once
// The program's settings: environment variables with built-in defaults (there is no settings file). The
// environment is read at every call, so a changed variable takes effect at the next read.

#include <string>
#include <string_view>

namespace config {

// The deployment's values for the four settings.
inline constexpr std::string_view kDefaultApiUrl = "https://api.quarnos.dev";
inline constexpr std::string_view kDefaultToolsUrl = "https://tools.quarnos.dev";
inline constexpr std::string_view kDefaultDashboardUrl = "https://app.quarnos.dev";
inline constexpr std::string_view kDefaultWorkosClientId = "client_01QUARNOSDESKTOP";

// The variable `name` when it is set to non-empty valid UTF-8 (taken unchanged, not trimmed), else
// `default_value`; in both cases without any trailing "/".
std::string setting(std::string_view name, std::string_view default_value);

std::string api_url();           // QUARN_API_URL
std::string tools_url();         // QUARN_TOOLS_URL
std::string dashboard_url();     // QUARN_DASHBOARD_URL
std::string workos_client_id();  // QUARN_WORKOS_CLIENT_ID

}  // namespace config
