#pragma once
// An unbounded multi-producer channel. `send` never waits; `receive` awaits the next item. The end is explicit:
// once the channel is closed (by either side) or every Sender is gone, the receiver still gets every buffered
// item, then std::nullopt, the end. A cancelled receive takes no item.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/rt/wait_queue.hpp"

namespace platform::rt {

namespace asio = boost::asio;

// The channel no longer takes items (closed, or its receiver is gone).
struct ChannelClosed {
  friend bool operator==(ChannelClosed, ChannelClosed) = default;
};

namespace detail {

template <class T>
struct ChannelState : State {
  std::deque<T> items;
  std::size_t senders = 1;
  bool closed = false;         // no more sends; the buffered items still go out
  bool receiver_gone = false;  // sends fail and nothing is kept
  bool ended() const noexcept { return closed || senders == 0; }
  void close_locked(Wakes& wakes) {
    closed = true;
    waiters.wake_all(wakes);
  }
};

}  // namespace detail

template <class T>
class Receiver;

// A sending end; copies share the channel, and the receiver sees the end once the last copy is gone.
template <class T>
class Sender {
 public:
  Sender(const Sender& o) : state_(o.state_) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    if (--state_->senders == 0) state_->waiters.wake_all(wakes);
  }

  // Queues `value`; never waits. Fails when the channel was closed or its receiver is gone.
  platform::base::Result<void, ChannelClosed> send(T value) const {
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    if (state_->ended() || state_->receiver_gone) return platform::base::unexpected(ChannelClosed{});
    state_->items.push_back(std::move(value));
    if (!state_->waiters.empty()) state_->waiters.wake_front(wakes);
    return {};
  }
  // Ends the channel for every sender; the receiver still gets what is buffered, then the end.
  void close() const {
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    state_->close_locked(wakes);
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed || state_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end. Move-only; destroying it drops the buffered items and makes sends fail.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    gone();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Receiver() { gone(); }

  // The next item, or std::nullopt once the channel has ended and nothing is buffered.
  asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    for (;;) {
      {
        std::lock_guard lock(state->mu);
        if (!state->items.empty()) {
          T value = std::move(state->items.front());
          state->items.pop_front();
          co_return std::optional<T>(std::move(value));
        }
        if (state->ended()) co_return std::nullopt;
      }
      detail::ErrorCode ec =
          co_await detail::suspend(state, [&state] { return !state->items.empty() || state->ended(); });
      if (ec) detail::throw_cancelled();
      // Woken, but asked to stop before it ran: leave the item for the next receive.
      asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
      if (detail::stop_requested(cancellation)) detail::throw_cancelled();
    }
  }
  // Every item buffered now, in order, without waiting (empty when there is none): a reader that is behind takes a
  // burst in one step rather than one wake-up per item.
  std::deque<T> take_buffered() {
    std::deque<T> taken;
    std::lock_guard lock(state_->mu);
    taken.swap(state_->items);
    return taken;
  }
  // Ends the channel: sends fail from now on; buffered items still come out, then the end.
  void close() {
    detail::Wakes wakes;
    std::lock_guard lock(state_->mu);
    state_->close_locked(wakes);
  }
  // How many receives wait for an item now (diagnostics).
  std::size_t waiting() const { return state_->waiting(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void gone() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    dropped.swap(state_->items);
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform::rt
