#pragma once
// What the agent calls reach a workstation through, and the background lane's connection handle that carries a
// cancellable call's signal.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/base/result.hpp"
#include "src/agent/host_version.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/ensure.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/runner/call_cancel.hpp"

namespace remote::commands {

// The application's emit and the states that dial and hold a workstation's connection, with the set of
// workstations the session-verb runner found outdated. Every reference outlives the calls made with it.
struct Context {
  connection::dial::Emit emit;
  account::AccountState& account;
  connection::ConnectionsState& connections;
  host_version::OutdatedHosts& outdated;
};

// The workstation's connection on the background lane, cancelled by the guard's signal when one is given, else
// without a signal; or the dial failure's message.
boost::asio::awaitable<platform::base::Result<ssh::RemoteCalls, std::string>> background_connection(
    Context at, ids::WorkstationId workstation, const call_cancel::WatchedCall* guard);

}  // namespace remote::commands
