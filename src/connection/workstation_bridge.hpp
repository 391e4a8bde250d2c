#pragma once
// The connection's half of the workstation bridge: which workstation and socket name it serves, the set-once remote
// socket with the one-at-a-time forward that sets it, the decision state behind its lock, and the service that
// answers its forwarded channels, handed in when the program wires its subsystems. Nothing here knows the bridge's
// protocol; the decisions and the service are the laptop's half, src/bridge_service.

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

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/bridge_socket.hpp"
#include "src/connection/bridge_state.hpp"

namespace ssh {
struct RemoteCalls;
}

namespace bridge::workstation_bridge {

inline constexpr std::string_view kPrepareHome =
    "mkdir -p \"$HOME/.quarn\" && chmod 700 \"$HOME/.quarn\" && printf '%s' \"$HOME\"";
inline constexpr std::string_view kNotPrepared = "couldn't prepare ~/.quarn in the workstation: ";
inline constexpr std::string_view kNotForwarded = "the workstation's SSH server didn't forward ";
inline constexpr std::size_t kDetailChars = 300;
// Bridge channels served at once on one connection. Each waits up to its exchange limit for its request, so a
// program that opens channels and stays silent would otherwise hold the laptop's side without bound: past this
// many, a channel is refused at once.
inline constexpr std::size_t kChannelsInFlight = 32;

// Why a forward couldn't be set up; the terminal shows it and starts without the bridge.
struct BridgeUnavailable {
  std::string reason;
  friend bool operator==(const BridgeUnavailable&, const BridgeUnavailable&) = default;
};

// The SSH client's text for a forward request that failed.
std::string forward_error_text(const platform::ssh::Error& error);

class WorkstationBridge;

// Serves one forwarded bridge channel to its end (src/bridge_service makes the program's).
using Serve = std::function<boost::asio::awaitable<void>(platform::ssh::Channel, std::shared_ptr<WorkstationBridge>)>;

// One of a connection's kChannelsInFlight places for a channel being served; given back when it is dropped.
class ChannelSlot;

// A place for one more channel on the bridge's connection, or none while kChannelsInFlight are being served.
std::optional<ChannelSlot> take_channel_slot(std::shared_ptr<WorkstationBridge> bridge);

class ChannelSlot {
 public:
  ChannelSlot(ChannelSlot&&) noexcept = default;
  ChannelSlot& operator=(ChannelSlot&&) = delete;
  ~ChannelSlot();

 private:
  explicit ChannelSlot(std::shared_ptr<WorkstationBridge> bridge) : bridge_(std::move(bridge)) {}
  std::shared_ptr<WorkstationBridge> bridge_;
  friend std::optional<ChannelSlot> take_channel_slot(std::shared_ptr<WorkstationBridge> bridge);
};

// One per connection, shared by the connection and its SSH handler. The remote socket moves once from empty to
// the absolute path of the bridge socket forwarded on the workstation, and never back.
class WorkstationBridge {
 public:
  WorkstationBridge() = default;
  // `socket_name`: the run's `BridgeSocketName` text; `service`: what answers the forwarded channels (none: they
  // are closed, since nobody would answer on them).
  WorkstationBridge(std::string workstation, std::string socket_name, Serve service = {})
      : workstation_(std::move(workstation)), socket_name_(std::move(socket_name)), service_(std::move(service)) {}

  const std::string& workstation() const noexcept { return workstation_; }
  const std::string& socket_name() const noexcept { return socket_name_; }
  const Serve& service() const noexcept { return service_; }

  // The forwarded socket: set up by the first call that succeeds (~/.quarn prepared, the home learnt, the forward
  // asked of the SSH server), then kept. One set-up runs at a time; a caller that waited for one that failed runs
  // its own.
  boost::asio::awaitable<platform::base::Result<socket::RemoteSocket, BridgeUnavailable>> forward(
      ssh::RemoteCalls calls, platform::ssh::Client connection);

  // false when a socket was set already (the first one stays).
  bool set_remote_socket(std::string path);
  // Empty until set. Takes no lock: a read racing the set sees either nothing or the whole path.
  std::optional<std::string_view> remote_socket() const;

  // The time of the latest paste keystroke typed into a terminal of this connection (none before the first).
  void stamp_paste(std::chrono::steady_clock::time_point at);
  std::optional<std::chrono::steady_clock::time_point> last_paste() const;

  // The channels being served now (each holds a ChannelSlot).
  std::size_t channels_in_flight() const noexcept { return channels_.load(); }

  // Runs `fn` with the decision state under its lock, held only for the call: `fn` must not wait.
  template <class F>
  decltype(auto) with_decision_state(F&& fn) {
    std::lock_guard lock(decision_lock_);
    return std::forward<F>(fn)(decision_state_);
  }

 private:
  std::string workstation_;
  std::string socket_name_;
  Serve service_;
  platform::rt::Guarded<std::optional<socket::RemoteSocket>> forwarded_;
  mutable std::mutex decision_lock_;
  decisions::BridgeState decision_state_;
  std::mutex set_lock_;
  std::unique_ptr<const std::string> path_;
  std::atomic<const std::string*> published_{nullptr};
  std::atomic<std::size_t> channels_{0};

  friend class ChannelSlot;
  friend std::optional<ChannelSlot> take_channel_slot(std::shared_ptr<WorkstationBridge> bridge);
};

// Runs the bridge's service with one of its forwarded channels; with none, closes the channel.
boost::asio::awaitable<void> serve(platform::ssh::Channel channel, std::shared_ptr<WorkstationBridge> bridge);

}  // namespace bridge::workstation_bridge
