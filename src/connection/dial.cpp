/*
 * Does the service's part of a dial: registers the device key, asks for a workstation's access
 * data and turns what goes wrong into a DialError. A call without a usable answer goes through
 * `from`, a refused status through `response`, and a body that lacks what is needed through
 * `refused`. The `retryable` and `kind` set here steer what callers do next and what they report.
 * Registration depends on a flag shared across the run, whose lock is held until the service has
 * answered.
 */
#include "src/connection/dial.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/rt/runtime.hpp"
#include "src/account/account_state.hpp"

namespace connection::dial {

namespace base = platform::base;
namespace json = platform::json;
using telemetry::events::Code;

namespace {

// The size is written out, so a new code needs the count raised too. A count that is too low
// doesn't compile; one that is too high leaves empty entries, and `is_known_code` would then
// accept an empty string.
constexpr std::array<std::string_view, 32> kKnownCodes = {
    "bad_request",
    "unauthenticated",
    "forbidden",
    "connection_method_off",
    "ssh_needs_desktop_session",
    "browser_sign_in_required",
    "insufficient_scope",
    "not_a_member",
    "not_found",
    "invalid_state",
    "operation_in_progress",
    "workstation_outdated",
    "node_offline",
    "token_invalid",
    "sso_required",
    "not_configured",
    "rate_limited",
    "limit_reached",
    "upstream_unavailable",
    "billing_card_needed",
    "billing_suspended",
    "billing_blocked",
    "billing_probation_limit",
    "billing_contact_us",
    "billing_seat_needed",
    "billing_payment_failed",
    "organization_deactivated",
    "document_required",
    "conflict",
    "internal",
    "unavailable",
    "billing_canceled",
};

// For an answer whose status was accepted but whose body can't be used: final, and without the
// status.
DialError refused(std::string_view message) {
  return DialError{std::string(message), std::nullopt, std::nullopt,
                   std::nullopt,         false,        ConnectionFailure::access_refused};
}

}  // namespace

bool is_known_code(std::string_view code) noexcept {
  return std::find(kKnownCodes.begin(), kKnownCodes.end(), code) != kKnownCodes.end();
}

DialError DialError::retry(std::string message) {
  return DialError{std::move(message), std::nullopt, std::nullopt, std::nullopt, true, ConnectionFailure::offline};
}

DialError DialError::response(const api::ApiResponse& answer) {
  // 429 and everything from 500 up is retryable and reported as access_unavailable; a 403, for
  // example, is final and access_refused.
  const bool retryable = answer.status == 429 || answer.status >= 500;
  std::optional<Code> code;
  // Text outside the known list leaves the code empty, so it doesn't reach the dial events, which
  // copy this field. The message is set separately and isn't affected.
  if (auto text = api::error_code(answer); text && is_known_code(*text)) code = Code::fixed(*text);
  return DialError{api::api_error(answer),
                   std::move(code),
                   answer.retry_after,
                   answer.status,
                   retryable,
                   retryable ? ConnectionFailure::access_unavailable : ConnectionFailure::access_refused};
}

DialError DialError::from(const api::ApiFailure& failure) {
  using F = api::ApiFailure;
  // Starts as a final refusal, and a failure that is neither SignedOut nor Offline keeps these
  // values. Only Offline becomes retryable; being signed out stays final, as another try alone
  // wouldn't change it.
  DialError e{failure.text(), std::nullopt, std::nullopt, std::nullopt, false, ConnectionFailure::access_refused};
  if (failure.is<F::SignedOut>()) {
    e.kind = ConnectionFailure::signed_out;
    e.code = Code::fixed("unauthenticated");
  } else if (failure.is<F::Offline>()) {
    e.kind = ConnectionFailure::offline;
    e.retryable = true;
  }
  return e;
}

// Two texts tell two cases apart: `{}` has no "ssh" and gives kNoSshText, while `{"ssh": {}}` has
// one without a string "url" and gives kMissingUrlText.
base::Result<SshAccess, DialError> read_access(const json::Value& body) {
  if (!body.is_object()) return base::unexpected(refused(kNoSshText));
  auto ssh = body.find("ssh");
  if (ssh == body.end()) return base::unexpected(refused(kNoSshText));
  if (!ssh->is_object()) return base::unexpected(refused(kMissingUrlText));
  auto url = ssh->find("url");
  if (url == ssh->end() || !url->is_string()) return base::unexpected(refused(kMissingUrlText));
  // Only the URL is required. A missing or non-string user stays "dev", and host keys that aren't
  // strings are skipped, so `host_keys` may come back empty without an error.
  SshAccess access{url->get<std::string>(), "dev", {}};
  if (auto user = ssh->find("user"); user != ssh->end() && user->is_string()) access.user = user->get<std::string>();
  if (auto keys = ssh->find("host_keys"); keys != ssh->end() && keys->is_array())
    for (const auto& key : *keys)
      if (key.is_string()) access.host_keys.push_back(key.get<std::string>());
  return access;
}

boost::asio::awaitable<base::Result<SshAccess, DialError>> request_access(
    account::AccountState& account, const remote::ids::WorkstationId& workstation) {
  json::Value body = json::Value::object();
  body["target"] = "ssh";
  std::string method = "POST";
  std::string path = "/v1/workstations/" + workstation.text() + "/access";
  auto answer =
      co_await api::call_with(account, std::move(method), std::move(path), api::ApiBody::json(std::move(body)));
  if (!answer) co_return base::unexpected(DialError::from(answer.error()));
  if (answer->status > 299) co_return base::unexpected(DialError::response(*answer));
  co_return read_access(answer->body);
}

namespace {

// A local failure of the device key: shown as it is, not retryable.
DialError key_failure(std::string message) {
  return DialError{std::move(message), std::nullopt, std::nullopt, std::nullopt, false, ConnectionFailure::offline};
}

}  // namespace

boost::asio::awaitable<base::Result<device_key::DeviceKey, DialError>> registered_key(
    account::AccountState& account, platform::rt::Guarded<bool>& registered) {
  // Loaded before the flag is looked at, since the caller needs the key whether or not a request
  // follows.
  auto key = co_await platform::rt::spawn_blocking([] { return device_key::load_or_create(); });
  if (!key) co_return base::unexpected(key_failure(std::move(key).error()));
  // Held until the function returns, so a second dial that waits here finds the flag set and skips
  // its own POST. Every error return below leaves the flag false, and the next caller tries again.
  auto flag = co_await registered.lock();
  if (*flag) co_return std::move(*key);
  auto line = device_key::public_key(*key);
  if (!line) co_return base::unexpected(key_failure(std::move(line).error()));
  json::Value body = json::Value::object();
  std::string name = co_await platform::rt::spawn_blocking([] { return device_key::device_name(); });
  body["name"] = std::move(name);
  body["public_key"] = std::move(*line);
  std::string method = "POST";
  std::string path = "/v1/ssh-keys";
  auto answer =
      co_await api::call_with(account, std::move(method), std::move(path), api::ApiBody::json(std::move(body)));
  if (!answer) co_return base::unexpected(DialError::from(answer.error()));
  // Narrower than the check in `request_access`: a 204, for example, passes there but is an error
  // here.
  if (answer->status != 200 && answer->status != 201) co_return base::unexpected(DialError::response(*answer));
  *flag = true;
  co_return std::move(*key);
}

}  // namespace connection::dial
