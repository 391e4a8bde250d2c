/*
 * Builds, runs and stops an io_context with its own threads, beside a separate pool for blocking
 * calls. The constructor tags the context with a service pointing back to its Runtime, and `of`
 * follows that tag from a task's executor. An exception that escapes a handler ends in
 * `base::fatal`.
 */
#include "platform/rt/runtime.hpp"

#include <algorithm>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>
#include <string>

#include "platform/base/fatal.hpp"

namespace platform::rt {

namespace {

// Marks a context as a Runtime's, so that a task's executor leads back to its runtime.
class OwnerService : public asio::execution_context::service {
 public:
  using key_type = OwnerService;
  static inline asio::execution_context::id id;
  explicit OwnerService(asio::execution_context& context, Runtime* owner = nullptr) : service(context), owner(owner) {}
  Runtime* const owner;

 private:
  void shutdown() override {}
};

std::size_t default_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  // An unknown core count is reported as 0 and gives 2 threads; 16 cores give 4.
  return std::clamp<std::size_t>(cores, 2, 4);
}

}  // namespace

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : blocking_(blocking_threads == 0 ? 4 : blocking_threads) {
  if (threads == 0) threads = default_threads();
  context_ = std::make_unique<asio::io_context>(static_cast<int>(threads));
  asio::make_service<OwnerService>(*context_, this);
  // Must come before the threads start: without outstanding work `run()` would return at once and
  // its thread would end.
  work_.emplace(context_->get_executor());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      try {
        context_->run();
      } catch (const std::exception& e) {
        base::fatal(std::string("uncaught exception on the asynchronous runtime: ") + e.what());
      } catch (...) {
        base::fatal("uncaught exception on the asynchronous runtime");
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::context() noexcept { return *context_; }

asio::io_context::executor_type Runtime::executor() noexcept { return context_->get_executor(); }

Strand Runtime::make_strand() { return asio::make_strand(context_->get_executor()); }

asio::thread_pool& Runtime::blocking_pool() noexcept { return blocking_; }

// Threads of the blocking pool don't count.
bool Runtime::in_runtime_thread() const noexcept {
  std::thread::id me = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [me](const std::thread& t) { return t.get_id() == me; });
}

void Runtime::stop() noexcept {
  std::call_once(stopped_, [this] {
    // Joining from one of these threads would make it wait for itself.
    if (in_runtime_thread()) base::fatal("Runtime::stop called on one of its own threads");
    work_.reset();
    context_->stop();
    for (auto& t : threads_) t.join();
    // The runtime threads are joined by now, so no task can still post here; a blocking function
    // already running is waited for.
    blocking_.stop();
    blocking_.join();
  });
}

Runtime* Runtime::of(const asio::any_io_executor& executor) noexcept {
  if (!executor) return nullptr;
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  // `use_service` alone would add an ownerless service to a foreign context.
  if (!asio::has_service<OwnerService>(context)) return nullptr;
  return asio::use_service<OwnerService>(context).owner;
}

Runtime& runtime() {
  // A static object would be destroyed at exit, joining the threads during shutdown.
  static Runtime* shared = new Runtime();
  return *shared;
}

namespace detail {

void task_panic(std::string_view message) noexcept { base::fatal(message); }

}  // namespace detail

}  // namespace platform::rt
