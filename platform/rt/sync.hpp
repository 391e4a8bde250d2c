#pragma once
// Async locks, semaphores and notifications. All are safe to use from every runtime thread; the notifications
// may also be fired from plain threads (the GTK main thread). Waiters are served in FIFO order. A wait that is
// cancelled leaves the queue and unwinds its task (operation_aborted) without taking anything.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/rt/wait_queue.hpp"

namespace platform::rt {

namespace asio = boost::asio;

namespace detail {
struct MutexState;
struct SemaphoreState;
struct NotifyState;
struct WaitersNotifyState;
}  // namespace detail

// Ownership of a Mutex, released when the guard dies (or by `unlock`). Movable.
class MutexGuard {
 public:
  MutexGuard() = default;
  explicit MutexGuard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
  MutexGuard(MutexGuard&& o) noexcept : state_(std::move(o.state_)) {}
  MutexGuard& operator=(MutexGuard&& o) noexcept;
  ~MutexGuard() { unlock(); }
  bool owns_lock() const noexcept { return state_ != nullptr; }
  void unlock() noexcept;

 private:
  std::shared_ptr<detail::MutexState> state_;
};

// An async mutex, FIFO fair: `unlock` hands the lock straight to the longest waiter. Not re-entrant.
class Mutex {
 public:
  Mutex();
  asio::awaitable<MutexGuard> lock();
  std::optional<MutexGuard> try_lock();
  // How many tasks wait for the lock now (diagnostics).
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::MutexState> state_;
};

// A value reached only through its own async Mutex.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(MutexGuard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    void unlock() noexcept { guard_.unlock(); }

   private:
    MutexGuard guard_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  asio::awaitable<Lock> lock() {
    MutexGuard guard = co_await mutex_.lock();
    co_return Lock(std::move(guard), &value_);
  }
  std::optional<Lock> try_lock() {
    std::optional<MutexGuard> guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Lock(std::move(*guard), &value_);
  }

 private:
  Mutex mutex_;
  T value_;
};

// The semaphore was closed: no permit will be given any more.
struct SemaphoreClosed {
  friend bool operator==(SemaphoreClosed, SemaphoreClosed) = default;
};

// Permits of a Semaphore, given back when the permit dies (or by `release`). Movable.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
      : state_(std::move(state)), count_(count) {}
  SemaphorePermit(SemaphorePermit&& o) noexcept : state_(std::move(o.state_)), count_(std::exchange(o.count_, 0)) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  ~SemaphorePermit() { release(); }
  std::size_t count() const noexcept { return state_ ? count_ : 0; }
  void release() noexcept;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
  std::size_t count_ = 0;
};

// A counting semaphore, FIFO: a waiter is served only after every earlier waiter, even when enough permits for
// it alone are free. `close` ends every wait with SemaphoreClosed; permits already held stay valid.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  asio::awaitable<platform::base::Result<SemaphorePermit, SemaphoreClosed>> acquire(std::size_t count = 1);
  // A permit when `count` are free now and nobody waits before; nothing otherwise (also when closed).
  std::optional<SemaphorePermit> try_acquire(std::size_t count = 1);
  void add_permits(std::size_t count);
  void close();
  bool is_closed() const;
  std::size_t available() const;
  // How many tasks wait for permits now (diagnostics).
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

// The notification with a stored wake: `notify_one` wakes the longest waiter; fired while nobody waits, it is
// stored and ends the next `wait` at once (one stored wake: more notifications before that wait add nothing).
// Copy a shared_ptr to share it.
class Notify {
 public:
  Notify();
  void notify_one();
  asio::awaitable<void> wait();
  // How many tasks wait now (diagnostics).
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

// The notification that wakes only current waiters: `notify_waiters` wakes every task waiting at that moment;
// nothing is stored, so a later `wait` is not ended by an earlier notification. A Listener made with `listen`
// counts notifications from the moment it was made, for a wait that starts later.
class WaitersNotify {
 public:
  class Listener {
   public:
    // Ends once a notification came after `listen`; at once when one already came.
    asio::awaitable<void> wait();

   private:
    friend class WaitersNotify;
    Listener(std::shared_ptr<detail::WaitersNotifyState> state, std::uint64_t seen)
        : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<detail::WaitersNotifyState> state_;
    std::uint64_t seen_;
  };

  WaitersNotify();
  void notify_waiters();
  Listener listen() const;
  asio::awaitable<void> wait();
  // How many tasks wait now, listeners included (diagnostics).
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::WaitersNotifyState> state_;
};

}  // namespace platform::rt
