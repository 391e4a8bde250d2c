/*
 * Mutex, semaphore and notifications as coroutine waits over a shared state block that holds a
 * lock `mu` and a queue of waiters. A waiting call passes `suspend` a check that returns true when
 * the task need not wait, having taken what it wants, or false to have it queue. The giving side
 * takes `mu`, changes the state and pops waiters into a `Wakes`. A woken lock or permit waiter
 * already owns what it asked for, so it takes nothing more on resuming.
 */
#include "platform/rt/sync.hpp"

namespace platform::rt {

namespace detail {

struct MutexState : State {
  bool locked = false;

  // Hands the lock to the longest waiter, or frees it.
  void unlock() {
    // Declared before the lock guard, so it is destroyed only after `mu` is released. The other
    // functions that declare a `Wakes` keep this order too.
    Wakes wakes;
    std::lock_guard lock(mu);
    if (waiters.empty()) {
      locked = false;
    } else {
      // `locked` stays true through the hand-over, so no newcomer can take the lock before the
      // woken waiter runs.
      waiters.wake_front(wakes);
    }
  }
};

struct SemaphoreState : State {
  explicit SemaphoreState(std::size_t p) : available(p) {}
  std::size_t available;
  bool closed = false;

  // Needs `mu` held. Stops at the first waiter that cannot be served: with 3 free and requests for
  // 2, 2 and 1 queued, the first leaves 1 free and the third waits behind the second.
  void serve_locked(Wakes& wakes) {
    while (!closed && !waiters.empty() && waiters.front()->need <= available) {
      available -= waiters.front()->need;
      waiters.wake_front(wakes);
    }
  }
  // A cancelled waiter at the head may have held back smaller requests behind it.
  void on_cancelled_locked(Wakes& wakes) override { serve_locked(wakes); }
  void release(std::size_t count) {
    Wakes wakes;
    std::lock_guard lock(mu);
    available += count;
    serve_locked(wakes);
  }
};

struct NotifyState : State {
  bool stored = false;
  void notify_one() {
    Wakes wakes;
    std::lock_guard lock(mu);
    if (waiters.empty()) {
      stored = true;
    } else {
      waiters.wake_front(wakes);
    }
  }
};

struct WaitersNotifyState : State {
  std::uint64_t generation = 0;
};

}  // namespace detail

MutexGuard& MutexGuard::operator=(MutexGuard&& o) noexcept {
  if (this != &o) {
    unlock();
    state_ = std::move(o.state_);
  }
  return *this;
}

void MutexGuard::unlock() noexcept {
  // Emptying `state_` first makes a second unlock, or the destructor after it, do nothing.
  if (auto state = std::move(state_)) state->unlock();
}

Mutex::Mutex() : state_(std::make_shared<detail::MutexState>()) {}

asio::awaitable<MutexGuard> Mutex::lock() {
  // The copy in the coroutine frame keeps the state alive if the Mutex is destroyed while this
  // task waits.
  auto state = state_;
  detail::ErrorCode ec = co_await detail::suspend(state, [&state] {
    if (state->locked) return false;
    state->locked = true;
    return true;
  });
  if (ec) detail::throw_cancelled();
  // Granted: from here the lock is ours, and the guard gives it back even if the task is cancelled now.
  co_return MutexGuard(std::move(state));
}

std::optional<MutexGuard> Mutex::try_lock() {
  std::lock_guard lock(state_->mu);
  // No look at the queue is needed: while anyone waits, `locked` is true.
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return MutexGuard(state_);
}

std::size_t Mutex::waiting() const { return state_->waiting(); }

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    release();
    state_ = std::move(o.state_);
    count_ = std::exchange(o.count_, 0);
  }
  return *this;
}

void SemaphorePermit::release() noexcept {
  if (auto state = std::move(state_)) state->release(std::exchange(count_, 0));
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

asio::awaitable<platform::base::Result<SemaphorePermit, SemaphoreClosed>> Semaphore::acquire(std::size_t count) {
  auto state = state_;
  bool closed = false;
  detail::ErrorCode ec = co_await detail::suspend(
      state,
      [&state, &closed, count] {
        if (state->closed) {
          // Returning true here only ends the wait without queueing; no permit was taken, and the
          // flag tells this apart from a grant.
          closed = true;
          return true;
        }
        if (!state->waiters.empty() || state->available < count) return false;
        state->available -= count;
        return true;
      },
      count);
  // Tested first: cancellation unwinds the task, while `close` wakes waiters with shut_down, which
  // becomes SemaphoreClosed.
  if (ec == asio::error::operation_aborted) detail::throw_cancelled();
  if (ec || closed) co_return platform::base::unexpected(SemaphoreClosed{});
  co_return SemaphorePermit(std::move(state), count);
}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(state_->mu);
  if (state_->closed || !state_->waiters.empty() || state_->available < count) return std::nullopt;
  state_->available -= count;
  return SemaphorePermit(state_, count);
}

void Semaphore::add_permits(std::size_t count) { state_->release(count); }

void Semaphore::close() {
  detail::Wakes wakes;
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->waiters.wake_all(wakes, asio::error::shut_down);
}

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mu);
  return state_->available;
}

std::size_t Semaphore::waiting() const { return state_->waiting(); }

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() { state_->notify_one(); }

std::size_t Notify::waiting() const { return state_->waiting(); }

asio::awaitable<void> Notify::wait() {
  auto state = state_;
  detail::ErrorCode ec = co_await detail::suspend(state, [&state] { return std::exchange(state->stored, false); });
  if (ec) detail::throw_cancelled();
  // Woken, but asked to stop before it ran: give the wake back rather than swallow it.
  asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
  if (detail::stop_requested(cancellation)) {
    // Goes to the longest waiter, or is stored for the next wait if there is none.
    state->notify_one();
    detail::throw_cancelled();
  }
}

WaitersNotify::WaitersNotify() : state_(std::make_shared<detail::WaitersNotifyState>()) {}

void WaitersNotify::notify_waiters() {
  detail::Wakes wakes;
  std::lock_guard lock(state_->mu);
  ++state_->generation;
  state_->waiters.wake_all(wakes);
}

std::size_t WaitersNotify::waiting() const { return state_->waiting(); }

WaitersNotify::Listener WaitersNotify::listen() const {
  std::lock_guard lock(state_->mu);
  return Listener(state_, state_->generation);
}

asio::awaitable<void> WaitersNotify::wait() {
  Listener listener = listen();  // named: g++ 12 mishandles non-trivial temporaries inside co_await
  co_await listener.wait();
}

asio::awaitable<void> WaitersNotify::Listener::wait() {
  auto state = state_;
  std::uint64_t seen = seen_;
  // Compares with the count noted by `listen`: noted 4 and now 6 ends at once. `seen_` is not
  // moved on, so waiting again on the same Listener ends at once too.
  detail::ErrorCode ec = co_await detail::suspend(state, [&state, seen] { return state->generation != seen; });
  if (ec) detail::throw_cancelled();
}

}  // namespace platform::rt
