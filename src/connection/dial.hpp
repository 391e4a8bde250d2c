#pragma once
// A dial's failure and the access request: the service's answers mapped to what the member is shown, whether a
// later try may succeed and the class the dial events report, and the request that asks the service for a
// workstation's SSH address, user and host keys.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/api/api.hpp"
#include "src/account/device_key.hpp"
#include "src/agent/ids.hpp"
#include "src/telemetry/events.hpp"

namespace account {
class AccountState;
}

namespace connection::dial {

using telemetry::events::ConnectionFailure;

inline constexpr std::string_view kNoSshText = "This QuarnOS server doesn't support SSH yet.";
inline constexpr std::string_view kMissingUrlText = "Missing SSH URL";

struct DialError {
  std::string message;
  std::optional<telemetry::events::Code> code;
  std::optional<std::chrono::nanoseconds> retry_after;
  std::optional<std::uint16_t> status;
  bool retryable = false;
  ConnectionFailure kind = ConnectionFailure::offline;

  // A retryable error of kind offline, without code, status or retry_after.
  static DialError retry(std::string message);
  // The error for a service answer a caller refuses: the service's own message, its status and Retry-After, and
  // its known error code; 429 and 5xx may succeed later.
  static DialError response(const api::ApiResponse& answer);
  // The error for a call that never got a usable answer.
  static DialError from(const api::ApiFailure& failure);

  bool operator==(const DialError&) const = default;
};

// The service's error codes a dial error keeps (compared byte for byte); any other text gives no code.
bool is_known_code(std::string_view code) noexcept;

// The access answer.
struct SshAccess {
  std::string url;                     // the WebSocket address of the workstation's SSH endpoint
  std::string user;                    // the SSH user name
  std::vector<std::string> host_keys;  // OpenSSH public-key lines, in the service's order
  bool operator==(const SshAccess&) const = default;
};

// Reads an access answer's body (a status of at most 299).
platform::base::Result<SshAccess, DialError> read_access(const platform::json::Value& body);

// Asks the service for SSH access to `workstation`.
boost::asio::awaitable<platform::base::Result<SshAccess, DialError>> request_access(
    account::AccountState& account, const remote::ids::WorkstationId& workstation);

// The device key, registered with the service once per run: the request goes out at most once until `registered`
// (the run's flag, held across the request) is set back to false by a sign-out or the register command.
boost::asio::awaitable<platform::base::Result<device_key::DeviceKey, DialError>> registered_key(
    account::AccountState& account, platform::rt::Guarded<bool>& registered);

}  // namespace connection::dial
