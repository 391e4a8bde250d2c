#pragma once
// An upload: a command run on a session channel of its own with given bytes on its standard input, under a call
// lane's permit, its output collected like a relayed call's.
//
// Input and output travel at once: a command that answers while it reads (or stops reading and exits early) is
// heard, so its own exit code and error text come back instead of a stalled write.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "platform/base/result.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/call_output.hpp"
#include "src/connection/channels.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/connection/ssh_over_websocket.hpp"

namespace ssh {

struct UploadLimits {
  std::chrono::milliseconds input{600'000};              // the whole standard input must be handed over within this
  std::chrono::milliseconds silence{60'000};             // then each message must follow the last within this
  std::chrono::milliseconds after_end{kExitStatusWait};  // after the exit status (or a failed write), the close
};

// Completes when the caller cancels; a caller that can't cancel gives one that never completes.
using CancelWait = std::function<boost::asio::awaitable<void>()>;

// The upload on `connection` without a lane: the command's output with its exit code (absent for a signal), or
// one of the failure texts of call_output.hpp, `kSessionRefused`, or the SSH client's text. An exit status that is
// followed by silence ends the wait after `after_end`: the answer is complete.
boost::asio::awaitable<platform::base::Result<CallOutput, std::string>> upload_on(platform::ssh::Client connection,
                                                                                  std::string command,
                                                                                  std::string input, CancelWait cancel,
                                                                                  UploadLimits limits = {});

inline const platform::ssh::Client& client_of(const platform::ssh::Client& client) { return client; }
inline const platform::ssh::Client& client_of(const LiveConnection& live) { return live.connection; }

// The upload under a permit of the handle's lane, held until the result. `Calls` is the call-lane handle:
// `permit()` awaits a lane permit (or gives its failure text, returned unchanged), `connection` is the SSH
// connection and `cancel_wait()` the caller's cancel signal as a `CancelWait`.
template <class Calls>
boost::asio::awaitable<platform::base::Result<CallOutput, std::string>> upload(const Calls& calls, std::string command,
                                                                               std::string input) {
  auto permit = co_await calls.permit();
  if (!permit) co_return platform::base::unexpected(std::string(permit.error()));
  CancelWait cancel = calls.cancel_wait();
  platform::ssh::Client connection = client_of(calls.connection);
  auto result = co_await upload_on(std::move(connection), std::move(command), std::move(input), std::move(cancel));
  co_return result;
}

// A relayed-call handle as `upload` takes it: the handle's lane and connection, cancelled by the handle's signal (a
// handle without one gives an upload that can't be cancelled).
struct UploadLane {
  explicit UploadLane(RemoteCalls handle) : calls(std::move(handle)), connection(calls.connection) {}
  RemoteCalls calls;
  platform::ssh::Client connection;
  boost::asio::awaitable<platform::base::Result<platform::rt::SemaphorePermit, std::string>> permit() const {
    return calls.permit();
  }
  CancelWait cancel_wait() const {
    if (!calls.cancel) return {};
    return [signal = calls.cancel]() { return cancelled(signal); };
  }
};

}  // namespace ssh
