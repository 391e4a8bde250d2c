#pragma once
// Desktop sessions: the answer that issues one, its refresh (proved by the session key or by the device key), its
// creation during the legacy migration, and the error message of a refused answer.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"
#include "src/account/auth/credential.hpp"
#include "src/account/auth/refresh_error.hpp"
#include "src/account/device_key.hpp"
#include "src/account/session_key.hpp"

namespace auth::desktop_session {

using credential::Credential;
using refresh_error::RefreshError;

inline constexpr std::string_view kRefreshPath = "/public/desktop-sessions/refresh";
inline constexpr std::string_view kCreatePath = "/v1/desktop-sessions";
inline constexpr std::string_view kRefreshStatement = "quarn-desktop-session-refresh-v1";
inline constexpr std::string_view kCreateStatement = "quarn-desktop-session-create-v1";

// The string at "/error/message" of a JSON body; none when any step is missing or of another type.
std::optional<std::string> error_text_of(std::string_view body);

// A DPoP proof for POST to `url` without an access-token hash; a failure is Unreadable with its text.
platform::base::Result<std::string, RefreshError> proof_for(const session_key::SessionKey& key, std::string_view url);

// The session an answer issues: 2xx with {"session_id", "access_token", "access_expires_at", "refresh_token"} (or
// those four as an array); any other status is a refusal read from "/error/message".
platform::base::Result<Credential, RefreshError> issued(const platform::http::Response& answer, bool bound_to_key);

// The lines of the refresh statement of an unbound session, joined by LF (no final LF).
std::string refresh_statement(std::string_view session_id, std::string_view refresh_token, std::uint64_t signed_at);
// The lines of the creation statement, joined by LF (no final LF).
std::string create_statement(std::string_view sid, std::uint64_t signed_at);

// What proves a refresh: the session key of a bound session, the device key of an unbound one.
using RefreshProof = std::variant<session_key::SharedSessionKey, device_key::DeviceKey>;

// Refreshes the session at the service; a session refreshed with a DPoP proof stays bound, one refreshed with a
// signature stays unbound.
boost::asio::awaitable<platform::base::Result<Credential, RefreshError>> refresh(const platform::http::Client& client,
                                                                                 std::string session_id,
                                                                                 std::string refresh_token,
                                                                                 RefreshProof proof);

// Creates a session bound to `key` from the identity provider's access token (the legacy migration).
boost::asio::awaitable<platform::base::Result<Credential, RefreshError>> create(const platform::http::Client& client,
                                                                                std::string access_token,
                                                                                std::string sid,
                                                                                session_key::SharedSessionKey key,
                                                                                device_key::DeviceKey device);

}  // namespace auth::desktop_session
