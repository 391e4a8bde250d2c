#pragma once
// select: runs two awaitables at once on the calling task's executor; the first to finish wins and the other is
// cancelled (and awaited until it has unwound). The result says which won. When the loser had finished too before
// its cancellation took hold, its result is kept as well, so a consumed wake, permit or item is never dropped
// unseen.

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/rt/wait_queue.hpp"

namespace platform::rt {

namespace asio = boost::asio;

// What an awaitable of T yields in a select: T, or std::monostate for void.
template <class T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class A, class B>
struct Selected {
  std::size_t winner = 0;   // 0: the first awaitable finished first; 1: the second
  std::optional<A> first;   // set when the first won, or finished anyway
  std::optional<B> second;  // set when the second won, or finished anyway
};

namespace detail {

template <class T>
asio::awaitable<std::optional<Outcome<T>>> optional_of(asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    co_return std::optional<std::monostate>(std::in_place);
  } else {
    T value = co_await std::move(a);
    co_return std::optional<T>(std::move(value));
  }
}

}  // namespace detail

template <class A, class B>
asio::awaitable<Selected<Outcome<A>, Outcome<B>>> select(asio::awaitable<A> a, asio::awaitable<B> b) {
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, detail::optional_of<A>(std::move(a)), asio::deferred),
      asio::co_spawn(executor, detail::optional_of<B>(std::move(b)), asio::deferred));
  auto done = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  Selected<Outcome<A>, Outcome<B>> out;
  out.winner = std::get<0>(done)[0];
  bool first_cancelled = detail::is_cancellation(std::get<1>(done));
  bool second_cancelled = detail::is_cancellation(std::get<3>(done));
  if (!first_cancelled) out.first = std::move(std::get<2>(done));
  if (!second_cancelled) out.second = std::move(std::get<4>(done));
  // The winner itself cancelled means this task was cancelled: unwind it.
  if ((out.winner == 0 && first_cancelled) || (out.winner == 1 && second_cancelled)) detail::throw_cancelled();
  co_return out;
}

}  // namespace platform::rt
