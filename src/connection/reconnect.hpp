#pragma once
// The reconnect supervisor's tasks: the request task that takes up handed-over workstations, the drop task that
// hears every ended session, the wake task that notices the computer waking from sleep, and one reconnect task per
// supervised workstation, which dials again with back-off and re-attaches what outlived the connection. Also the
// work of the two commands `connection_retry` and `connection_network_changed`.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/base/time.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/drop_notice.hpp"
#include "src/connection/ensure.hpp"
#include "src/telemetry/events.hpp"

namespace account {
class AccountState;
}

namespace connection {
struct ConnectionsState;
}

namespace connection::supervisor {

namespace rt = platform::rt;
using Instant = platform::base::Instant;
using Sleep = std::function<boost::asio::awaitable<void>(rt::Clock::duration)>;

inline constexpr std::chrono::seconds kWakePeriod{5};     // between two looks at the clocks
inline constexpr std::chrono::seconds kWakeGap{20};       // wall time beyond monotonic time that means a sleep
inline constexpr std::chrono::milliseconds kSettle{100};  // before `dropped` looks for a newer connection
inline constexpr std::chrono::seconds kProbeLimit{5};     // for a keepalive's reply

// One kind of thing that outlives its connection and is re-attached when the workstation is back. Filled by the
// subsystem that owns it; both empty: the workstation holds none.
struct Kept {
  // What is held for the workstation, one text each: a terminal's identifier, a followed stream's debug form.
  std::function<boost::asio::awaitable<std::vector<std::string>>(std::string workstation)> on;
  // Re-attaches one over the workstation's new connection; the failure's text.
  std::function<boost::asio::awaitable<platform::base::Result<void, std::string>>(std::string item)> attach;
};

// What the supervisor asks of the terminals and the followed streams.
struct Hooks {
  Kept terminals;
  Kept streams;
  // Gives up a followed stream that did not resume; empty: nothing.
  std::function<boost::asio::awaitable<void>(std::string stream)> give_up;
  // Gives up every followed stream of a workstation whose reconnect failed for good; empty: nothing.
  std::function<boost::asio::awaitable<void>(std::string workstation)> give_up_lost_on;
};

// The clocks, sleeps, jitter and probe, each empty for the real one, so tests can move time.
struct Timing {
  std::function<platform::base::WallClock::time_point()> wall;
  std::function<Instant()> monotonic;
  Sleep tick;                      // the wake task's kWakePeriod
  Sleep settle;                    // the kSettle pause of `dropped`
  Sleep wait;                      // a waiting state's wait; the wake signal cuts it short
  std::function<double()> jitter;  // a fresh uniform number in [0, 1) per transition
  // Whether the connection answered a keepalive within kProbeLimit.
  std::function<boost::asio::awaitable<bool>(platform::ssh::Client)> probe;
};

// What the tasks work on: the application's emit, the account and the connection states, what the later
// subsystems fill in, and the owner of those states (kept alive while any task runs). One per process.
struct App {
  dial::Emit emit;
  account::AccountState& account;
  ConnectionsState& connections;
  Hooks hooks;
  Timing timing;
  dial::DialHooks dial_hooks;
  std::shared_ptr<const void> keep;
};
using Handle = std::shared_ptr<const App>;

// The three long-lived tasks. Dropping this leaves them running; `stop` cancels them (reconnect tasks already
// started run on until they end by themselves).
struct Running {
  rt::Task<void> requests;
  rt::Task<void> drops;
  rt::Task<void> wakes;
  void stop() const;
};

// Starts the request, drop and wake tasks on the shared runtime; called once at setup.
Running start(Handle app, rt::Receiver<DropNotice> dropped);

// Whether the workstation should be kept connected: a retryable cached failure, a terminal or a followed stream,
// asked in that order, each under its own lock.
boost::asio::awaitable<bool> wanted(const App& app, std::string workstation);

// One lost connection: removes it (telemetry when it was the registry's), then after kSettle either finds a newer
// connection, publishes Idle for a workstation nobody wants, or starts its reconnect task.
boost::asio::awaitable<void> dropped(Handle app, std::string workstation, std::uint64_t serial);

// The reconnect task of one workstation: Waiting, then dials with back-off until connected (re-attached),
// failed for good (its followed streams given up) or no longer wanted (idle). Publishes every step.
boost::asio::awaitable<void> reconnect(Handle app, std::string workstation);

// Re-attaches the workstation's terminals (a failure is reported and the terminal kept) and followed streams (one
// that doesn't resume is given up).
boost::asio::awaitable<void> reattach(const App& app, std::string workstation);

// Asks every connection in the registry for a keepalive reply; one that gives none within kProbeLimit, or whose
// session has ended, goes through `dropped`. Returns when every connection has been asked.
boost::asio::awaitable<void> probe_all(Handle app);

// `connection_retry`: makes the workstation's cached failure due now (or at the service's Retry-After) and wakes
// its waiting reconnect, if any.
boost::asio::awaitable<void> retry(const App& app, std::string workstation);

// Whether a look at the clocks shows the computer slept: the wall clock ran more than kWakeGap ahead of the
// monotonic clock (a wall clock set back counts as no wall time).
bool slept(platform::base::WallClock::duration wall_elapsed, Instant::duration monotonic_elapsed) noexcept;

// One telemetry event of the supervisor: workstation_id (when valid) and, given the start and dial count,
// duration_ms and count.
void record_connection(telemetry::events::EventKind kind, std::string_view workstation,
                       std::optional<std::pair<Instant, std::uint32_t>> reconnect);
telemetry::events::EventFields connection_fields(std::string_view workstation,
                                                 std::optional<std::pair<Instant, std::uint32_t>> reconnect);

}  // namespace connection::supervisor
