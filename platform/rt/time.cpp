/*
 * Suspends the calling task on a timer bound to its own executor; a relative sleep is first turned
 * into a deadline.
 */
#include "platform/rt/time.hpp"

#include <boost/asio/steady_timer.hpp>

namespace platform::rt {

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep(Clock::duration duration) {
  // Awaitables start lazily, so the time counts from the await, not the call.
  Clock::time_point deadline = Clock::now() + duration;
  co_await sleep_until(deadline);
}

}  // namespace platform::rt
