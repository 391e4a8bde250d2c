#pragma once
// Sending from a plain thread (a batch thread of its own, not the runtime): each call runs on an execution context
// that the sender owns and keeps, so its kept connections serve the next call, and it ends by a deadline. `stop`
// from another thread ends the call in progress at once and every later one; nothing outlives the sender.

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/base/result.hpp"
#include "platform/base/time.hpp"
#include "platform/http/http.hpp"

namespace platform::http {

// A client for short requests from a batch thread: `limit` bounds connecting and the whole exchange alike, and an
// answer's body is small.
base::Result<Client, Error> bounded_client(std::chrono::milliseconds limit, std::string user_agent);

class BlockingSender {
 public:
  explicit BlockingSender(Client client);
  ~BlockingSender();
  BlockingSender(const BlockingSender&) = delete;
  BlockingSender& operator=(const BlockingSender&) = delete;

  // Blocks the calling thread until the answer, the client's own limits, `deadline` or `stop`.
  base::Result<Response, Error> send(Request request, base::Instant deadline);
  // Safe from any thread.
  void stop() noexcept;
  bool stopped() const noexcept { return stopped_.load(); }

 private:
  struct Impl;
  Client client_;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> stopped_{false};
};

}  // namespace platform::http
