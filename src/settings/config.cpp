/*
 * Answers each setting from the environment or its default, with setting doing the work for the
 * four accessors.
 */
#include "src/settings/config.hpp"

#include <cstdlib>

#include "platform/base/text.hpp"

namespace config {

std::string setting(std::string_view name, std::string_view default_value) {
  const std::string variable(name);
  const char* raw = std::getenv(variable.c_str());
  std::string_view value = default_value;
  // The choice falls before the slashes are cut, so a variable of "/" gives an empty string, not
  // the default.
  if (raw != nullptr && *raw != '\0' && platform::base::is_valid_utf8(raw)) value = raw;
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

std::string api_url() { return setting("QUARN_API_URL", kDefaultApiUrl); }
std::string tools_url() { return setting("QUARN_TOOLS_URL", kDefaultToolsUrl); }
std::string dashboard_url() { return setting("QUARN_DASHBOARD_URL", kDefaultDashboardUrl); }
std::string workos_client_id() { return setting("QUARN_WORKOS_CLIENT_ID", kDefaultWorkosClientId); }

}  // namespace config
