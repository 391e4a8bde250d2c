#pragma once
// What the runtime's tests share: waiting, off the runtime, for a fact instead of for a fixed time, so that a
// starved thread on a loaded machine cannot turn into a failure.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/rt/runtime.hpp"

namespace platform::rt::test {

// Time for something that must happen promptly: a guard against a hang, so that only a real fault runs out of it,
// however loaded the machine.
inline constexpr std::chrono::minutes kPromptly{2};
// Window in which something must NOT happen: short, since load can only make such a check pass.
inline constexpr std::chrono::milliseconds kWindow{50};

// Polls `done` from a plain thread until it holds; false when it still does not after `limit`.
template <class F>
[[nodiscard]] bool until(F done, std::chrono::steady_clock::duration limit = kPromptly) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a task on the shared runtime to its end and gives its result; a task that is cancelled or throws ends the
// test program, since no assertion after it could mean anything.
template <class T>
T run(boost::asio::awaitable<T> body) {
  auto r = spawn(std::move(body)).join();
  if (!r) std::abort();
  return std::move(*r);
}

inline void run(boost::asio::awaitable<void> body) {
  if (!spawn(std::move(body)).join()) std::abort();
}

}  // namespace platform::rt::test
