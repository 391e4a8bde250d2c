#pragma once
// The projects the workstation agent knows: its version verb first, since an agent without the capability can't
// list them and would only answer an unknown verb, then its projects verb. Both through the session-verb runner.

#include <boost/asio/awaitable.hpp>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"

namespace remote::host_projects {

inline constexpr std::string_view kCapability = "lists_projects";
inline constexpr std::string_view kUpdateToList = "Update your workstation to list projects.";
inline constexpr std::string_view kNoProjects = "The workstation didn't return its projects. Update QuarnOS.";

using Projects = platform::base::Result<std::vector<ids::ProjectPath>, host_reply::HostFailure>;

// The project paths in the agent's order.
boost::asio::awaitable<Projects> projects(commands::Context at, ids::WorkstationId workstation);

}  // namespace remote::host_projects
