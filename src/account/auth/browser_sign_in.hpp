#pragma once
// The browser sign-in's own pieces: PKCE, the start request, the loopback listener that takes the browser's
// redirect (one task per connection), the pages it answers with, and the code exchange proved by a new session key
// and the device key.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/channel.hpp"
#include "src/account/auth/credential.hpp"
#include "src/account/auth/refresh_error.hpp"
#include "src/account/session_key.hpp"

namespace auth::browser_sign_in {

using Socket = std::shared_ptr<boost::asio::ip::tcp::socket>;

struct DeviceFacts {
  std::string device_name;
  std::string app_version;
  std::optional<std::string> device_os;
};

struct StartedSignIn {
  std::string id;
  std::string user_code;
  std::string verification_url;
};

struct Pkce {
  std::string verifier;   // 64 characters of base64url
  std::string challenge;  // S256 of the verifier, 43 characters of base64url
};

// One started sign-in; its listener closes when the last holder lets go.
struct PendingSignIn {
  std::unique_ptr<boost::asio::ip::tcp::acceptor> listener;
  StartedSignIn started;
  std::string verifier;
};
using SharedPending = std::shared_ptr<PendingSignIn>;

// What one browser connection yields; the connection stays open for the page.
struct BrowserResult {
  Socket connection;
  std::optional<std::string> code;  // nothing: the browser reported an error
};

struct SignedInUser {
  std::string email;
  std::optional<std::string> name;
};

struct Exchanged {
  SignedInUser user;
  credential::Credential credential;  // a desktop session bound to the new key
};

struct ExchangeResult {
  session_key::FreshSessionKey key;
  Exchanged answer;
};

inline constexpr std::string_view kStatementHead = "quarn-desktop-sign-in-v1";
inline constexpr std::string_view kStartPath = "/public/desktop-sign-ins";

// ---- the pieces, exposed for their tests ----
Pkce pkce_from(std::string_view verifier);
Pkce make_pkce();
// The start body, compact with sorted keys.
std::string start_body(std::string_view client_name, const DeviceFacts& facts, std::string_view challenge,
                       std::uint16_t port, const std::optional<std::string>& organization);
// PRETTY_NAME of an os-release text, unquoted at both ends and cut to 80 characters.
std::optional<std::string> os_name_of(std::string_view os_release);
// The device OS of this computer ("/etc/os-release").
std::optional<std::string> device_os();
// Nothing when `organization` is a single sign-on organization; else the failure text.
std::optional<std::string> organization_failure(std::string_view organization);
// The three lines the device key signs.
std::string statement(std::string_view id, std::uint64_t signed_at);
// The exchange address: the id goes in as one path segment, percent-encoded.
std::string exchange_url(std::string_view api_url, std::string_view id);

// ---- the start ----
std::string error_message(const platform::http::Response& answer);
// Binds the listener, makes the PKCE pair and registers the sign-in with the service.
boost::asio::awaitable<platform::base::Result<SharedPending, std::string>> start(
    const platform::http::Client& client, std::string client_name, DeviceFacts facts,
    std::optional<std::string> organization);

// ---- the loopback side ----
// How long a loopback connection may take to send its request before it is closed.
inline constexpr std::chrono::milliseconds kCallbackReadLimit{10000};
// Reads one browser request; nothing after it refused or dropped the connection. `read_limit` is the time-out
// of the one read.
boost::asio::awaitable<std::optional<BrowserResult>> read_callback(
    Socket connection, std::string expected_id, std::chrono::milliseconds read_limit = kCallbackReadLimit);
boost::asio::awaitable<void> refuse(Socket connection, std::string_view status);
boost::asio::awaitable<void> reply(Socket connection, std::string html);
std::string page(std::string_view title, std::string_view message);
std::string escape_html(std::string_view text);
// At most this many connections wait to be read; one more closes the oldest. The browser sends its request as
// soon as it connects, so its connection is read long before this many later ones arrive, while connections that
// another local program holds open idle are the ones closed. (Refusing the newest instead would let that program
// keep the browser out by holding this many open.)
inline constexpr std::size_t kWaitingConnections = 64;
// The accept loop: the first result of any connection, or the accept failure's text. Failures that pass (no
// descriptor free, a connection aborted before it was accepted) are retried after a short pause; running out of
// descriptors also closes the oldest waiting connection.
// `read_limit` is each connection's (tests lengthen it).
boost::asio::awaitable<platform::base::Result<BrowserResult, std::string>> wait_for_browser(
    SharedPending pending, std::chrono::milliseconds read_limit = kCallbackReadLimit);

// ---- the exchange ----
// Failures are the display texts of RefreshError, or the device key's own failure text.
boost::asio::awaitable<platform::base::Result<ExchangeResult, std::string>> exchange(
    const platform::http::Client& client, SharedPending pending, std::string code);
// Reads a 2xx exchange answer.
platform::base::Result<Exchanged, refresh_error::RefreshError> exchanged(const platform::http::Response& answer);

}  // namespace auth::browser_sign_in
