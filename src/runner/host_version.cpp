/*
 * Finds out which agent version a workstation has installed and what its session host runs.
 * agent_version first runs the installed program, and only when asks_running_version accepts its
 * version does it go on to running_host, which asks the host itself; otherwise the host's state is
 * inferred without a question. Either way the two parts are joined by workstation_agent.
 */
#include "src/runner/host_version.hpp"

#include <utility>

#include "src/agent/host_call.hpp"
#include "src/agent/quote.hpp"
#include "src/agent/turn_path.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::host_version {

namespace {
using host_reply::HostFailure;
using platform::base::unexpected;
}  // namespace

HostFailure unexpected_versions() { return HostFailure{"unexpected_reply", std::string(kUnexpectedVersions), false}; }

boost::asio::awaitable<platform::base::Result<RunningHost, HostFailure>> running_host(commands::Context at,
                                                                                      ids::WorkstationId workstation) {
  auto reply = co_await host_commands::call(std::move(at), std::move(workstation),
                                            host_call::HostCommand{host_call::HostCommand::Version{}});
  if (!reply) {
    // These two codes tell the host's state, so they become a successful answer; any other failure
    // goes back to the caller as it is.
    if (reply.error().code == "host_unavailable" || reply.error().code == "host_restarting")
      co_return RunningHost::unavailable();
    co_return unexpected(std::move(reply).error());
  }
  if (!reply->versions) co_return unexpected(unexpected_versions());
  auto& v = *reply->versions;
  if (v.running)
    co_return RunningHost::known(std::move(*v.running), v.update_staged, v.environment_update_staged,
                                 std::move(v.capabilities));
  // Reached only without a running version: running_before then gives just a bound, so neither
  // staged updates nor capabilities are reported.
  if (v.running_before) co_return RunningHost::older_than(std::move(*v.running_before));
  co_return unexpected(unexpected_versions());
}

boost::asio::awaitable<platform::base::Result<WorkstationAgent, HostFailure>> agent_version(
    commands::Context at, ids::WorkstationId workstation) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return unexpected(HostFailure::connection(std::move(calls).error().message));
  // The exit status isn't looked at: a missing or failing agent program reads as an unreadable version.
  auto output = co_await calls->relayed(quote::sh_quote(host_call::kAgentProgram) + " version", std::string());
  if (!output) co_return unexpected(HostFailure::connection(std::move(output).error()));
  std::string installed = installed_version_text(output->out);
  if (!turn_path::asks_running_version(installed)) {
    // The inference rests on whether this workstation is marked as having refused and on the
    // installed text, which is why running is built before installed is moved away.
    const bool marked = at.outdated.has_refused(workstation.text());
    RunningHost running = running_without_version_verb(marked, installed);
    co_return workstation_agent(std::move(installed), std::move(running));
  }
  auto running = co_await running_host(std::move(at), std::move(workstation));
  if (!running) co_return unexpected(std::move(running).error());
  co_return workstation_agent(std::move(installed), std::move(*running));
}

}  // namespace remote::host_version
