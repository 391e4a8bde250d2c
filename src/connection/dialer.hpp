#pragma once
// The dial of one workstation: the device key, registered once per run, then tries of access request and SSH
// handshake; a try that time may cure (the workstation hasn't picked up the key, the service doesn't know the
// host key yet) is made again 5 s later, 8 tries at most. Every failure leaves as a DialError with the text the
// member is shown.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/account/device_key.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/dial.hpp"
#include "src/connection/ssh_over_websocket.hpp"

namespace account {
class AccountState;
}

namespace connection {
struct ConnectionsState;
}

namespace connection::dial {

inline constexpr std::string_view kKeyNotPickedUp =
    "Your workstation hasn't picked up this computer's key yet. Is the workstation agent running?";
inline constexpr std::string_view kHostKeyNotKnown =
    "QuarnOS doesn't know this workstation's SSH host key yet, so it can't verify it and won't connect.";

inline constexpr int kMaxTries = 8;
inline constexpr std::chrono::seconds kRedialPause{5};

// One try's failure; `redial` when trying again within seconds may help.
struct FailedAttempt {
  DialError error;
  bool redial = false;
  bool operator==(const FailedAttempt&) const = default;
};

// How long the last try's two steps took, in whole milliseconds; absent until the step ran.
struct DialTimings {
  std::optional<std::uint64_t> access_ms;
  std::optional<std::uint64_t> handshake_ms;
};

// What tests replace: the pause between tries, and where a connection's transport runs.
struct DialHooks {
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pause;  // empty: a sleep
  boost::asio::any_io_executor loop;                                             // empty: the next connection loop
};

// A failure text of ssh::connect as what the member is shown, its kind, and whether to try again.
FailedAttempt failed_attempt(std::string_view text);

// Elapsed time in whole milliseconds, saturating.
std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) noexcept;

// `timings` keeps the last try's.
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, DialError>> dial(
    account::AccountState& account, ConnectionsState& connections, const remote::ids::WorkstationId& workstation,
    DialTimings& timings, DialHooks hooks);
// With the default hooks (an overload: GCC 12 mishandles default arguments on coroutines).
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, DialError>> dial(
    account::AccountState& account, ConnectionsState& connections, const remote::ids::WorkstationId& workstation);

// One try: the access request, then the handshake.
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, FailedAttempt>> dial_once(
    account::AccountState& account, ConnectionsState& connections, const remote::ids::WorkstationId& workstation,
    const device_key::DeviceKey& key, DialTimings& timings, const DialHooks& hooks);

// ssh::connect with a fresh serial, bridge and drop notice, and the connection it makes.
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, FailedAttempt>> handshake(
    const SshAccess& access, const device_key::DeviceKey& key, const remote::ids::WorkstationId& workstation,
    account::AccountState& account, ConnectionsState& connections, const DialHooks& hooks);

}  // namespace connection::dial
