#pragma once
// Running a task on a strand and awaiting it from another executor, with the caller's cancellation carried over.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace platform::rt {

namespace detail {

// The caller's cancellation, handed to a task on the strand. Boost 1.81's co_spawn is unsafe to connect to the
// caller's slot directly: its own cross-executor handler posts a bare pointer to its signal, which a request that
// crosses the task's end leaves pointing at freed memory; and its extra await after the task throws once
// cancellation was requested, on the strand's thread. So a request is carried onto the strand in a shared relay
// and emitted only while the task runs, which has turned such throws off and reads its cancellation state.
struct CancelRelay {
  boost::asio::cancellation_signal signal;  // emitted on the strand only
  bool started = false;
  bool finished = false;
  std::optional<boost::asio::cancellation_type> requested;
};

template <class T>
boost::asio::awaitable<T> relayed(std::shared_ptr<CancelRelay> relay, boost::asio::awaitable<T> task) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  relay->started = true;
  if (relay->requested) relay->signal.emit(*relay->requested);
  struct Finish {
    CancelRelay& r;
    ~Finish() { r.finished = true; }
  } finish{*relay};
  co_return co_await std::move(task);
}

}  // namespace detail

// Awaits `task` run on `strand`. What the task throws reaches the caller.
template <class T, class Executor>
boost::asio::awaitable<T> on_strand(const boost::asio::strand<Executor>& strand, boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto relay = std::make_shared<detail::CancelRelay>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  asio::cancellation_slot slot = state.slot();
  if (slot.is_connected())
    slot.assign([relay, strand](asio::cancellation_type type) {
      asio::post(strand, [relay, type] {
        if (relay->finished) return;
        if (relay->started)
          relay->signal.emit(type);
        else
          relay->requested = type;
      });
    });
  auto bound = asio::bind_cancellation_slot(relay->signal.slot(), asio::use_awaitable);
  struct Clear {
    asio::cancellation_slot& s;
    ~Clear() {
      if (s.is_connected()) s.clear();
    }
  } clear{slot};
  co_return co_await asio::co_spawn(strand, detail::relayed(relay, std::move(task)), std::move(bound));
}

}  // namespace platform::rt
