/*
 * Gives callers a live connection to a workstation, either the registered one or a newly dialled
 * one, and reports progress as state payloads and telemetry. A connection is reused only if its
 * generation equals the attempts table's current one. The lookup runs first without the dial lock
 * and again under it; only then does a dial go through the attempts table. A new connection is
 * registered, checked against the generation once more and then announced. Retryable failures are
 * passed to the supervisor.
 */
#include "src/connection/ensure.hpp"

#include <limits>
#include <utility>

#include "platform/json/json.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/account_state.hpp"
#include "src/connection/connections_state.hpp"
#include "src/telemetry/telemetry.hpp"

namespace connection::dial {

namespace asio = boost::asio;
namespace base = platform::base;
namespace json = platform::json;
namespace events = telemetry::events;
using Steady = std::chrono::steady_clock;
using state::ConnectionState;

json::Record status_json(std::string_view workstation, const ConnectionState& state) {
  json::Record out = json::Record::object();
  out["workstation_id"] = std::string(workstation);
  state.write_json(out);
  return out;
}

void emit(const Emit& to, std::string_view workstation, const ConnectionState& state) {
  if (!to) return;
  // Record and Value are separate types, so the record crosses over as text. With exceptions
  // turned off, text that can't be parsed gives a discarded value instead of a throw.
  const json::Value payload = json::Value::parse(status_json(workstation, state).dump(), nullptr, false);
  to(kStateEvent, payload);
}

events::EventFields dial_fields(std::string_view workstation, std::optional<Steady::time_point> started,
                                const DialTimings& timings, const DialError* failure, std::uint32_t attempt) {
  events::EventFields f;
  // An identifier that doesn't parse is left out, and the rest of the event is still filled in.
  if (auto id = events::WorkstationId::parse(std::string(workstation))) f.workstation_id = std::move(*id);
  if (started) f.duration_ms = whole_ms(Steady::now() - *started);
  f.access_ms = timings.access_ms;
  f.handshake_ms = timings.handshake_ms;
  if (failure) {
    f.connection_failure = failure->kind;
    f.code = failure->code;
    f.status_code = failure->status;
  }
  f.count = attempt;
  return f;
}

void record_dial(events::EventKind kind, std::string_view workstation, std::optional<Steady::time_point> started,
                 const DialTimings& timings, const DialError* failure, std::uint32_t attempt) {
  telemetry::record(kind, dial_fields(workstation, started, timings, failure, attempt));
}

namespace {

// Milliseconds as the interface reads a wait: whole seconds × 1000 plus whole milliseconds of the rest.
std::uint64_t retry_in_ms(std::chrono::nanoseconds delay) {
  // A negative delay would wrap to a huge number in the unsigned cast. Otherwise the rest below a
  // millisecond is cut: 1,500,900,000 ns gives 1500.
  if (delay <= std::chrono::nanoseconds::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

}  // namespace

asio::awaitable<base::Result<ssh::LiveConnection, DialError>> ensure_live_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation) {
  co_return co_await ensure_live_connection(to, account, connections, workstation, DialHooks{});
}

asio::awaitable<base::Result<ssh::LiveConnection, DialError>> ensure_live_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation, DialHooks hooks) {
  const std::string id(workstation.text());
  // Fast path: the registry, then the attempts table, one lock after the other.
  if (auto live = co_await connections.connections.live(id)) {
    const std::uint64_t current = co_await connections.attempts.generation();
    if (live->generation == current) co_return std::move(*live);
  }

  // Held until this function returns, so dials run one at a time, even for different workstations,
  // as the lock isn't tied to an identifier. Whoever waited here must look again, because the
  // previous holder may have just made the connection.
  auto dialling = co_await connections.dial_lock.lock();
  if (auto live = co_await connections.connections.live(id)) {
    const std::uint64_t current = co_await connections.attempts.generation();
    if (live->generation == current) co_return std::move(*live);
    // The serial goes along with the identifier to name the very connection that was just found
    // outdated.
    co_await connections.connections.drop_connection(id, live->serial);
  }

  const auto started = Steady::now();
  DialTimings timings;
  // Capturing by reference works because this frame stays suspended until the attempt is over.
  // Connecting is emitted inside `op`, so it goes out only if the attempts table calls it.
  auto op = [&]() -> asio::awaitable<base::Result<ssh::LiveConnection, DialError>> {
    emit(to, id, ConnectionState(ConnectionState::Connecting{1}));
    co_return co_await dial(account, connections, workstation, timings, hooks);
  };
  attempts::Clock clock = [] { return Steady::now(); };
  auto outcome = co_await connections.attempts.dial<ssh::LiveConnection>(id, op, clock);

  if (outcome.result) {
    ssh::LiveConnection live = std::move(*outcome.result);
    // Taken from the outcome, not read now: a generation read at this point would hide a change
    // that happened during the dial.
    live.generation = outcome.generation;
    // Registered before the generation is read, so a change between the two steps is still noticed
    // below. The other way round, a change just after the check would slip past this call.
    co_await connections.connections.insert(id, live);
    const std::uint64_t current = co_await connections.attempts.generation();
    if (current != outcome.generation) {
      // A sign-out, sign-in, restore or switch ran meanwhile: this connection belongs to nobody now.
      co_await connections.connections.drop_connection(id, live.serial);
      co_return base::unexpected(DialError::from(api::ApiFailure::organization_changed()));
    }
    // A failure that comes along with a success is recorded first, without duration or timings,
    // because those measured here belong to the dial that succeeded.
    if (outcome.record)
      record_dial(events::EventKind::connection_failed, id, std::nullopt, DialTimings{}, &*outcome.record,
                  outcome.attempt);
    record_dial(events::EventKind::connected, id, started, timings, nullptr, outcome.attempt);
    emit(to, id, ConnectionState(ConnectionState::Connected{}));
    co_return live;
  }

  DialError error = std::move(outcome.result).error();
  // An outcome that isn't fresh is neither recorded nor emitted again, but its error is still
  // returned and, when retryable, still reaches the supervisor below.
  if (outcome.fresh) {
    if (outcome.record)
      record_dial(events::EventKind::connection_failed, id, started, timings, &*outcome.record, outcome.attempt);
    if (error.retryable) {
      // Asked for after the attempt, so the wait shown to the member is the one the attempts table
      // holds for this workstation now.
      const auto delay = co_await connections.attempts.retry_delay(id, clock);
      emit(to, id, ConnectionState(ConnectionState::Waiting{outcome.attempt, retry_in_ms(delay), error.message}));
    } else {
      emit(to, id, ConnectionState(ConnectionState::Failed{error.message}));
    }
  }
  if (error.retryable) co_await connections.supervisor.request(id);
  co_return base::unexpected(std::move(error));
}

ssh::RemoteCalls remote_calls(const ssh::LiveConnection& live) {
  // Relay and lanes are shared pointers, so calls made through copies of one live connection draw
  // on the same permits. They start in the interactive lane.
  return ssh::RemoteCalls{live.connection, live.relay, live.lanes, nullptr, ssh::Lane::interactive};
}

asio::awaitable<base::Result<ssh::RemoteCalls, DialError>> ensure_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation) {
  auto live = co_await ensure_live_connection(to, account, connections, workstation);
  if (!live) co_return base::unexpected(std::move(live).error());
  co_return remote_calls(*live);
}

}  // namespace connection::dial
