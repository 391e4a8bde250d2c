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

#include "platform/http/http.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/sync.hpp"
#include "src/account_sign_in.hpp"
#include "src/auth.hpp"
#include "src/connection/attempts.hpp"
#include "src/organization_generation.hpp"

namespace lib {

namespace rt = platform::rt;

namespace pending {
struct Connections {};
struct Terminals {};
struct CommandRuns {};
struct HostStreams {};
struct Supervisor {};
struct CallCancels {};
struct OutdatedHosts {};
struct SignIns {};
struct Signals {};
struct DeepLinkPending {};
struct PendingPullRequest {};
struct PreviewView {};
}  // namespace pending

// A notice that a workstation's SSH session ended: (workstation identifier, serial of the connection).
using DropNotice = std::pair<std::string, std::uint64_t>;

struct AppState {
  platform::http::Client http;
  rt::Guarded<auth::Auth> auth;  // the account lock
  rt::Guarded<std::optional<std::string>> organization;
  std::atomic<std::uint64_t> organization_generation{0};
  pending::Connections connections;
  pending::Terminals terminals;
  pending::CommandRuns command_runs;
  pending::HostStreams host_streams;
  pending::Supervisor supervisor;
  rt::Sender<DropNotice> dropped;
  connection::attempts::Attempts attempts;
  rt::Guarded<bool> ssh_key_registered{false};
  std::shared_ptr<pending::CallCancels> call_cancels = std::make_shared<pending::CallCancels>();
  std::string bridge_socket;
  pending::OutdatedHosts outdated_hosts;
  pending::SignIns sign_ins;
  account_sign_in::SignInWait sign_in_wait;
  pending::Signals signals;
  rt::Mutex dial_lock;

  AppState(platform::http::Client client, rt::Sender<DropNotice> drop_sender, std::string socket_name)
      : http(std::move(client)), dropped(std::move(drop_sender)), bridge_socket(std::move(socket_name)) {}

  // The organization snapshot of a service call, read under the organization lock.
  boost::asio::awaitable<::organization_generation::Selection> selection() {
    auto selected = co_await organization.lock();
    co_return ::organization_generation::Selection{*selected, organization_generation.load()};
  }

  // Ends every connection, terminal, command run, followed stream, coding-agent sign-in and cached attempt; returns
  // when all of them are done. Lives with the connection registry (src/ssh.cpp).
  boost::asio::awaitable<void> close_connections();
};

// The quit gate: whether an update is staged and ready (held back exits and main-window closes).
struct QuitGate {
  std::atomic<bool> update_ready{false};
};

// Everything the dispatcher injects besides the application handle.
struct Managed {
  pending::DeepLinkPending deep_link;
  pending::PendingPullRequest pull_request;
  pending::PreviewView preview;
  QuitGate quit_gate;
  std::shared_ptr<AppState> app_state;
};

// "bridge-", 12 lowercase hex digits of the upper 48 bits of `random`, ".sock".
std::string bridge_socket_name(std::uint64_t random);

}  // namespace lib
