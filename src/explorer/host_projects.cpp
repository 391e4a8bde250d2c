/*
 * Gets a workstation's project list with two agent calls, the second made only when the version
 * answer carries the needed capability. A call that fails is passed on with its own failure, while
 * an answer lacking the expected part gets a failure made here.
 */
#include "src/explorer/host_projects.hpp"

#include <string>
#include <utility>

#include "src/agent/host_call.hpp"
#include "src/agent/turn_path.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::host_projects {

namespace base = platform::base;
using host_call::HostCommand;
using host_reply::HostFailure;

boost::asio::awaitable<Projects> projects(commands::Context at, ids::WorkstationId workstation) {
  host_call::HostInvocation ask_version = host_call::host_invocation(HostCommand{HostCommand::Version{}});
  // The context and workstation are not moved here because the second call still needs them.
  auto version = co_await host_commands::run(std::move(ask_version), at, workstation, false);
  if (!version) co_return base::unexpected(std::move(version).error());
  // An answer without versions counts as outdated too; that test comes first because the
  // capabilities are read through it.
  if (!version->versions || !turn_path::has_capability(version->versions->capabilities, kCapability))
    co_return base::unexpected(HostFailure{"host_outdated", std::string(kUpdateToList), false});
  host_call::HostInvocation ask_projects = host_call::host_invocation(HostCommand{HostCommand::Projects{}});
  auto listed = co_await host_commands::run(std::move(ask_projects), std::move(at), std::move(workstation), false);
  if (!listed) co_return base::unexpected(std::move(listed).error());
  if (!listed->projects) co_return base::unexpected(HostFailure{"unexpected_reply", std::string(kNoProjects), false});
  co_return std::move(*listed->projects);
}

}  // namespace remote::host_projects
