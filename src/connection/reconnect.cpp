/*
 * Keeps workstation connections up: three background loops notice lost connections, reconnect
 * requests and the machine waking from sleep, and may hand a workstation to a reconnect task. That
 * task dials, waits and dials again as the state machine decides, until it is connected, has
 * failed for good or nobody wants the workstation. The supervising set holds the names with a
 * running task, so a second isn't started; the wakes map lets retry cut a task's wait short. Both
 * are shared between tasks and reached under their own locks.
 */
#include "src/connection/reconnect.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <random>
#include <set>

#include "platform/rt/select.hpp"
#include "src/connection/connections_state.hpp"
#include "src/telemetry/telemetry.hpp"

namespace connection::supervisor {

namespace asio = boost::asio;
namespace base = platform::base;
namespace events = telemetry::events;
using state::ConnectionState;
using state::StateEvent;
using Steady = std::chrono::steady_clock;

namespace {

// The engine is shared by the process and can't be used from two threads at once, hence the lock.
// The result lies in [0, 1).
double fresh_jitter() {
  static std::mutex mu;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

double jitter(const App& app) { return app.timing.jitter ? app.timing.jitter() : fresh_jitter(); }

asio::awaitable<void> pause(const Sleep& sleep, rt::Clock::duration d) {
  if (sleep) {
    co_await sleep(d);
  } else {
    co_await rt::sleep(d);
  }
}

asio::awaitable<bool> keepalive_within(platform::ssh::Client client, rt::Clock::duration limit) {
  auto asked = client.keepalive();
  auto answer = co_await rt::timeout(limit, std::move(asked));
  // The outer value is missing when the time ran out, the inner one tells how the keepalive went;
  // either failing counts as no answer.
  const bool answered = answer && *answer;
  co_return answered;
}

asio::awaitable<bool> answers(const App& app, platform::ssh::Client client) {
  if (app.timing.probe) {
    const bool answered = co_await app.timing.probe(std::move(client));
    co_return answered;
  }
  const rt::Clock::duration limit = kProbeLimit;
  const bool answered = co_await keepalive_within(std::move(client), limit);
  co_return answered;
}

void show(const App& app, std::string_view workstation, const ConnectionState& s) {
  dial::emit(app.emit, workstation, s);
}

// Inserts the workstation into supervising; true when it was not there, so the caller starts its task.
asio::awaitable<bool> take_up(Supervisor& s, const std::string& workstation) {
  auto supervising = co_await s.supervising.lock();
  co_return supervising->insert(workstation).second;
}

void start_reconnect(const Handle& app, std::string workstation) {
  (void)rt::spawn(reconnect(app, std::move(workstation)));
}

asio::awaitable<bool> holds(const Kept& kept, const std::string& workstation) {
  if (!kept.on) co_return false;
  auto items = co_await kept.on(workstation);
  co_return !items.empty();
}

asio::awaitable<base::Result<ssh::LiveConnection, dial::DialError>> dial_again(const App& app,
                                                                               const std::string& workstation) {
  auto id = remote::ids::WorkstationId::parse(workstation);
  if (!id) co_return base::unexpected(dial::DialError{id.error().message, {}, {}, {}, false, {}});
  auto dialled = co_await dial::ensure_live_connection(app.emit, app.account, app.connections, *id, app.dial_hooks);
  co_return dialled;
}

asio::awaitable<void> request_task(Handle app) {
  Supervisor& s = app->connections.supervisor;
  for (;;) {
    co_await s.requests.wait();
    std::set<std::string> taken;
    {
      auto requested = co_await s.requested.lock();
      // The whole set is taken in one swap and the lock released before tasks are started; names
      // requested meanwhile land in the emptied set for a later round.
      taken.swap(*requested);
    }
    for (const auto& workstation : taken) {
      const bool fresh = co_await take_up(s, workstation);
      if (fresh) start_reconnect(app, workstation);
    }
  }
}

asio::awaitable<void> drop_task(Handle app, rt::Receiver<DropNotice> notices) {
  for (;;) {
    auto notice = co_await notices.receive();
    if (!notice) co_return;
    co_await dropped(app, std::move(notice->first), notice->second);
  }
}

// Finds a sleep of the machine by comparing how far two clocks moved between ticks: a wall clock
// that ran well ahead of the monotonic one means time passed that the program didn't live through.
// Connections are then probed, since the far end may have given them up.
asio::awaitable<void> wake_task(Handle app) {
  const Timing& t = app->timing;
  auto wall = [&t] { return t.wall ? t.wall() : base::WallClock::now(); };
  auto monotonic = [&t] { return t.monotonic ? t.monotonic() : base::monotonic_now(); };
  auto seen_wall = wall();
  auto seen_monotonic = monotonic();
  const rt::Clock::duration period = kWakePeriod;
  for (;;) {
    co_await pause(t.tick, period);
    const auto now_wall = wall();
    const auto now_monotonic = monotonic();
    const bool woke = slept(now_wall - seen_wall, now_monotonic - seen_monotonic);
    // Both baselines move at every tick, before the probing, so one sleep is reported once and
    // small clock corrections don't add up.
    seen_wall = now_wall;
    seen_monotonic = now_monotonic;
    if (woke) co_await probe_all(app);
  }
}

}  // namespace

// Ends the three loops; reconnect tasks already spawned run on, as their handles aren't kept.
void Running::stop() const {
  for (const auto* task : {&requests, &drops, &wakes})
    if (task->valid()) task->cancel();
}

Running start(Handle app, rt::Receiver<DropNotice> dropped) {
  Running running;
  running.requests = rt::spawn(request_task(app));
  running.drops = rt::spawn(drop_task(app, std::move(dropped)));
  running.wakes = rt::spawn(wake_task(app));
  return running;
}

// Says whether the wall clock gained more than kWakeGap on the monotonic one. A wall clock set
// back counts as no progress: -5 s against 10 s gives 0 - 10 = -10 s, not a sleep.
bool slept(base::WallClock::duration wall_elapsed, Instant::duration monotonic_elapsed) noexcept {
  const auto wall =
      std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(wall_elapsed), std::chrono::nanoseconds::zero());
  const auto monotonic = std::chrono::duration_cast<std::chrono::nanoseconds>(monotonic_elapsed);
  return wall - monotonic > kWakeGap;
}

// Asks in order and stops at the first yes, so the hooks aren't called while a retry is pending.
asio::awaitable<bool> wanted(const App& app, std::string workstation) {
  const bool retrying = co_await app.connections.attempts.retrying(workstation);
  if (retrying) co_return true;
  const bool terminals = co_await holds(app.hooks.terminals, workstation);
  if (terminals) co_return true;
  const bool streams = co_await holds(app.hooks.streams, workstation);
  co_return streams;
}

asio::awaitable<void> dropped(Handle app, std::string workstation, std::uint64_t serial) {
  const bool removed = co_await app->connections.connections.drop_connection(workstation, serial);
  if (removed) record_connection(events::EventKind::connection_dropped, workstation, std::nullopt);
  const rt::Clock::duration settle = kSettle;
  co_await pause(app->timing.settle, settle);
  // Another caller may have dialled during the pause; its connection stands and nothing is shown
  // or started.
  const auto newer = co_await app->connections.connections.live(workstation);
  if (newer) co_return;
  const bool keep = co_await wanted(*app, workstation);
  if (!keep) {
    show(*app, workstation, ConnectionState(ConnectionState::Idle{}));
    co_return;
  }
  const bool fresh = co_await take_up(app->connections.supervisor, workstation);
  if (fresh) start_reconnect(app, workstation);
}

// Runs one workstation's reconnect from the drop to a final state. Each round first handles the
// states that end the loop, then checks that the connection is still wanted, then waits or dials;
// state::next picks the following state, and it is shown right after.
asio::awaitable<void> reconnect(Handle app, std::string workstation) {
  Supervisor& s = app->connections.supervisor;
  const Instant started = Steady::now();
  std::uint32_t dials = 0;
  auto wake = std::make_shared<rt::Notify>();
  {
    auto wakes = co_await s.wakes.lock();
    (*wakes)[workstation] = wake;
  }
  attempts::Clock clock = [] { return Steady::now(); };

  ConnectionState now = state::next(ConnectionState::Connected{}, StateEvent::Dropped{}, jitter(*app));
  show(*app, workstation, now);
  for (;;) {
    // A dial that succeeded is finished whatever else changed: the connection is in the registry, and one wanted
    // only for a retryable failure stops being wanted the moment that dial clears the failure.
    if (now.is<ConnectionState::Connected>()) {
      // Connected was shown right after the dial; it is sent again once terminals and streams have
      // been through reattaching.
      co_await reattach(*app, workstation);
      record_connection(events::EventKind::reconnected, workstation, std::pair{started, dials});
      show(*app, workstation, now);
      break;
    }
    if (now.is<ConnectionState::Failed>()) {
      if (app->hooks.give_up_lost_on) co_await app->hooks.give_up_lost_on(workstation);
      break;
    }
    if (now.is<ConnectionState::Idle>()) break;
    const bool keep = co_await wanted(*app, workstation);
    if (!keep) {
      now = state::next(std::move(now), StateEvent::Stopped{}, jitter(*app));
      show(*app, workstation, now);
      break;
    }
    if (const auto* waiting = std::get_if<ConnectionState::Waiting>(&now.value)) {
      const auto backoff = std::chrono::milliseconds(waiting->retry_in_ms);
      const auto cached = co_await app->connections.attempts.retry_delay(workstation, clock);
      // The longer of the two waits wins: a backoff of 2 s with 5 s left in the attempts gives 5
      // s.
      const auto delay = std::max<rt::Clock::duration>(backoff, cached);
      auto slept = pause(app->timing.wait, delay);
      auto woken = wake->wait();
      (void)co_await rt::select(std::move(slept), std::move(woken));
      // Reached when the time is up or retry rang; both count as the retry being due.
      now = state::next(std::move(now), StateEvent::RetryDue{}, jitter(*app));
      show(*app, workstation, now);
      continue;
    }
    // Connecting.
    ++dials;
    auto dialled = co_await dial_again(*app, workstation);
    StateEvent event = dialled ? StateEvent(StateEvent::Connected{})
                               : StateEvent(StateEvent::DialFailed{dialled.error().message, dialled.error().retryable});
    now = state::next(std::move(now), std::move(event), jitter(*app));
    show(*app, workstation, now);
  }

  {
    auto wakes = co_await s.wakes.lock();
    auto it = wakes->find(workstation);
    if (it != wakes->end() && it->second == wake) wakes->erase(it);
  }
  {
    // Released last: while the name is in the set take_up starts no second task, so this one's
    // cleanup can't overlap with a successor.
    auto supervising = co_await s.supervising.lock();
    supervising->erase(workstation);
  }
}

// Failures are handled one by one and don't stop the rest: a terminal is only logged, a stream is
// also given up.
asio::awaitable<void> reattach(const App& app, std::string workstation) {
  const Hooks& h = app.hooks;
  if (h.terminals.on && h.terminals.attach) {
    const auto terminals = co_await h.terminals.on(workstation);
    for (const auto& terminal : terminals) {
      auto attached = co_await h.terminals.attach(terminal);
      if (!attached) std::cerr << "terminal " << terminal << " didn't reattach: " << attached.error() << '\n';
    }
  }
  if (h.streams.on && h.streams.attach) {
    const auto streams = co_await h.streams.on(workstation);
    for (const auto& stream : streams) {
      auto resumed = co_await h.streams.attach(stream);
      if (resumed) continue;
      std::cerr << "session host stream " << stream << " didn't resume: " << resumed.error() << '\n';
      if (h.give_up) co_await h.give_up(stream);
    }
  }
}

asio::awaitable<void> probe_all(Handle app) {
  auto entries = co_await app->connections.connections.entries();
  for (auto& [workstation, live] : entries) {
    // Probed one after another; an entry that doesn't answer takes the same path as a reported
    // drop, with the serial of the connection that was probed.
    const bool answered = co_await answers(*app, live.connection);
    if (!answered) co_await dropped(app, workstation, live.serial);
  }
}

asio::awaitable<void> retry(const App& app, std::string workstation) {
  attempts::Clock clock = [] { return Steady::now(); };
  co_await app.connections.attempts.retry(workstation, clock);
  // The attempts are dealt with before the wake, so the woken task doesn't act on their earlier
  // state. Without a running task there is nobody to wake.
  auto wakes = co_await app.connections.supervisor.wakes.lock();
  if (auto it = wakes->find(workstation); it != wakes->end()) it->second->notify_one();
}

events::EventFields connection_fields(std::string_view workstation,
                                      std::optional<std::pair<Instant, std::uint32_t>> reconnect) {
  events::EventFields f;
  // An identifier telemetry doesn't accept leaves the field empty; the event still goes out.
  if (auto id = events::WorkstationId::parse(std::string(workstation))) f.workstation_id = std::move(*id);
  if (reconnect) {
    f.duration_ms = dial::whole_ms(Steady::now() - reconnect->first);
    f.count = reconnect->second;
  }
  return f;
}

void record_connection(events::EventKind kind, std::string_view workstation,
                       std::optional<std::pair<Instant, std::uint32_t>> reconnect) {
  telemetry::record(kind, connection_fields(workstation, reconnect));
}

}  // namespace connection::supervisor
