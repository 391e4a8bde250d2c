#pragma once
// The processes an agent session runs on the workstation, through the agent's "processes" subcommands: the window
// rule, the command lines, and the reading of the agent's answer. The records keep camelCase keys.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/databases/database_call.hpp"

namespace remote::session_processes {

namespace json = platform::json;
using host_reply::HostFailure;

inline constexpr std::string_view kForbidden = "Open processes from the desktop session panel.";
inline constexpr databases::ReplyWords kProcessWords{
    "processes_unavailable", "Update the workstation to manage session processes.",
    "The workstation returned process details this app can't read. Update QuarnOS."};

enum class ProcessState { running, exited };
// The action's word is also the agent's subcommand.
enum class ProcessAction { stop, restart };

using host_vocabulary::read_json;
using host_vocabulary::to_json;

struct SessionProcess {
  ids::ProcessId id;
  std::string name;
  std::string command;
  std::optional<std::uint16_t> port;
  ProcessState state;
  std::optional<std::int32_t> exit_status;
  std::uint64_t started_at_ms;
  std::string log_path;
  std::string directory;
  std::string output;
};
json::Read<SessionProcess> read_json(const json::Node& n, json::As<SessionProcess>);
json::Record to_json(const SessionProcess& p);

// The main window and panel windows pass; any other is refused with "forbidden".
std::optional<HostFailure> require_workbench(std::string_view window_label);

// The agent program, "processes", the subcommand ("list", "read", "stop", "restart"), "--discussion" and the id,
// then "--process" and the id when one is given; no input.
host_call::HostInvocation invocation(std::string_view subcommand, const ids::DiscussionId& discussion,
                                     const std::optional<ids::ProcessId>& process);

// The relayed output read as T: a failure document beats the exit status, a non-zero or missing exit is
// processes_unavailable, else exactly one T or unexpected_reply.
template <class T>
platform::base::Result<T, HostFailure> outcome(const ssh::CallOutput& output) {
  return databases::read_reply<T>(output, kProcessWords);
}

}  // namespace remote::session_processes

namespace remote::host_vocabulary {
template <>
struct WordList<session_processes::ProcessState> {
  static constexpr std::array<std::string_view, 2> words = {"running", "exited"};
};
template <>
struct WordList<session_processes::ProcessAction> {
  static constexpr std::array<std::string_view, 2> words = {"stop", "restart"};
};
}  // namespace remote::host_vocabulary
