#pragma once
// Event loops of one thread each, for work whose data path must not cross threads: a workstation connection's
// WebSocket, tunnel pump and SSH session all run on one loop, so a packet goes from socket to channel without
// waking another thread. A strand on the shared runtime can't promise that: a strand's queued work is handed back
// to the pool, and whichever thread takes it is woken for it.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::rt {

class Loops {
 public:
  // `count` loops (at least one), each an io_context run by a thread of its own.
  explicit Loops(std::size_t count);
  ~Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // The loops in turn: work that is spread over connections lands on each loop alike.
  boost::asio::io_context::executor_type next() noexcept;
  std::size_t size() const noexcept { return loops_.size(); }
  // Stops every loop and joins its thread; unfinished work is abandoned. Idempotent.
  void stop() noexcept;

 private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<std::size_t> turn_{0};
  std::once_flag stopped_;
};

// The process-wide loops for workstation connections (two: a member rarely has more workstations busy than that,
// and each loop can fill a link on its own). Created on first use and never destroyed; the program stops them
// before it exits.
Loops& connection_loops();

}  // namespace platform::rt
