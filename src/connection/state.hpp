#pragma once
// A workstation connection's state as the interface shows it, the pure transition function the reconnect
// supervisor drives, and the randomised exponential back-off of a waiting state.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/json.hpp"

namespace connection::state {

inline constexpr std::chrono::milliseconds kBackoffBase{500};    // the first wait after a failed dial or a drop
inline constexpr std::chrono::milliseconds kBackoffCap{30'000};  // the longest wait, before the jitter

inline constexpr std::string_view kDroppedError = "The connection to your workstation dropped.";

struct ConnectionState {
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Connecting {
    std::uint32_t attempt = 0;  // the number of the dial in progress
    bool operator==(const Connecting&) const = default;
  };
  struct Connected {
    bool operator==(const Connected&) const = default;
  };
  struct Waiting {
    std::uint32_t attempt = 0;  // the number of the dial that failed; 0 after a drop
    std::uint64_t retry_in_ms = 0;
    std::string error;
    bool operator==(const Waiting&) const = default;
  };
  struct Failed {
    std::string error;
    bool operator==(const Failed&) const = default;
  };
  using Variant = std::variant<Idle, Connecting, Connected, Waiting, Failed>;

  Variant value;

  ConnectionState() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, ConnectionState>)ConnectionState(T&& v)
      : value(std::forward<T>(v)) {}

  template <class S>
  bool is() const noexcept {
    return std::holds_alternative<S>(value);
  }

  // "idle", "connecting", "connected", "waiting" or "failed".
  std::string_view name() const noexcept;

  // Adds "state" and the variant's fields, in declared order, to an event object that already holds the
  // workstation identifier.
  void write_json(platform::json::Record& out) const;

  bool operator==(const ConnectionState&) const = default;
};

struct StateEvent {
  struct Connected {};  // a dial succeeded
  struct DialFailed {   // a dial failed with this message and retryable flag
    std::string error;
    bool retryable = false;
  };
  struct Dropped {};   // the live connection was lost
  struct RetryDue {};  // the wait is over, or the member asked to retry now
  struct Stopped {};   // the workstation is no longer wanted
  using Variant = std::variant<Connected, DialFailed, Dropped, RetryDue, Stopped>;

  Variant value;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, StateEvent>)StateEvent(T&& v)
      : value(std::forward<T>(v)) {}
};

// The state after `event`. Only the listed pairs change the state: Connected and DialFailed act on Connecting,
// Dropped on Connected, RetryDue on Waiting, Stopped on everything; any other event is dropped. `jitter` is a
// fresh uniform number in [0, 1) that sets a new waiting state's delay.
ConnectionState next(ConnectionState current, StateEvent event, double jitter);

// kBackoffBase × 2^min(attempt − 1, 16) capped at kBackoffCap, times 0.5 + 0.5 × jitter (jitter clamped to [0, 1]),
// rounded to the nearest nanosecond. Attempt 0 counts as attempt 1.
std::chrono::nanoseconds backoff(std::uint32_t attempt, double jitter);

}  // namespace connection::state
