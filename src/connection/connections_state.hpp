#pragma once
// What the connection subsystem owns of the application state: the failure cache of connection attempts, the
// device-key registration flag, the dial lock, the sender of connection-ended notices, the registry of live
// connections and the reconnect supervisor's record. Closing every connection lives here, with what it closes.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rt/channel.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/account_state.hpp"
#include "src/connection/attempts.hpp"
#include "src/connection/connections.hpp"
#include "src/connection/drop_notice.hpp"
#include "src/connection/supervisor.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace connection {

namespace rt = platform::rt;

inline constexpr std::string_view kInvalidList = "QuarnOS returned an invalid workstation list. Try again.";

struct ConnectionsState {
  explicit ConnectionsState(rt::Sender<DropNotice> drop_sender) : dropped(std::move(drop_sender)) {}

  rt::Sender<DropNotice> dropped;
  attempts::Attempts attempts;
  rt::Guarded<bool> ssh_key_registered{false};
  rt::Mutex dial_lock;  // one dial at a time in the process, of any workstation; guards no data
  ssh::Connections connections;
  supervisor::Supervisor supervisor;
  std::string bridge_socket_name;  // the run's `bridge::socket::BridgeSocketName`, given to every connection's bridge
  // The laptop's bridge service, given to every connection's bridge when the program wires its subsystems (none:
  // forwarded bridge channels are closed).
  bridge::workstation_bridge::Serve bridge_service;

  // Ends every connection and cached attempt; returns when all of them are done. Takes the collection locks one
  // after another, never nested: attempts first, connections last.
  boost::asio::awaitable<void> close_all();

  // Lets the API bridge's answers of a workspace's workstation list feed the failure cache.
  void observe(account::AccountState& account);
};

}  // namespace connection
