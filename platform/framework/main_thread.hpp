#pragma once
// From a task of the shared runtime to the main loop and back: `co_await on_main_await(fn)` runs `fn` on the main
// thread and resumes the task with its result.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <type_traits>

#include "platform/base/fatal.hpp"
#include "platform/framework/framework.hpp"
#include "platform/rt/channel.hpp"

namespace platform::framework {

template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_main_await(F fn) {
  using R = std::invoke_result_t<F&>;
  auto [tx, rx] = platform::rt::channel<R>();
  on_main([tx = std::move(tx), fn = std::move(fn)]() mutable { (void)tx.send(fn()); });
  std::optional<R> r = co_await rx.receive();
  if (!r) platform::base::fatal("the main loop ended before answering a task");
  co_return std::move(*r);
}

}  // namespace platform::framework
