#pragma once
// The waiting core shared by every primitive of the runtime (internal). A primitive keeps its state behind one
// std::mutex with a FIFO queue of waiters. A waiter is a suspended task's completion handler; it is resumed by
// posting to the task's own executor after the lock is released, never inline under the lock. A cancelled wait
// (Asio per-operation cancellation) leaves the queue under the same lock, so a wait either is granted or is
// cancelled, never both.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace platform::rt::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

struct Waiter {
  asio::any_io_executor executor;
  // Emplaced from the task's own handler: Boost 1.81's any_completion_handler recurses without end when it is
  // move-assigned or built from another any_completion_handler.
  std::optional<asio::any_completion_handler<void(ErrorCode)>> handler;
  std::size_t need = 1;  // permits asked for (semaphore); 1 elsewhere
  bool queued = false;
  std::list<std::shared_ptr<Waiter>>::iterator at;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// Resumptions decided under a lock and run when this object dies. Declare it before the lock guard, so that the
// guard is released first.
class Wakes {
 public:
  Wakes() = default;
  Wakes(const Wakes&) = delete;
  Wakes& operator=(const Wakes&) = delete;
  ~Wakes();
  void add(WaiterPtr waiter, ErrorCode ec = {});

 private:
  std::vector<std::pair<WaiterPtr, ErrorCode>> wakes_;
};

// FIFO queue of waiters; every member is called with the owner's lock held.
class WaitQueue {
 public:
  bool empty() const noexcept { return list_.empty(); }
  std::size_t size() const noexcept { return list_.size(); }
  const WaiterPtr& front() const noexcept { return list_.front(); }
  void push(WaiterPtr waiter);
  WaiterPtr pop();
  bool remove(const WaiterPtr& waiter);  // false when it had already left the queue
  void wake_front(Wakes& wakes, ErrorCode ec = {});
  void wake_all(Wakes& wakes, ErrorCode ec = {});

 private:
  std::list<WaiterPtr> list_;
};

// Base of every primitive's shared state.
class State {
 public:
  virtual ~State() = default;
  // Runs under `mu` after a cancelled waiter left the queue (a semaphore may now serve the next one).
  virtual void on_cancelled_locked(Wakes&) {}
  // How many tasks wait now; a diagnostic that may be stale as soon as it is read.
  std::size_t waiting() const {
    std::lock_guard lock(mu);
    return waiters.size();
  }

  mutable std::mutex mu;
  WaitQueue waiters;
};

struct CancelWait {
  std::shared_ptr<State> state;
  WaiterPtr waiter;
  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    Wakes wakes;
    std::lock_guard lock(state->mu);
    if (state->waiters.remove(waiter)) {
      wakes.add(waiter, asio::error::operation_aborted);
      state->on_cancelled_locked(wakes);
    }
  }
};

// Suspends the calling task on `state` unless `ready()`, called under `state->mu`, lets it go on at once.
// Completes with no error when granted (by `ready` or by a wake), with operation_aborted when the wait was
// cancelled, or with whatever code a wake carries (closed channels and semaphores).
template <class Ready>
asio::awaitable<ErrorCode> suspend(std::shared_ptr<State> state, Ready ready, std::size_t need = 1) {
  auto initiate = [&state, &ready, need](auto handler) {
    auto waiter = std::make_shared<Waiter>();
    waiter->need = need;
    waiter->executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    waiter->handler.emplace(std::move(handler));
    Wakes wakes;
    std::lock_guard lock(state->mu);
    if (ready()) {
      wakes.add(std::move(waiter));
      return;
    }
    // The slot belongs to this task and is emplaced before any other thread can see the waiter.
    if (slot.is_connected()) slot.template emplace<CancelWait>(state, waiter);
    state->waiters.push(std::move(waiter));
  };
  std::tuple<ErrorCode> done =
      co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>, void(ErrorCode)>(
          initiate, asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(done);
}

// Ends the calling task the way Asio ends a cancelled operation.
[[noreturn]] void throw_cancelled();

// True for the exception a cancelled operation ends with; false for no exception; rethrows any other.
bool is_cancellation(const std::exception_ptr& e);

// Whether the calling task has been asked to stop. Read inline with
// `co_await asio::this_coro::cancellation_state`: awaiting another coroutine would itself throw when cancelled.
inline bool stop_requested(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace platform::rt::detail
