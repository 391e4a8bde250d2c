#pragma once
// The per-connection part of the workstation bridge that the SSH handler and the terminals share: the connection's
// set-once remote socket, the decision state behind its lock, and the serve entry point that the terminals
// subsystem fills in. Nothing here knows the bridge's protocol; the decisions and the service live in src/terminals.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ssh/ssh.hpp"
#include "src/connection/bridge_state.hpp"

namespace bridge::workstation_bridge {

// One per connection, shared by the connection and its SSH handler. The remote socket moves once from empty to
// the absolute path of the bridge socket forwarded on the workstation, and never back.
class WorkstationBridge {
 public:
  // false when a socket was set already (the first one stays).
  bool set_remote_socket(std::string path);
  // Empty until set. Takes no lock: a read racing the set sees either nothing or the whole path.
  std::optional<std::string_view> remote_socket() const;

  // The time of the latest paste keystroke typed into a terminal of this connection (none before the first).
  void stamp_paste(std::chrono::steady_clock::time_point at);
  std::optional<std::chrono::steady_clock::time_point> last_paste() const;

  // Runs `fn` with the decision state under its lock, held only for the call: `fn` must not wait.
  template <class F>
  decltype(auto) with_decision_state(F&& fn) {
    std::lock_guard lock(decision_lock_);
    return std::forward<F>(fn)(decision_state_);
  }

 private:
  mutable std::mutex decision_lock_;
  decisions::BridgeState decision_state_;
  std::mutex set_lock_;
  std::unique_ptr<const std::string> path_;
  std::atomic<const std::string*> published_{nullptr};
};

}  // namespace bridge::workstation_bridge

namespace bridge::serve {

// Serves one forwarded bridge channel to its end. Provided by the terminals subsystem through `install`.
using Serve = std::function<boost::asio::awaitable<void>(platform::ssh::Channel,
                                                         std::shared_ptr<workstation_bridge::WorkstationBridge>)>;

// Replaces the serve function (the bridge installs it once at start-up; tests may install their own).
void install(Serve serve);

// Runs the installed serve function with the channel; with none installed, closes the channel, since nobody
// would answer on it.
boost::asio::awaitable<void> serve(platform::ssh::Channel channel,
                                   std::shared_ptr<workstation_bridge::WorkstationBridge> bridge);

}  // namespace bridge::serve
