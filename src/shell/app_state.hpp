#pragma once
// The one shared state of the core, and the other managed states start-up registers. Fields owned by subsystems
// that have not landed yet hold empty stand-ins (namespace `lib::pending`); each takes its real type as its
// subsystem lands.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/framework/plugins.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/sync.hpp"
#include "src/account/account_state.hpp"
#include "src/agent/host_version.hpp"
#include "src/connection/connections_state.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/notify.hpp"
#include "src/desktop/preview_view/preview_view.hpp"
#include "src/desktop/quit_gate.hpp"
#include "src/desktop_api/signals.hpp"
#include "src/runner/call_cancel.hpp"
#include "src/runner/host_streams.hpp"
#include "src/runner/sign_ins.hpp"
#include "src/terminals/command_runs.hpp"
#include "src/terminals/terminals.hpp"

namespace lib {

namespace rt = platform::rt;


using connection::DropNotice;

struct AppState {
  account::AccountState account;
  terminals::Terminals terminals;
  command_runs::CommandRuns command_runs;
  std::shared_ptr<remote::host_streams::HostStreams> host_streams =
      std::make_shared<remote::host_streams::HostStreams>();
  connection::ConnectionsState connection;
  std::shared_ptr<remote::call_cancel::CallCancels> call_cancels = std::make_shared<remote::call_cancel::CallCancels>();
  std::string bridge_socket;
  remote::host_version::OutdatedHosts outdated_hosts;
  std::shared_ptr<remote::sign_in::SignIns> sign_ins = std::make_shared<remote::sign_in::SignIns>();
  signals::Signals signals;

  // Wires the subsystems' observers of one another: the telemetry identity hears the member's record, the
  // failure cache hears the workstation lists.
  AppState(platform::http::Client client, rt::Sender<DropNotice> drop_sender, std::string socket_name);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Ends every connection, terminal, command run, followed stream, coding-agent sign-in and cached attempt; returns
  // when all of them are done.
  boost::asio::awaitable<void> close_connections();
};

// Everything the dispatcher injects besides the application handle.
struct Managed {
  deep_link::Pending deep_link;
  notify::PendingPullRequest pull_request;
  std::shared_ptr<preview_view::PreviewView> preview = std::make_shared<preview_view::PreviewView>();
  quit_gate::QuitGate quit_gate;
  // The notification plugin the notify commands show through (set before the loop runs).
  std::shared_ptr<platform::framework::Notifications> notifications;
  std::shared_ptr<AppState> app_state;
};

// "bridge-", 12 lowercase hex digits of the upper 48 bits of `random`, ".sock".
std::string bridge_socket_name(std::uint64_t random);

}  // namespace lib
