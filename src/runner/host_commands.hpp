#pragma once
// The session-verb runner: one agent call from its words to its answer. It relays the invocation's command line
// and input document on the workstation's connection and reads what the agent printed and how it exited as a
// reply or a failure, keeping the set of workstations whose session host is older than a request needed.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_commands {

using Outcome = platform::base::Result<host_reply::HostReply, host_reply::HostFailure>;

inline constexpr std::string_view kOutdatedHost =
    "The session host still runs an older release that can't take this request. Use Restart now on the "
    "workstation row to restart it on the installed release. Working turns stop.";
inline constexpr std::string_view kUnreadableReply =
    "The session host answered with something the app doesn't understand. Update QuarnOS.";

// A command's verb on the interactive lane; an "update_now" that succeeds clears the outdated mark.
boost::asio::awaitable<Outcome> call(commands::Context at, ids::WorkstationId workstation,
                                     host_call::HostCommand command);
// A ready invocation on the interactive lane.
boost::asio::awaitable<Outcome> run(host_call::HostInvocation invocation, commands::Context at,
                                    ids::WorkstationId workstation, bool is_update_now);
// A command's verb on the background lane, never cancellable.
boost::asio::awaitable<Outcome> call_in_background(commands::Context at, ids::WorkstationId workstation,
                                                   host_call::HostCommand command);
// The invocation on a handle the caller holds.
boost::asio::awaitable<Outcome> run_on(host_call::HostInvocation invocation, ssh::RemoteCalls calls,
                                       host_version::OutdatedHosts& outdated, ids::WorkstationId workstation,
                                       bool is_update_now);

// What the agent's whole output means: its failure line, its reply when it exited 0, or the failure of its exit.
Outcome judge(const ssh::CallOutput& output);

}  // namespace remote::host_commands
