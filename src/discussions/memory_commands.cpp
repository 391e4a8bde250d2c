/*
 * Runs the agent's memory commands and turns the replies into JSON for the interface. Each
 * operation builds a MemoryCommand and sends it through call, the one place that reaches the
 * runner. Listing converts the reply's whole set of memories, while add, edit and remove share
 * answer_memory, which expects a single memory back.
 */
#include "src/discussions/memory_commands.hpp"

#include <utility>

#include "platform/json/fields.hpp"
#include "src/agent/host_call.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::memory_commands {

namespace json = platform::json;
using memory_call::MemoryCommand;

namespace {

// The scope is flattened: its keys sit beside "workstationId" and "text" in the same object rather
// than in a nested one, and read_scope picks them out.
constexpr auto kAddRequest = json::fields<AddRequest>(
    "AddRequest", json::interface_arguments,  //
    json::required("workstationId", &AddRequest::workstation), json::required("text", &AddRequest::text),
    json::flattened("scope", &AddRequest::scope, memory_call::read_scope, memory_call::write_scope));

// Two different failures can end this: the call's own, passed on as it is, and a successful reply
// that carries no memory.
boost::asio::awaitable<Answer> answer_memory(commands::Context at, ids::WorkstationId workstation,
                                             MemoryCommand command) {
  auto outcome = co_await call(std::move(at), std::move(workstation), std::move(command));
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  auto memory = saved_memory(*outcome);
  if (!memory) co_return platform::base::unexpected(std::move(memory).error());
  co_return json::Value(memory_call::to_json(*memory));
}

}  // namespace

json::Read<AddRequest> read_json(const json::Node& n, json::As<AddRequest>) {
  return json::read_record(n, kAddRequest);
}

boost::asio::awaitable<Outcome> call(commands::Context at, ids::WorkstationId workstation, MemoryCommand command) {
  // Since all four operations come through here, they share the same lane setting.
  co_return co_await host_commands::run(memory_call::memory_invocation(command), std::move(at), std::move(workstation),
                                        false);
}

platform::base::Result<memory_call::Memory, host_reply::HostFailure> saved_memory(const host_reply::HostReply& reply) {
  if (!reply.memory)
    return platform::base::unexpected(host_reply::HostFailure{"unexpected_reply", std::string(kNoMemory), false});
  // The reply is borrowed as const, so the memory is copied out and the caller's reply stays
  // whole.
  return *reply.memory;
}

boost::asio::awaitable<Answer> memory_list(commands::Context at, ids::WorkstationId workstation) {
  auto outcome = co_await call(std::move(at), std::move(workstation), MemoryCommand{MemoryCommand::List{}});
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  // Starts as an array so that a reply without memories answers [] and not null.
  json::Record out = json::Record::array();
  for (const auto& m : outcome->memories) out.push_back(memory_call::to_json(m));
  co_return json::Value(std::move(out));
}

boost::asio::awaitable<Answer> memory_add(commands::Context at, AddRequest add) {
  MemoryCommand command{MemoryCommand::Add{std::move(add.scope), std::move(add.text)}};
  // Only the scope and text were moved out of add above, so its workstation is still intact here.
  co_return co_await answer_memory(std::move(at), std::move(add.workstation), std::move(command));
}

boost::asio::awaitable<Answer> memory_edit(commands::Context at, ids::WorkstationId workstation, ids::MemoryId memory,
                                           memory_call::MemoryText text) {
  MemoryCommand command{MemoryCommand::Edit{std::move(memory), std::move(text)}};
  co_return co_await answer_memory(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Answer> memory_remove(commands::Context at, ids::WorkstationId workstation,
                                             ids::MemoryId memory) {
  // Removal also answers with a memory: if the agent's reply holds none, the result is
  // unexpected_reply even though the call itself succeeded.
  MemoryCommand command{MemoryCommand::Remove{std::move(memory)}};
  co_return co_await answer_memory(std::move(at), std::move(workstation), std::move(command));
}

}  // namespace remote::memory_commands
