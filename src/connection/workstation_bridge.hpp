#pragma once
// The least of the workstation bridge that the SSH handler needs, until the terminals subsystem brings the bridge
// itself and takes these names over: the connection's set-once remote socket, and the serve entry point that the
// bridge fills in, and the paste time that the bridge's decisions read. Nothing here knows the bridge's protocol.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ssh/ssh.hpp"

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

 private:
  mutable std::mutex decision_lock_;
  std::optional<std::chrono::steady_clock::time_point> last_paste_;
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
