/*
 * Moves waiters between a FIFO list and a batch of wakes, which posts each handler to its task's
 * executor when the batch is destroyed. The `queued` flag settles whether a wake or a cancellation
 * gets a waiter.
 */
#include "platform/rt/wait_queue.hpp"

#include <boost/asio/post.hpp>

namespace platform::rt::detail {

Wakes::~Wakes() {
  // The handler stays in the waiter until it runs (see Waiter::handler).
  for (auto& [waiter, ec] : wakes_) {
    // Copied out first, because the capture below moves `waiter` away.
    asio::any_io_executor executor = waiter->executor;
    asio::post(executor, [waiter = std::move(waiter), ec = ec] { std::move (*waiter->handler)(ec); });
  }
}

void Wakes::add(WaiterPtr waiter, ErrorCode ec) { wakes_.emplace_back(std::move(waiter), ec); }

void WaitQueue::push(WaiterPtr waiter) {
  Waiter& w = *waiter;
  list_.push_back(std::move(waiter));
  w.at = std::prev(list_.end());
  w.queued = true;
}

// The queue must not be empty.
WaiterPtr WaitQueue::pop() {
  WaiterPtr w = std::move(list_.front());
  list_.pop_front();
  w->queued = false;
  return w;
}

bool WaitQueue::remove(const WaiterPtr& waiter) {
  // After a pop, `at` is no longer a valid iterator, so a late cancellation must stop here.
  if (!waiter->queued) return false;
  waiter->queued = false;
  list_.erase(waiter->at);
  return true;
}

void WaitQueue::wake_front(Wakes& wakes, ErrorCode ec) { wakes.add(pop(), ec); }

void WaitQueue::wake_all(Wakes& wakes, ErrorCode ec) {
  while (!list_.empty()) wakes.add(pop(), ec);
}

void throw_cancelled() { throw boost::system::system_error(asio::error::operation_aborted); }

bool is_cancellation(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return true;
    throw;
  }
}

}  // namespace platform::rt::detail
