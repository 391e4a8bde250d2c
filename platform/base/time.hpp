#pragma once
// Clocks. The wall clock gives Unix milliseconds; the monotonic clock measures elapsed time and stands still
// while the computer sleeps.

#include <chrono>
#include <cstdint>

namespace platform::base {

using WallClock = std::chrono::system_clock;
using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

// Milliseconds since the Unix epoch of a wall-clock time (whole seconds × 1000 plus the rest rounded down);
// 0 for a time before the epoch.
std::uint64_t unix_ms(WallClock::time_point t) noexcept;

// The wall clock now, in milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t now_ms() noexcept;

Instant monotonic_now() noexcept;

// A duration in whole milliseconds (whole seconds × 1000 plus the rest rounded down); 0 when negative.
template <class Rep, class Period>
constexpr std::uint64_t whole_ms(std::chrono::duration<Rep, Period> d) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Whole milliseconds from `since` to now on the monotonic clock; 0 when `since` lies in the future.
std::uint64_t elapsed_ms(Instant since) noexcept;

}  // namespace platform::base
