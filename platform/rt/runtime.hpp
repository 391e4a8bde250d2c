#pragma once
// The shared asynchronous runtime: one io_context run by a small thread pool, plus a separate pool for blocking
// work. Every task is an `asio::awaitable<T>` started with `spawn`, on a strand of its own, so that a task never
// runs on two threads at once and can be cancelled safely from any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/rt/wait_queue.hpp"

namespace platform::rt {

namespace asio = boost::asio;
template <class T, class E>
using Result = platform::base::Result<T, E>;

using Strand = asio::strand<asio::io_context::executor_type>;

// A task ended by cancellation before it finished.
struct Cancelled {
  friend bool operator==(Cancelled, Cancelled) = default;
};

// One io_context served by `threads` threads and a blocking pool of `blocking_threads`. Tests construct their
// own; the program uses `runtime()`. Destroy primitives that still have waiters before the runtime they run on.
class Runtime {
 public:
  // 0 threads: 2 to 4 after the machine's cores; 0 blocking threads: 4.
  explicit Runtime(std::size_t threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() noexcept;
  asio::io_context::executor_type executor() noexcept;
  Strand make_strand();
  asio::thread_pool& blocking_pool() noexcept;
  std::size_t threads() const noexcept { return threads_.size(); }
  // Whether the calling thread is one of this runtime's threads.
  bool in_runtime_thread() const noexcept;
  // Stops the context and the blocking pool and joins their threads; unfinished tasks are abandoned. Idempotent.
  void stop() noexcept;

  // The runtime whose context `executor` belongs to, or null.
  static Runtime* of(const asio::any_io_executor& executor) noexcept;

 private:
  std::unique_ptr<asio::io_context> context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
};

// The process-wide runtime, created on first use and never destroyed; the program stops it before it exits.
Runtime& runtime();

namespace detail {

[[noreturn]] void task_panic(std::string_view what) noexcept;

template <class T>
struct TaskState : State {
  TaskState(Strand s, Runtime* r) : strand(std::move(s)), runtime(r) {}
  void finish(Result<T, Cancelled> r) {
    Wakes wakes;
    std::lock_guard lock(mu);
    outcome.emplace(std::move(r));
    waiters.wake_all(wakes);
    done.notify_all();
  }
  Result<T, Cancelled> take_locked() {
    if (taken) task_panic("a task's result was taken twice");
    taken = true;
    return std::move(*outcome);
  }

  Strand strand;
  Runtime* runtime;
  asio::cancellation_signal cancel;  // emitted on `strand` only
  std::optional<Result<T, Cancelled>> outcome;
  bool taken = false;
  std::condition_variable done;
};

template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> body) {
  std::optional<Result<T, Cancelled>> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      outcome.emplace();
    } else {
      T value = co_await std::move(body);
      outcome.emplace(std::move(value));
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted)
      task_panic(std::string("uncaught exception in a task: ") + e.what());
    outcome.emplace(platform::base::unexpected(Cancelled{}));
  } catch (const std::exception& e) {
    task_panic(std::string("uncaught exception in a task: ") + e.what());
  } catch (...) {
    task_panic("uncaught exception in a task");
  }
  state->finish(std::move(*outcome));
}

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task (it keeps running). The result can be taken once,
// by `wait` (from a task) or `join` (from a plain thread).
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const noexcept { return state_ != nullptr; }
  bool done() const {
    std::lock_guard lock(state_->mu);
    return state_->outcome.has_value();
  }
  // Asks the task to stop: its current or next wait ends and the task unwinds; its result becomes Cancelled
  // unless it finished first. Callable from any thread.
  void cancel() const {
    auto state = state_;
    asio::post(state->strand, [state] {
      {
        std::lock_guard lock(state->mu);
        if (state->outcome) return;
      }
      state->cancel.emit(asio::cancellation_type::terminal);
    });
  }
  // Waits (in a task) for the task's end and takes its result.
  asio::awaitable<Result<T, Cancelled>> wait() const {
    auto state = state_;
    detail::ErrorCode ec = co_await detail::suspend(state, [&state] { return state->outcome.has_value(); });
    if (ec) detail::throw_cancelled();
    std::lock_guard lock(state->mu);
    co_return state->take_locked();
  }
  // Blocks the calling thread, which must not be a thread of the task's runtime, until the task ends.
  Result<T, Cancelled> join() const {
    if (state_->runtime->in_runtime_thread()) detail::task_panic("Task::join called on a runtime thread");
    std::unique_lock lock(state_->mu);
    state_->done.wait(lock, [this] { return state_->outcome.has_value(); });
    return state_->take_locked();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` as a new task on `runtime`, on a strand of its own. An exception other than cancellation that
// escapes a task is a panic (`base::fatal`).
template <class T>
Task<T> spawn(Runtime& runtime, asio::awaitable<T> body) {
  auto state = std::make_shared<detail::TaskState<T>>(runtime.make_strand(), &runtime);
  // The spawn machinery uses the cancellation signal until its very end, after the body has finished; the state
  // (which owns the signal) is let go only in a later turn of the strand.
  auto release = [state](std::exception_ptr) mutable {
    Strand strand = state->strand;
    asio::post(strand, [state = std::move(state)] {});
  };
  asio::co_spawn(state->strand, detail::run_task<T>(state, std::move(body)),
                 asio::bind_cancellation_slot(state->cancel.slot(), std::move(release)));
  return Task<T>(std::move(state));
}

// Starts `body` on the process-wide runtime.
template <class T>
Task<T> spawn(asio::awaitable<T> body) {
  return spawn(runtime(), std::move(body));
}

namespace detail {

template <class R, class F>
struct BlockingCall : State {
  explicit BlockingCall(F fn) : f(std::move(fn)) {}
  F f;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <class R, class F>
asio::awaitable<R> run_blocking(std::shared_ptr<BlockingCall<R, F>> call) {
  auto executor = co_await asio::this_coro::executor;
  Runtime* owner = Runtime::of(executor);
  if (owner == nullptr) owner = &runtime();
  asio::post(owner->blocking_pool(), [call] {
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        call->f();
        call->value.emplace(true);
      } else {
        call->value.emplace(call->f());
      }
    } catch (...) {
      error = std::current_exception();
    }
    Wakes wakes;
    std::lock_guard lock(call->mu);
    call->error = error;
    call->done = true;
    call->waiters.wake_all(wakes);
  });
  ErrorCode ec = co_await suspend(call, [&call] { return call->done; });
  if (ec) throw_cancelled();
  std::lock_guard lock(call->mu);
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*call->value);
}

}  // namespace detail

// Runs `f` on the blocking pool of the calling task's runtime (the process-wide one when there is none) and
// resumes with its result. A cancelled wait ends at once; `f` still runs to its end and its result is dropped,
// so `f` must own everything it touches. Name a capturing lambda before the co_await: g++ 12 destroys a closure
// temporary inside a co_await expression twice.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  return detail::run_blocking<R, F>(std::make_shared<detail::BlockingCall<R, F>>(std::move(f)));
}

}  // namespace platform::rt
