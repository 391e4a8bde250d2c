#pragma once
// The identity provider of older sign-ins: its refresh-token grant (the first step of the legacy migration) and
// the unverified claims of its access tokens.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "src/account/auth/refresh_error.hpp"

namespace auth::workos {

// The identity provider's API address, a setting so that tests can stand in for it.
inline constexpr std::string_view kUrlSetting = "QUARN_WORKOS_URL";
inline constexpr std::string_view kDefaultUrl = "https://auth.quarnos.dev";
inline constexpr std::string_view kAuthenticatePath = "/user_management/authenticate";
inline constexpr std::string_view kRejectedPrefix = "Sign-in was rejected: ";

std::string url();

struct WorkosTokens {
  std::string access_token;
  std::string refresh_token;
  std::optional<platform::json::Value> user;  // absent or null: none
};

// The refresh-token grant; the provider replaces the refresh token with every grant.
boost::asio::awaitable<platform::base::Result<WorkosTokens, refresh_error::RefreshError>> authenticate(
    const platform::http::Client& client, std::string refresh_token);

// The claims of a JWT, unverified: only "exp" and "sid" are read from them.
std::optional<platform::json::Value> jwt_claims(std::string_view token);

}  // namespace auth::workos
