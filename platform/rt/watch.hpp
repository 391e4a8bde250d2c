#pragma once
// A single-value watch channel. The Watch (the one sender) holds the value; receivers read the current value
// and await changes. Every publication advances a version; a receiver remembers the version it has seen. When
// the Watch is destroyed, receivers that have seen everything end their wait with WatchClosed.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/rt/wait_queue.hpp"

namespace platform::rt {

namespace asio = boost::asio;

// The Watch was destroyed: no change will come.
struct WatchClosed {
  friend bool operator==(WatchClosed, WatchClosed) = default;
};

namespace detail {

template <class T>
struct WatchState : State {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  bool closed = false;
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // The current value; leaves it unseen.
  T borrow() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }
  // The current value, now marked seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mu);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mu);
    return state_->version != seen_;
  }
  // Ends when a version not yet seen exists (at once when one does) and marks it seen; WatchClosed when the Watch
  // is gone and nothing unseen is left.
  asio::awaitable<platform::base::Result<void, WatchClosed>> changed() {
    auto state = state_;
    std::uint64_t seen = seen_;
    detail::ErrorCode ec =
        co_await detail::suspend(state, [&state, seen] { return state->version != seen || state->closed; });
    if (ec) detail::throw_cancelled();
    std::lock_guard lock(state->mu);
    if (state->version == seen) co_return platform::base::unexpected(WatchClosed{});
    seen_ = state->version;
    co_return platform::base::Result<void, WatchClosed>();
  }

 private:
  template <class>
  friend class Watch;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& o) noexcept {
    close();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Watch() { close(); }

  // Replaces the value and wakes every receiver, even when the value is unchanged.
  void publish(T value) {
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.wake_all(wakes);
  }
  // Compares under the lock: an equal value leaves everything untouched and wakes nobody. True when it changed.
  bool publish_if_changed(T value) {
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    if (state_->value == value) return false;
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.wake_all(wakes);
    return true;
  }
  T get() const {
    std::lock_guard lock(state_->mu);
    return state_->value;
  }
  // A receiver for which the present value counts as seen.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mu);
    return WatchReceiver<T>(state_, state_->version);
  }
  // How many receivers wait for a change now (diagnostics).
  std::size_t waiting() const { return state_->waiting(); }

 private:
  void close() {
    if (!state_) return;
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->waiters.wake_all(wakes);
  }
  std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace platform::rt
