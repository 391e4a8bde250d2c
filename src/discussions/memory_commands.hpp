#pragma once
// The memory commands: list, add, edit and remove the agent's memories through its `memory` subcommand, on the
// workstation's interactive lane. Nothing is kept here; every command asks the agent.

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/agent/memory_call.hpp"
#include "src/runner/commands.hpp"

namespace remote::memory_commands {

using Answer = platform::base::Result<platform::json::Value, host_reply::HostFailure>;
using Outcome = platform::base::Result<host_reply::HostReply, host_reply::HostFailure>;

inline constexpr std::string_view kNoMemory = "The workstation answered without the memory. Update QuarnOS.";

// The "add" argument of memory_add: the workstation, the text and the scope ("scope" with "project" when the scope
// is a project); other keys are ignored.
struct AddRequest {
  ids::WorkstationId workstation;
  memory_call::MemoryText text;
  memory_call::MemoryScope scope;
};
platform::json::Read<AddRequest> read_json(const platform::json::Node& n, platform::json::As<AddRequest>);

// The command's agent call on the interactive lane.
boost::asio::awaitable<Outcome> call(commands::Context at, ids::WorkstationId workstation,
                                     memory_call::MemoryCommand command);
// The reply's memory, or the unexpected_reply failure when it carries none.
platform::base::Result<memory_call::Memory, host_reply::HostFailure> saved_memory(const host_reply::HostReply& reply);

// The reply's memories in the agent's order (none: an empty array).
boost::asio::awaitable<Answer> memory_list(commands::Context at, ids::WorkstationId workstation);
// Each answers the memory the agent reports.
boost::asio::awaitable<Answer> memory_add(commands::Context at, AddRequest add);
boost::asio::awaitable<Answer> memory_edit(commands::Context at, ids::WorkstationId workstation, ids::MemoryId memory,
                                           memory_call::MemoryText text);
boost::asio::awaitable<Answer> memory_remove(commands::Context at, ids::WorkstationId workstation,
                                             ids::MemoryId memory);

}  // namespace remote::memory_commands
