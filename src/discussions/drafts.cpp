#include "src/discussions/drafts.hpp"

#include <utility>

#include "src/agent/host_call.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::host_drafts {

namespace {

using host_call::HostCommand;

template <class T>
json::Value array_of(const std::vector<T>& items) {
  json::Record out = json::Record::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return json::Value(std::move(out));
}

boost::asio::awaitable<host_commands::Outcome> background(commands::Context at, ids::WorkstationId workstation,
                                                          HostCommand command) {
  co_return co_await host_commands::call_in_background(std::move(at), std::move(workstation), std::move(command));
}

}  // namespace

host_reply::HostFailure unexpected(std::string_view description) {
  return {"unexpected_reply", "The workstation didn't return " + std::string(description) + ". Update QuarnOS.", false};
}

json::Value draft_of(const host_reply::HostReply& reply) {
  if (!reply.draft) return json::Value(nullptr);
  return json::Value(to_json(*reply.draft));
}

Answer prompts_of(const host_reply::HostReply& reply) {
  if (!reply.prompts) return platform::base::unexpected(unexpected(kNoPrompts));
  return array_of(*reply.prompts);
}

Answer commands_of(const host_reply::HostReply& reply) {
  if (!reply.commands) return platform::base::unexpected(unexpected(kNoCommands));
  return array_of(*reply.commands);
}

boost::asio::awaitable<Answer> save_draft(commands::Context at, ids::WorkstationId workstation,
                                          ids::DiscussionId discussion, HostDraft draft) {
  HostCommand command{HostCommand::DraftSave{std::move(discussion), std::move(draft)}};
  auto outcome = co_await background(std::move(at), std::move(workstation), std::move(command));
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  co_return json::Value(nullptr);
}

boost::asio::awaitable<Answer> read_draft(commands::Context at, ids::WorkstationId workstation,
                                          ids::DiscussionId discussion) {
  HostCommand command{HostCommand::DraftRead{std::move(discussion)}};
  auto outcome = co_await background(std::move(at), std::move(workstation), std::move(command));
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  co_return draft_of(*outcome);
}

boost::asio::awaitable<Answer> recent_prompts(commands::Context at, ids::WorkstationId workstation) {
  auto outcome = co_await background(std::move(at), std::move(workstation), HostCommand{HostCommand::Prompts{}});
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  co_return prompts_of(*outcome);
}

boost::asio::awaitable<Answer> agent_commands(commands::Context at, ids::WorkstationId workstation,
                                              CommandsTarget target) {
  HostCommand command{HostCommand::Commands{std::move(target)}};
  auto outcome = co_await background(std::move(at), std::move(workstation), std::move(command));
  if (!outcome) co_return platform::base::unexpected(std::move(outcome).error());
  co_return commands_of(*outcome);
}

}  // namespace remote::host_drafts
