/*
 * Computes connection states as plain values. next maps a state and an event to the following
 * state, backoff supplies the delay that a waiting state carries, and name and write_json give the
 * form shown outside. Nothing here sleeps or draws random numbers: the caller keeps the current
 * state, passes the jitter in and delivers RetryDue when the delay is over.
 */
#include "src/connection/state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/base/overloaded.hpp"
#include "platform/base/time.hpp"

namespace connection::state {

namespace base = platform::base;
using State = ConnectionState;
using Event = StateEvent;

std::string_view ConnectionState::name() const noexcept {
  // There is no catch-all lambda, so a new alternative in Variant fails to compile here until it
  // gets a name.
  return std::visit(base::Overloaded{
                        [](const Idle&) { return std::string_view("idle"); },
                        [](const Connecting&) { return std::string_view("connecting"); },
                        [](const Connected&) { return std::string_view("connected"); },
                        [](const Waiting&) { return std::string_view("waiting"); },
                        [](const Failed&) { return std::string_view("failed"); },
                    },
                    value);
}

void ConnectionState::write_json(platform::json::Record& out) const {
  out["state"] = name();
  std::visit(base::Overloaded{
                 [](const Idle&) {},
                 [&](const Connecting& s) { out["attempt"] = s.attempt; },
                 [](const Connected&) {},
                 [&](const Waiting& s) {
                   out["attempt"] = s.attempt;
                   out["retry_in_ms"] = s.retry_in_ms;
                   out["error"] = s.error;
                 },
                 [&](const Failed& s) { out["error"] = s.error; },
             },
             value);
}

ConnectionState next(ConnectionState current, StateEvent event, double jitter) {
  // Tested before the state, because this is the one event that leaves Failed.
  if (std::holds_alternative<Event::Stopped>(event.value)) return State::Idle{};

  if (auto* connecting = std::get_if<State::Connecting>(&current.value)) {
    if (std::holds_alternative<Event::Connected>(event.value)) return State::Connected{};
    if (auto* failed = std::get_if<Event::DialFailed>(&event.value)) {
      if (!failed->retryable) return State::Failed{std::move(failed->error)};
      // The attempt stays that of the failed dial; RetryDue raises it. Attempt 4 with jitter 0
      // waits 500 ms × 8 × 0.5 = 2000 ms.
      const std::uint64_t delay = base::whole_ms(backoff(connecting->attempt, jitter));
      return State::Waiting{connecting->attempt, delay, std::move(failed->error)};
    }
    return current;
  }
  if (std::holds_alternative<State::Connected>(current.value)) {
    if (std::holds_alternative<Event::Dropped>(event.value)) {
      return State::Waiting{0, base::whole_ms(backoff(1, jitter)), std::string(kDroppedError)};
    }
    return current;
  }
  if (auto* waiting = std::get_if<State::Waiting>(&current.value)) {
    if (std::holds_alternative<Event::RetryDue>(event.value)) {
      // Saturate rather than wrap: a wrapped count would restart the back-off from its shortest delay.
      const std::uint32_t attempt =
          waiting->attempt == std::numeric_limits<std::uint32_t>::max() ? waiting->attempt : waiting->attempt + 1;
      return State::Connecting{attempt};
    }
    return current;
  }
  // Idle and Failed end up here. No event leads from them to Connecting, so the caller has to set
  // the first Connecting itself.
  return current;
}

std::chrono::nanoseconds backoff(std::uint32_t attempt, double jitter) {
  using std::chrono::milliseconds;
  const std::uint32_t n = attempt == 0 ? 0 : attempt - 1;
  // The limit of 16 keeps the shift defined for huge attempts. It never shortens a wait, since n =
  // 6 already gives 32000 ms, above the cap.
  const milliseconds base_delay = kBackoffBase * (std::int64_t{1} << std::min<std::uint32_t>(n, 16));
  const milliseconds capped = std::min<milliseconds>(base_delay, kBackoffCap);
  // `!(jitter >= 0)` also catches NaN, which would otherwise give an undefined conversion below.
  const double clamped = !(jitter >= 0.0) ? 0.0 : std::min(jitter, 1.0);
  const double factor = 0.5 + 0.5 * clamped;
  const double seconds = std::chrono::duration<double>(capped).count() * factor;
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

}  // namespace connection::state
