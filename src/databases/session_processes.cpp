/*
 * Reads and writes the process record through one field table, and builds the arguments of a
 * "processes" call without running it. The window check is separate: invocation doesn't make it,
 * so a caller has to.
 */
#include "src/databases/session_processes.hpp"

#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"

namespace remote::session_processes {

namespace {

using P = SessionProcess;
// Nothing here ties exitStatus to the state; either state may come with or without one.
constexpr auto kProcess = json::fields<P>(
    "SessionProcess", json::agent,  //
    json::required("id", &P::id), json::required("name", &P::name), json::required("command", &P::command),
    json::optional("port", &P::port), json::required("state", &P::state), json::optional("exitStatus", &P::exit_status),
    json::required("startedAtMs", &P::started_at_ms), json::required("logPath", &P::log_path),
    json::required("directory", &P::directory), json::required("output", &P::output));

}  // namespace

json::Read<SessionProcess> read_json(const json::Node& n, json::As<SessionProcess>) {
  return json::read_record(n, kProcess);
}
json::Record to_json(const SessionProcess& p) { return json::write_record(p, kProcess); }

// An empty result means the window may go on; a value is the refusal.
std::optional<HostFailure> require_workbench(std::string_view window_label) {
  return databases::workbench_only(window_label, kForbidden);
}

host_call::HostInvocation invocation(std::string_view subcommand, const ids::DiscussionId& discussion,
                                     const std::optional<ids::ProcessId>& process) {
  host_call::HostInvocation out;
  out.args = {std::string(host_call::kAgentProgram), "processes", std::string(subcommand), "--discussion",
              std::string(discussion.text())};
  // For "stop", discussion d and process p, the arguments after the program are: processes stop
  // --discussion d --process p.
  if (process) {
    out.args.emplace_back("--process");
    out.args.emplace_back(process->text());
  }
  return out;
}

}  // namespace remote::session_processes
