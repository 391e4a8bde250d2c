#pragma once
// The two ways the rest of the program gets a workstation's connection: the one in the registry while it is live
// and of the current sign-in and organization, else a new dial under the process-wide dial lock. Also the
// "connection:state" event the interface shows, and the telemetry of a dial.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/event_name.hpp"
#include "platform/json/value.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/dialer.hpp"
#include "src/connection/state.hpp"
#include "src/telemetry/events.hpp"

namespace account {
class AccountState;
}

namespace connection {
struct ConnectionsState;
}

namespace connection::dial {

inline constexpr platform::framework::Event kStateEvent{
    "connection:state",
    "z.object({ workstation_id: z.string().min(1), state: z.enum(['idle', 'connecting', 'connected', 'waiting', "
    "'failed']), attempt: z.number().int().nonnegative().optional(), retry_in_ms: z.number().int().nonnegative()"
    ".optional(), error: z.string().optional() })"};

// Sends an event to every window and in-process listener; a failure to deliver is dropped. The shell's is the
// application's emit to all targets.
using Emit = std::function<void(const platform::framework::EventName& event, const platform::json::Value& payload)>;

// The event's payload: {"workstation_id", "state", then the state's own fields}, keys in that order.
platform::json::Record status_json(std::string_view workstation, const state::ConnectionState& state);

// Sends "connection:state"; never fails towards its caller.
void emit(const Emit& to, std::string_view workstation, const state::ConnectionState& state);

// One telemetry event of a dial; never fails towards its caller.
void record_dial(telemetry::events::EventKind kind, std::string_view workstation,
                 std::optional<std::chrono::steady_clock::time_point> started, const DialTimings& timings,
                 const DialError* failure, std::uint32_t attempt);
// The event's fields (what record_dial sends).
telemetry::events::EventFields dial_fields(std::string_view workstation,
                                           std::optional<std::chrono::steady_clock::time_point> started,
                                           const DialTimings& timings, const DialError* failure, std::uint32_t attempt);

// The workstation's live connection of the current generation, dialled when there is none.
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, DialError>> ensure_live_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation, DialHooks hooks);
// With the default hooks (an overload: GCC 12 mishandles default arguments on coroutines).
boost::asio::awaitable<platform::base::Result<ssh::LiveConnection, DialError>> ensure_live_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation);

// The same connection as a handle for relayed calls on the interactive lane, without a cancel signal.
boost::asio::awaitable<platform::base::Result<ssh::RemoteCalls, DialError>> ensure_connection(
    const Emit& to, account::AccountState& account, ConnectionsState& connections,
    const remote::ids::WorkstationId& workstation);

// A handle for relayed calls on `live`, on the interactive lane, without a cancel signal.
ssh::RemoteCalls remote_calls(const ssh::LiveConnection& live);

}  // namespace connection::dial
