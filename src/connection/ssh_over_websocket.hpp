#pragma once
// A workstation's SSH session inside the WebSocket the service names: the WebSocket, the pump between it and an
// in-memory pipe, and the SSH client on the pipe's other end, pinned to the workstation's host keys and signed in
// with the device key. All three run on one connection loop, so the data path never crosses threads; whoever
// reads a channel in bulk does best to run there too (`LiveConnection::executor`).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/ssh/ssh.hpp"
#include "platform/websocket/websocket.hpp"
#include "src/connection/call_relay.hpp"
#include "src/connection/dial.hpp"
#include "src/connection/pinned.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace ssh {

// The failure texts of `connect`. The first two are markers the dial reads, never shown as they are.
inline constexpr std::string_view kKeyNotAccepted = "key_not_accepted";
inline constexpr std::string_view kHostKeysUnknown = "host_keys_unknown";
inline constexpr std::string_view kNoAnswer = "Your workstation didn't answer in time.";
inline constexpr std::string_view kUnreachable = "Couldn't reach your workstation: ";
inline constexpr std::string_view kHandshakeTooSlow = "Your workstation didn't finish the SSH handshake in time.";
inline constexpr std::string_view kIdentityMismatch =
    "Your workstation's identity didn't match. QuarnOS refused to connect.";
inline constexpr std::string_view kHandshakeFailed = "SSH handshake failed: ";
inline constexpr std::string_view kSignInFailed = "SSH sign-in failed: ";

inline constexpr std::size_t kTunnelReadBytes = 32768;  // one SSH packet at most per WebSocket message
inline constexpr std::size_t kTunnelKeptRoom = std::size_t{1} << 20;  // the largest message string kept for the next

// One workstation's SSH connection. Copies share everything; dropping a copy closes nothing, dropping the last
// one ends the session.
struct LiveConnection {
  platform::ssh::Client connection;  // its handler is a Pinned
  std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge;
  std::shared_ptr<CallLanes> lanes;              // 8 interactive and 4 background permits
  std::shared_ptr<call_relay::CallRelay> relay;  // empty until the first call
  std::uint64_t serial = 0;                      // the same number as the connection's drop notice
  std::uint64_t generation = 0;                  // the attempts table's generation when the dial began
  boost::asio::any_io_executor executor;         // the connection loop its transport runs on
};

// What one try needs.
struct ConnectInputs {
  connection::dial::SshAccess access;
  platform::ssh::PrivateKey key;
  std::string workstation;
  std::uint64_t serial = 0;
  std::shared_ptr<bridge::workstation_bridge::WorkstationBridge> bridge;
  std::optional<DropNotice> drop;
};

struct ConnectOptions {
  boost::asio::any_io_executor loop;  // where the WebSocket, the pump and the session run; serial
  std::string ca_file;                // extra trusted certificates for wss://, as the API client's
  std::chrono::milliseconds open_limit = std::chrono::seconds(10);
  std::chrono::milliseconds handshake_limit = std::chrono::seconds(15);
  std::optional<platform::ssh::Settings> settings;  // the session's; connection_settings() when none
};

// The SSH settings of every workstation connection (the library's defaults are the wanted values; what it can't
// set is listed in platform/ssh/ssh.hpp).
platform::ssh::Settings connection_settings();

// The signed-in session, or one of the texts above (with the library's text after the ones that end in ": ").
boost::asio::awaitable<platform::base::Result<platform::ssh::Client, std::string>> connect(ConnectInputs inputs,
                                                                                           ConnectOptions options);

// Starts the pump between `websocket` and the pipe's tunnel end, on the end's executor; it runs until either side
// ends, then closes the WebSocket and the pipe, so that the session sees the end of its stream.
void tunnel(platform::websocket::Client websocket, platform::ssh::TunnelEnd end, boost::asio::any_io_executor executor);

}  // namespace ssh
