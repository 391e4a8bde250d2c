/*
 * Declares the coroutines behind the discussion commands, each taking its Call and arguments by
 * value so that they stay valid while the coroutine is suspended. Most return Outcome, whose
 * success can be text already written; two return Answer, a JSON value. The ids and hv aliases
 * below sit in namespace lib itself, so whatever includes this header sees them there.
 */
#pragma once
// The thin handlers of the discussion commands: each hands its checked keys to subsystem 5 with the context the
// agent calls reach the workstation through, and writes the answer or the failure for the interface.

#include <cstdint>
#include <optional>
#include <string>

#include "src/agent/attachments.hpp"
#include "src/agent/engine_intent.hpp"
#include "src/agent/engine_view.hpp"
#include "src/agent/host_answers.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_chat_edits.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"
#include "src/discussions/host_commands.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

namespace ids = remote::ids;
namespace hv = remote::host_vocabulary;

// Start, fork and send-answer take one request record each, so a new key for them belongs in that
// record and leaves this signature alone.
boost::asio::awaitable<Outcome> host_start(Call call, remote::host_commands::StartRequest start);
boost::asio::awaitable<Outcome> host_fork(Call call, remote::host_commands::ForkRequest fork);
// The two optionals may be missing, while delivery, message and choice must be given.
boost::asio::awaitable<Outcome> host_send(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                          hv::Delivery delivery, remote::host_call::HostMessage message,
                                          std::optional<ids::MessageId> message_id,
                                          std::optional<remote::attachments::AttachmentNames> attachments,
                                          remote::host_call::ModelChoice choice);
boost::asio::awaitable<Outcome> host_send_answer(Call call, remote::host_commands::SendAnswerRequest send);
// request names the permission request being answered. The note isn't optional here, but the
// answers to questions are.
boost::asio::awaitable<Outcome> host_answer(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::PermissionRequestId request, hv::Decision decision,
                                            remote::host_call::HostNote note,
                                            std::optional<remote::host_answers::QuestionAnswers> answers);
// Returns Answer because it gives a JSON array built value by value; with no approvals the array
// is empty.
boost::asio::awaitable<Answer> host_approvals(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion);
boost::asio::awaitable<Outcome> host_revoke(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::ApprovalId approval, bool stops_turn);
boost::asio::awaitable<Outcome> host_interrupt(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion);
boost::asio::awaitable<Outcome> host_update_now(Call call, ids::WorkstationId workstation);
// subject is a plain string, unlike the typed ids around it, so the type says nothing about which
// entity_kind it fits.
boost::asio::awaitable<Answer> host_engine_intent(Call call, ids::WorkstationId workstation,
                                                  remote::engine_intent::EngineIntent intent,
                                                  remote::engine_view::EntityKind entity_kind, std::string subject,
                                                  bool stops_turn);
// Status, rewind, unqueue and rename are carried out by host_chat_edits; the declarations above go
// to host_commands.
boost::asio::awaitable<Outcome> host_set_status(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                                remote::host_chat_edits::ChosenStatus status);
// through is optional, and 0 isn't the same as leaving it out. The two flags share a type, so mind
// their order at the call.
boost::asio::awaitable<Outcome> host_rewind(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            std::optional<std::uint64_t> through, bool is_undo, bool stops_turn);
boost::asio::awaitable<Outcome> host_unqueue(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                             ids::MessageId message, bool is_dropped);
boost::asio::awaitable<Outcome> host_rename(Call call, ids::WorkstationId workstation, ids::DiscussionId discussion,
                                            ids::DiscussionTitle title);

}  // namespace lib
