#pragma once
// The service's HTTP API: the one road of every signed-in call (credential, signing, organization header, one
// resend after a rejected session), the refresh under the account lock, the failure value of the road, and the
// route allow-list of the interface's own calls.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/http/headers.hpp"
#include "platform/json/json.hpp"
#include "src/account/auth/auth.hpp"

namespace account {
class AccountState;
}

namespace api {

inline constexpr std::string_view kSignedOutText = "You're signed out. Sign in again.";
inline constexpr std::string_view kOrganizationChangedText =
    "You switched organizations before this request finished. Check the current organization before trying again.";

// One failure of a call to the service. The interface receives it as JSON; callers whose own failure is a
// sentence take its display text.
class ApiFailure {
 public:
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };
  struct Offline {
    std::string message;
    bool operator==(const Offline&) const = default;
  };
  struct Refused {
    std::string message;
    bool operator==(const Refused&) const = default;
  };
  struct OrganizationChanged {
    bool operator==(const OrganizationChanged&) const = default;
  };
  using Kind = std::variant<SignedOut, Offline, Refused, OrganizationChanged>;

  ApiFailure(Kind kind) : kind_(std::move(kind)) {}
  ApiFailure(SignedOut k) : kind_(k) {}
  ApiFailure(Offline k) : kind_(std::move(k)) {}
  ApiFailure(Refused k) : kind_(std::move(k)) {}
  ApiFailure(OrganizationChanged k) : kind_(k) {}

  static ApiFailure signed_out() { return SignedOut{}; }
  static ApiFailure offline(std::string message) { return Offline{std::move(message)}; }
  static ApiFailure refused(std::string message) { return Refused{std::move(message)}; }
  static ApiFailure organization_changed() { return OrganizationChanged{}; }

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind() noexcept { return kind_; }
  template <class K>
  bool is() const noexcept {
    return std::holds_alternative<K>(kind_);
  }

  // "signed_out", "offline", "refused" or "organization_changed".
  std::string_view kind_name() const noexcept;

  // The display form: the fixed sentence, or the carried message.
  std::string text() const;

  // {"kind": ...} with "message" after it for offline and refused (also when the message is empty).
  platform::json::Record to_json() const;

  bool operator==(const ApiFailure&) const = default;

 private:
  Kind kind_;
};

// The conversion to plain text: the display form, moving the message out.
std::string to_string(ApiFailure failure);

// ---- the client ----------------------------------------------------------------------------------------------------

inline constexpr std::string_view kPathRefused = "API paths start with /";
inline constexpr std::string_view kMethodRefused = "invalid HTTP method";
inline constexpr std::string_view kTokenRefused = "The sign-in token is invalid. Sign in again.";
inline constexpr std::string_view kOrganizationHeader = "x-quarn-organization";
// Within this many milliseconds of its expiry an access token is refreshed before it is used.
inline constexpr std::uint64_t kRefreshMarginMs = 120000;

// A request body: a JSON value, or raw bytes (sent as application/octet-stream).
struct ApiBody {
  std::variant<platform::json::Value, std::string> value;
  static ApiBody json(platform::json::Value v) { return ApiBody{std::move(v)}; }
  static ApiBody bytes(std::string b) { return ApiBody{std::move(b)}; }
};

struct ApiResponse {
  std::optional<std::string> organization;  // the snapshot the request was sent for
  std::optional<std::chrono::nanoseconds> retry_after;
  platform::json::Value body;
  std::uint16_t status = 0;

  // {"status", "body", "organization"}: what the interface receives (never the retry delay).
  platform::json::Record to_json() const;
};

// A credential with the account's counters at the moment it was read: the generation (restarts after a
// sign-out) and the serial (never restarts; what the 401 path compares).
struct Usable {
  auth::credential::Credential credential;
  std::uint64_t generation = 0;
  std::uint64_t serial = 0;
};

struct CredentialHeaders {
  std::string authorization;
  std::optional<std::string> proof;  // the "dpop" header of a key-bound session
};

// Every signed-in call: any status is an answer; a failure is one of the four kinds.
boost::asio::awaitable<platform::base::Result<ApiResponse, ApiFailure>> call_with(account::AccountState& app,
                                                                                  std::string method, std::string path,
                                                                                  std::optional<ApiBody> body);
// The current credential, refreshed first when its access token is about to expire.
boost::asio::awaitable<platform::base::Result<Usable, ApiFailure>> usable_credential(account::AccountState& app);
// True when the credential's access token expires within kRefreshMarginMs of `now_ms`.
bool needs_refresh(const auth::credential::Credential& credential, std::uint64_t now_ms);
// Refreshes (or migrates) `credential` and applies the outcome; called with the account lock held (`account` is
// the locked state). A rejection signs out and forgets the stored credentials.
boost::asio::awaitable<platform::base::Result<Usable, ApiFailure>> refresh_locked(
    account::AccountState& app, auth::Auth& account, auth::credential::Credential credential);
// One request with the given credential and organization snapshot.
boost::asio::awaitable<platform::base::Result<ApiResponse, ApiFailure>> send(
    account::AccountState& app, const auth::credential::Credential& credential,
    const std::optional<std::string>& organization, std::string_view method, std::string_view path,
    const std::optional<ApiBody>& body);
// "authorization" (DPoP or Bearer) and, for a key-bound session, the proof for `method` and `url`. Reads the
// session key with session_key::current, so it blocks on the secret store before the key's first use; `send`
// reads it without blocking.
platform::base::Result<CredentialHeaders, ApiFailure> credential_headers(const auth::credential::Credential& credential,
                                                                         std::string_view method, std::string_view url);
// "/error/code" is "sso_required".
bool requires_sso(const ApiResponse& response);
// "/error/message", else "QuarnOS returned HTTP {status}".
std::string api_error(const ApiResponse& response);
// The string at "/error/code" of the answer's body, when there is one.
std::optional<std::string> error_code(const ApiResponse& response);
// The header rules of platform/http: Retry-After, and which texts may be sent or read as a header value.
using platform::http::retry_after_delay;
using platform::http::valid_header_value;
// Whether `text` is visible ASCII, spaces and TABs only: what a header value read as text may hold.
inline bool printable(std::string_view text) { return platform::http::printable_header_value(text); }

// ---- the route allow-list of the interface's calls ----------------------------------------------------------------

struct Route {
  std::string_view method;
  std::string_view pattern;  // segments literal or "*", then optionally "?" and the allowed query keys, "&"-separated
};

std::span<const Route> api_routes();     // the `api` command's table
std::span<const Route> upload_routes();  // the `api_upload` command's table

struct SplitPath {
  std::string_view path;
  std::optional<std::string_view> query;  // present (maybe empty) after a "?"
};
SplitPath split_query(std::string_view path);
bool allowed(std::span<const Route> table, std::string_view method, std::string_view path);
bool api_allowed(std::string_view method, std::string_view path);
// `query` against a row's keys ("a&b").
bool query_allowed(std::string_view query, std::string_view keys);
bool query_value_allowed(std::string_view key, std::string_view value);

}  // namespace api
