/*
 * Takes a dial from the device key to a live SSH connection. `dial` gets the registered key once,
 * then loops over `dial_once`, which requests access and passes the answer to `handshake`; there
 * the connection's parts are built and given to ssh::connect. Handshake failures arrive as plain
 * text, which `failed_attempt` sorts into kinds and uses to decide on another try. Access is
 * requested anew on each try, so host keys the service has learnt meanwhile are picked up.
 */
#include "src/connection/dialer.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include "platform/crypto/hash.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/time.hpp"
#include "src/account/account_state.hpp"
#include "src/connection/connections_state.hpp"

namespace connection::dial {

namespace asio = boost::asio;
namespace base = platform::base;
using Steady = std::chrono::steady_clock;

// Two marker texts are matched whole and replaced by a message for the member; other text is shown
// as it came. `redial` drives the loop in `dial`, while `retryable` travels with the error to its
// caller. "SSH sign-in failed: broken pipe" gives retryable but no redial: the loop ends at once,
// yet a later dial may still follow.
FailedAttempt failed_attempt(std::string_view text) {
  if (text == ssh::kKeyNotAccepted) {
    DialError e = DialError::retry(std::string(kKeyNotPickedUp));
    e.kind = ConnectionFailure::key_not_accepted;
    return FailedAttempt{std::move(e), true};
  }
  if (text == ssh::kHostKeysUnknown) {
    DialError e = DialError::retry(std::string(kHostKeyNotKnown));
    e.kind = ConnectionFailure::host_key_unknown;
    return FailedAttempt{std::move(e), true};
  }
  DialError e = DialError::retry(std::string(text));
  // Searched for as a part of the text, so the wording matters: a mismatch message without this
  // phrase would become a retryable ssh_failed instead of a final error.
  if (text.find("didn't match") != std::string_view::npos) {
    e.kind = ConnectionFailure::host_key_mismatch;
    e.retryable = false;
  } else {
    e.kind = ConnectionFailure::ssh_failed;
  }
  return FailedAttempt{std::move(e), false};
}

std::uint64_t whole_ms(Steady::duration elapsed) noexcept {
  // The cast cuts toward zero, so 1999 µs gives 1. Negative counts must be caught before the
  // unsigned cast below, which would turn -1 into a huge number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms <= 0) return 0;
  return static_cast<std::uint64_t>(ms);  // a signed 64-bit count never exceeds the unsigned maximum
}

namespace {

std::uint64_t draw_serial() {
  const std::string bytes = platform::crypto::random_bytes(sizeof(std::uint64_t));
  std::uint64_t serial = 0;
  // Copies no more than was returned; any bytes not filled stay zero.
  std::memcpy(&serial, bytes.data(), std::min(bytes.size(), sizeof serial));
  return serial;
}

}  // namespace

asio::awaitable<base::Result<ssh::LiveConnection, FailedAttempt>> handshake(
    const SshAccess& access, const device_key::DeviceKey& key, const remote::ids::WorkstationId& workstation,
    account::AccountState& account, ConnectionsState& connections, const DialHooks& hooks) {
  auto private_key = platform::ssh::PrivateKey::from_openssh(platform::crypto::openssh_private_key_text(key));
  if (!private_key) co_return base::unexpected(failed_attempt(private_key.error()));

  ssh::ConnectInputs inputs;
  inputs.access = access;
  inputs.key = std::move(*private_key);
  inputs.workstation = workstation.text();
  // One serial goes into both the drop notice and the live connection, so a notice about an ended
  // session can be told from its successor to the same workstation.
  inputs.serial = draw_serial();
  inputs.bridge = std::make_shared<bridge::workstation_bridge::WorkstationBridge>(
      inputs.workstation, connections.bridge_socket_name, connections.bridge_service);
  inputs.drop = ssh::DropNotice{inputs.workstation, inputs.serial, connections.dropped};

  ssh::ConnectOptions options;
  // Chosen once and kept in `options`, because the transport and the relay below must share a loop
  // and another call to next() could pick a different one.
  options.loop = hooks.loop ? hooks.loop : asio::any_io_executor(platform::rt::connection_loops().next());
  options.ca_file = account.http.options().ca_file;

  ssh::LiveConnection live;
  // Everything `live` needs from `inputs` and `options` is copied before both are moved into
  // ssh::connect; they must not be read after that.
  live.bridge = inputs.bridge;
  live.lanes = std::make_shared<ssh::CallLanes>(ssh::kInteractivePermits, ssh::kBackgroundPermits);
  live.relay = std::make_shared<call_relay::CallRelay>(options.loop);
  live.serial = inputs.serial;
  live.executor = options.loop;
  auto connected = co_await ssh::connect(std::move(inputs), std::move(options));
  if (!connected) co_return base::unexpected(failed_attempt(connected.error()));
  live.connection = std::move(*connected);
  co_return live;
}

asio::awaitable<base::Result<ssh::LiveConnection, FailedAttempt>> dial_once(
    account::AccountState& account, ConnectionsState& connections, const remote::ids::WorkstationId& workstation,
    const device_key::DeviceKey& key, DialTimings& timings, const DialHooks& hooks) {
  auto started = Steady::now();
  auto access = co_await request_access(account, workstation);
  // Set before the result is checked, so a failed request has its duration too. The handshake
  // below is timed the same way.
  timings.access_ms = whole_ms(Steady::now() - started);
  // A failed access request never asks for a redial, not even a retryable one such as a 503: the
  // loop in `dial` ends and the caller decides about a later try.
  if (!access) co_return base::unexpected(FailedAttempt{std::move(access).error(), false});
  started = Steady::now();
  auto connected = co_await handshake(*access, key, workstation, account, connections, hooks);
  timings.handshake_ms = whole_ms(Steady::now() - started);
  co_return connected;
}

asio::awaitable<base::Result<ssh::LiveConnection, DialError>> dial(account::AccountState& account,
                                                                   ConnectionsState& connections,
                                                                   const remote::ids::WorkstationId& workstation) {
  DialTimings timings;
  co_return co_await dial(account, connections, workstation, timings, DialHooks{});
}

asio::awaitable<base::Result<ssh::LiveConnection, DialError>> dial(account::AccountState& account,
                                                                   ConnectionsState& connections,
                                                                   const remote::ids::WorkstationId& workstation,
                                                                   DialTimings& timings, DialHooks hooks) {
  auto key = co_await registered_key(account, connections.ssh_key_registered);
  if (!key) co_return base::unexpected(std::move(key).error());
  for (int attempt = 1;; ++attempt) {
    auto tried = co_await dial_once(account, connections, workstation, *key, timings, hooks);
    if (tried) co_return std::move(*tried);
    // The eighth failure returns without a pause, so a dial sleeps at most seven times, 35 s in
    // all, on top of the tries themselves.
    if (!tried.error().redial || attempt >= kMaxTries) co_return base::unexpected(std::move(tried.error().error));
    if (hooks.pause) {
      co_await hooks.pause(std::chrono::duration_cast<std::chrono::milliseconds>(kRedialPause));
    } else {
      co_await platform::rt::sleep(kRedialPause);
    }
  }
}

}  // namespace connection::dial
