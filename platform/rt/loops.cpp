#include "platform/rt/loops.hpp"

#include <string>

#include "platform/base/fatal.hpp"

namespace platform::rt {

namespace asio = boost::asio;

struct Loops::Loop {
  // A concurrency hint of 1: the context takes no locks for work posted from its own thread.
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

Loops::Loops(std::size_t count) {
  if (count == 0) count = 1;
  loops_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->thread = std::thread([context = &loop->context] {
      try {
        context->run();
      } catch (const std::exception& e) {
        base::fatal(std::string("uncaught exception on a connection loop: ") + e.what());
      } catch (...) {
        base::fatal("uncaught exception on a connection loop");
      }
    });
    loops_.push_back(std::move(loop));
  }
}

Loops::~Loops() { stop(); }

asio::io_context::executor_type Loops::next() noexcept {
  const std::size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
  return loops_[i]->context.get_executor();
}

void Loops::stop() noexcept {
  std::call_once(stopped_, [this] {
    for (auto& loop : loops_) {
      loop->work.reset();
      loop->context.stop();
    }
    for (auto& loop : loops_)
      if (loop->thread.joinable()) loop->thread.join();
  });
}

Loops& connection_loops() {
  static Loops* loops = new Loops(2);  // never destroyed: detached work may still hold its executors at exit
  return *loops;
}

}  // namespace platform::rt
