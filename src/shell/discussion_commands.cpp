/*
 * Coroutine handlers that pass a discussion command's arguments to hc or edits and translate what
 * comes back. Each builds an agent context from its Call, awaits one function and ends in one of
 * two ways. Those returning Outcome go through answered, which writes the reply as text; the two
 * returning Answer build a JSON value and use failed for errors. The Call is held by value in the
 * coroutine frame, so the application's state stays reachable across the await.
 */
#include "src/shell/discussion_commands.hpp"

#include <utility>
#include <vector>

#include "src/discussions/host_chat_edits.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib {

namespace hc = remote::host_commands;
namespace edits = remote::host_chat_edits;
using remote::host_reply::HostFailure;

namespace {

// Serves host_approvals and host_engine_intent, whose return type is Answer. It uses the same
// to_json as answered, so the interface sees one form of failure from all the handlers.
Answer failed(const HostFailure& failure) {
  return base::unexpected(json::Value(remote::host_reply::to_json(failure)));
}

// Written straight from the reply, in a Value's key order, as always.
Outcome answered(const hc::Outcome& outcome) {
  // Returning here is what makes the dereference further down valid.
  if (!outcome) return base::unexpected(json::Value(remote::host_reply::to_json(outcome.error())));
  json::Written out;
  // The writer fills out.text directly, so out must be declared first and be returned only once
  // the reply has been written.
  json::Writer w(out.text, json::Order::bytes);
  remote::host_reply::write_json(w, *outcome);
  return out;
}

}  // namespace

// start arrives as one finished request and is moved on whole. The outcome is given a name, so it
// lives in the frame while answered reads it by reference.
boost::asio::awaitable<Outcome> host_start(Call call, hc::StartRequest start) {
  auto outcome = co_await hc::host_start(agent_context(call.app, call.state()), std::move(start));
  co_return answered(outcome);
}

boost::asio::awaitable<Outcome> host_fork(Call call, hc::ForkRequest fork) {
  auto outcome = co_await hc::host_fork(agent_context(call.app, call.state()), std::move(fork));
  co_return answered(outcome);
}

boost::asio::awaitable<Outcome> host_send(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                          hv::Delivery delivery, remote::host_call::HostMessage message,
                                          std::optional<ids::MessageId> message_id,
                                          std::optional<remote::attachments::AttachmentNames> attachments,
                                          remote::host_call::ModelChoice choice) {
  // Filled by position, so the order must follow SendArguments. Missing message_id or attachments
  // stay empty optionals. The parameters moved here are moved-from afterwards, so use arguments
  // from now on.
  hc::SendArguments arguments{std::move(workstation), std::move(discussion),  delivery,         std::move(message),
                              std::move(message_id),  std::move(attachments), std::move(choice)};
  auto outcome = co_await hc::host_send(agent_context(call.app, call.state()), std::move(arguments));
  co_return answered(outcome);
}

// Unlike host_send, this takes its keys already gathered into one request, so there is nothing to
// assemble.
boost::asio::awaitable<Outcome> host_send_answer(Call call, hc::SendAnswerRequest send) {
  auto outcome = co_await hc::host_send_answer(agent_context(call.app, call.state()), std::move(send));
  co_return answered(outcome);
}

boost::asio::awaitable<Outcome> host_answer(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::PermissionRequestId request, hv::Decision decision,
                                            remote::host_call::HostNote note,
                                            std::optional<remote::host_answers::QuestionAnswers> answers) {
  // Also filled by position. decision is a plain copy, and answers stays empty when none were
  // given.
  hc::AnswerArguments arguments{std::move(workstation), std::move(discussion), std::move(request), decision,
                                std::move(note),        std::move(answers)};
  auto outcome = co_await hc::host_answer(agent_context(call.app, call.state()), std::move(arguments));
  co_return answered(outcome);
}

// Builds a list of values instead of writing text, so it returns Answer and can't end in answered.
boost::asio::awaitable<Answer> host_approvals(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion) {
  auto approvals =
      co_await hc::host_approvals(agent_context(call.app, call.state()), std::move(workstation), std::move(discussion));
  if (!approvals) co_return failed(approvals.error());
  // Starts as an explicit array so that no approvals gives [] and not null; the loop then keeps
  // the order in which they came.
  json::Value list = json::Value::array();
  for (const auto& approval : *approvals) list.push_back(json::Value(remote::host_approvals::to_json(approval)));
  co_return list;
}

// stops_turn is passed on as given; this layer doesn't act on it.
boost::asio::awaitable<Outcome> host_revoke(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::ApprovalId approval, bool stops_turn) {
  auto outcome = co_await hc::host_revoke(agent_context(call.app, call.state()), std::move(workstation),
                                          std::move(discussion), std::move(approval), stops_turn);
  co_return answered(outcome);
}

boost::asio::awaitable<Outcome> host_interrupt(Call call, ids::WorkstationId workstation,
                                               ids::DiscussionId discussion) {
  auto outcome =
      co_await hc::host_interrupt(agent_context(call.app, call.state()), std::move(workstation), std::move(discussion));
  co_return answered(outcome);
}

// Concerns a whole workstation, so no discussion is named.
boost::asio::awaitable<Outcome> host_update_now(Call call, ids::WorkstationId workstation) {
  auto outcome = co_await hc::host_update_now(agent_context(call.app, call.state()), std::move(workstation));
  co_return answered(outcome);
}

// The reply has its own type here, not hc::Outcome, so it is turned into JSON by engine_intent's
// to_json. intent and entity_kind are passed by copy and only subject is moved.
boost::asio::awaitable<Answer> host_engine_intent(Call call, ids::WorkstationId workstation,
                                                  remote::engine_intent::EngineIntent intent,
                                                  remote::engine_view::EntityKind entity_kind, std::string subject,
                                                  bool stops_turn) {
  auto answer = co_await hc::host_engine_intent(agent_context(call.app, call.state()), std::move(workstation), intent,
                                                entity_kind, std::move(subject), stops_turn);
  if (!answer) co_return failed(answer.error());
  co_return json::Value(remote::engine_intent::to_json(*answer));
}

// From here on the work goes to edits, not hc, yet its outcomes fit answered just the same.
boost::asio::awaitable<Outcome> host_set_status(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                                edits::ChosenStatus status) {
  auto outcome = co_await edits::host_set_status(agent_context(call.app, call.state()), std::move(workstation),
                                                 std::move(discussion), status);
  co_return answered(outcome);
}

// An absent through differs from 0: null arrives as an empty optional, 0 as a value that is
// present. is_undo and stops_turn are both bools side by side, so a swap would compile unnoticed.
boost::asio::awaitable<Outcome> host_rewind(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            std::optional<std::uint64_t> through, bool is_undo, bool stops_turn) {
  auto outcome = co_await edits::host_rewind(agent_context(call.app, call.state()), std::move(workstation),
                                             std::move(discussion), through, is_undo, stops_turn);
  co_return answered(outcome);
}

// is_dropped goes on unchanged; what it means for the message is decided in edits::host_unqueue.
boost::asio::awaitable<Outcome> host_unqueue(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                             ids::MessageId message, bool is_dropped) {
  auto outcome = co_await edits::host_unqueue(agent_context(call.app, call.state()), std::move(workstation),
                                              std::move(discussion), std::move(message), is_dropped);
  co_return answered(outcome);
}

// The title has the same type as in notify_discussion, where blank titles and ones of 201
// characters are refused as arguments. This handler therefore repeats no length check.
boost::asio::awaitable<Outcome> host_rename(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::DiscussionTitle title) {
  auto outcome = co_await edits::host_rename(agent_context(call.app, call.state()), std::move(workstation),
                                             std::move(discussion), std::move(title));
  co_return answered(outcome);
}

}  // namespace lib
