#include "platform/rt/time.hpp"

#include <boost/asio/steady_timer.hpp>

namespace platform::rt {

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep(Clock::duration duration) {
  Clock::time_point deadline = Clock::now() + duration;
  co_await sleep_until(deadline);
}

namespace detail {

bool is_cancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return true;
    throw;
  }
}

}  // namespace detail

}  // namespace platform::rt
