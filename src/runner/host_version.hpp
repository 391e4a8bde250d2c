#pragma once
// The version handshake with a workstation: the installed agent's version from its `version` subcommand, then,
// when that agent is recent enough to be asked, the running session host's versions and capabilities through the
// session verb "version"; together the report the interface gates its features by.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/host_version.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_version {

inline constexpr std::string_view kUnexpectedVersions =
    "The session host answered the version check with something the app doesn't understand. Update QuarnOS.";

// The failure of a version answer without the versions it needs.
host_reply::HostFailure unexpected_versions();

// What the session host says it runs; unavailable while it is down or restarting.
boost::asio::awaitable<platform::base::Result<RunningHost, host_reply::HostFailure>> running_host(
    commands::Context at, ids::WorkstationId workstation);

// The work of `workstation_agent_version`.
boost::asio::awaitable<platform::base::Result<WorkstationAgent, host_reply::HostFailure>> agent_version(
    commands::Context at, ids::WorkstationId workstation);

}  // namespace remote::host_version
