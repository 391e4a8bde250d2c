/*
 * Carries the commands used while composing a message to the agent and folds each reply into an
 * `Answer`. A handler holds its arguments by value, awaits one remote function with a context
 * built from the call, and hands the result to `answer_of`, where a host failure becomes a JSON
 * error. Three handlers prepare something first: saving a draft checks it and may answer without a
 * remote call, listing commands picks a target, and uploading an attachment takes the body and
 * headers out of the request.
 */
#include "src/shell/writing_commands.hpp"

#include <utility>

#include "src/discussions/attachments.hpp"
#include "src/discussions/drafts.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib {

namespace {

namespace rd = remote::host_drafts;
namespace rm = remote::memory_commands;

// Takes the result by value so that the success value can be moved out rather than copied.
Answer answer_of(base::Result<json::Value, remote::host_reply::HostFailure> result) {
  if (!result) return base::unexpected(json::Value(remote::host_reply::to_json(result.error())));
  return std::move(*result);
}

}  // namespace

boost::asio::awaitable<Answer> host_draft_save(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::DiscussionId discussion, rd::RawDraft draft) {
  // The limit is part of reading the argument: an oversized draft never reaches the workstation.
  auto saved = rd::host_draft(std::move(draft));
  // The refusal combines the argument's name, the command from the request and the reason the
  // draft was turned down, so `call.request` must still be intact at this point.
  if (!saved) co_return base::unexpected(json::Value(invalid_args("draft", call.request.command, saved.error())));
  co_return answer_of(co_await rd::save_draft(agent_context(call.app, call.state()), std::move(workstation),
                                              std::move(discussion), std::move(*saved)));
}

boost::asio::awaitable<Answer> host_draft_read(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::DiscussionId discussion) {
  co_return answer_of(
      co_await rd::read_draft(agent_context(call.app, call.state()), std::move(workstation), std::move(discussion)));
}

boost::asio::awaitable<Answer> host_prompts(Call call, remote::ids::WorkstationId workstation) {
  co_return answer_of(co_await rd::recent_prompts(agent_context(call.app, call.state()), std::move(workstation)));
}

// The target is one of two alternatives: the discussion when one is named, otherwise the agent
// together with the project path. Only the chosen branch runs, so `project` is moved from only
// when it is used.
boost::asio::awaitable<Answer> host_commands(Call call, remote::ids::WorkstationId workstation,
                                             std::optional<remote::ids::DiscussionId> discussion,
                                             remote::ids::Agent agent, remote::ids::ProjectPath project) {
  // With a discussion the agent and project were only checked.
  rd::CommandsTarget target = discussion
                                  ? rd::CommandsTarget{rd::CommandsTarget::Discussion{std::move(*discussion)}}
                                  : rd::CommandsTarget{rd::CommandsTarget::AgentProject{agent, std::move(project)}};
  co_return answer_of(
      co_await rd::agent_commands(agent_context(call.app, call.state()), std::move(workstation), std::move(target)));
}

boost::asio::awaitable<Answer> memory_list(Call call, remote::ids::WorkstationId workstation) {
  co_return answer_of(co_await rm::memory_list(agent_context(call.app, call.state()), std::move(workstation)));
}

// Has no separate workstation argument, unlike the other memory handlers: apart from the context,
// `add` is all the remote call receives.
boost::asio::awaitable<Answer> memory_add(Call call, rm::AddRequest add) {
  co_return answer_of(co_await rm::memory_add(agent_context(call.app, call.state()), std::move(add)));
}

boost::asio::awaitable<Answer> memory_edit(Call call, remote::ids::WorkstationId workstation,
                                           remote::ids::MemoryId memory, remote::memory_call::MemoryText text) {
  co_return answer_of(co_await rm::memory_edit(agent_context(call.app, call.state()), std::move(workstation),
                                               std::move(memory), std::move(text)));
}

boost::asio::awaitable<Answer> memory_remove(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::MemoryId memory) {
  co_return answer_of(
      co_await rm::memory_remove(agent_context(call.app, call.state()), std::move(workstation), std::move(memory)));
}

boost::asio::awaitable<Answer> discussion_attachment_upload(Call call) {
  std::optional<std::string> body;
  // A payload that holds no string leaves `body` as nullopt, while an empty string gives a present
  // but empty body, so the two cases stay distinct for the remote function.
  if (auto* bytes = std::get_if<std::string>(&call.request.payload)) body = std::move(*bytes);
  // From here on the request's headers, and its payload if it was a string, are moved from and
  // must not be read again.
  auto headers = std::move(call.request.headers);
  co_return answer_of(co_await remote::attachments::discussion_attachment_upload(agent_context(call.app, call.state()),
                                                                                 std::move(body), std::move(headers)));
}

boost::asio::awaitable<Answer> discussion_attachment_remove(Call call, remote::ids::WorkstationId workstation,
                                                            remote::ids::DiscussionId discussion,
                                                            remote::ids::AttachmentUploadId upload) {
  co_return answer_of(co_await remote::attachments::discussion_attachment_remove(
      agent_context(call.app, call.state()), std::move(workstation), std::move(discussion), std::move(upload)));
}

}  // namespace lib
