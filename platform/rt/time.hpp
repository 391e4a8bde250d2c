#pragma once
// Sleeps and time-outs on the monotonic clock. A cancelled sleep ends at once and unwinds the task.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <type_traits>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/base/time.hpp"
#include "platform/rt/select.hpp"

namespace platform::rt {

namespace asio = boost::asio;
using Clock = platform::base::MonotonicClock;

// The awaitable did not finish within its time.
struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

asio::awaitable<void> sleep(Clock::duration duration);
asio::awaitable<void> sleep_until(Clock::time_point deadline);

// Runs `a` until `deadline`; past it, `a` is cancelled and the result is TimedOut. A result that arrived just as
// the time ran out is kept.
template <class T>
asio::awaitable<platform::base::Result<T, TimedOut>> timeout_at(Clock::time_point deadline, asio::awaitable<T> a) {
  asio::awaitable<void> timer = sleep_until(deadline);  // named: g++ 12 and temporaries inside co_await
  auto raced = co_await select(std::move(a), std::move(timer));
  if (!raced.first) co_return platform::base::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>) {
    co_return platform::base::Result<void, TimedOut>();
  } else {
    co_return platform::base::Result<T, TimedOut>(std::move(*raced.first));
  }
}

// Runs `a` for at most `duration`.
template <class T>
asio::awaitable<platform::base::Result<T, TimedOut>> timeout(Clock::duration duration, asio::awaitable<T> a) {
  Clock::time_point deadline = Clock::now() + duration;
  co_return co_await timeout_at(deadline, std::move(a));
}

}  // namespace platform::rt
