#pragma once
// The discussion commands that start, fork and feed an agent discussion, answer the agent's questions, list and
// revoke saved approvals, interrupt, restart the session host and send engine intents. Each checks what the
// argument types cannot, builds one session verb and runs it through the runner on the interactive lane.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/attachments.hpp"
#include "src/agent/engine_intent.hpp"
#include "src/agent/host_answers.hpp"
#include "src/agent/host_approvals.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"
#include "src/runner/host_commands.hpp"

namespace remote::host_commands {

inline constexpr std::string_view kMessageEmpty = "The message is empty.";
inline constexpr std::string_view kAnswersNeedAllowOnce =
    "Answers to questions go with allow once. Skip the questions with deny.";
inline constexpr std::string_view kAnswersTooLarge = "The answers are larger than 1 MiB.";
inline constexpr std::string_view kUnreadableIntent =
    "The session host answered the intent with something the app doesn't understand. Update QuarnOS.";

// The "start" argument of host_start. The workstation names the connection and never reaches the line.
struct StartRequest {
  std::optional<host_vocabulary::AgentStyle> agent_style;
  ids::WorkstationId workstation_id;
  ids::DiscussionId discussion_id;
  ids::Agent agent;
  ids::ProjectPath project;
  std::optional<ids::WorktreeId> worktree;
  std::optional<ids::BranchName> branch;
  std::optional<std::string> pull_request_url;  // passed on exactly as given
  std::optional<ids::DiscussionId> session;
  ids::DiscussionTitle title;
  host_vocabulary::Mode mode;
  std::optional<host_call::Origin> origin;
  host_call::ModelChoice choice;
  std::optional<host_vocabulary::MemorySelection> memories;
  bool is_run = false;
  bool prepare_only = false;
  bool generate_title = false;
  bool checks_out_on_first_change = false;
  std::optional<host_call::DiscussionLink> link;
};

// The "fork" argument of host_fork: a new discussion continuing from a finished turn of another.
struct ForkRequest {
  ids::WorkstationId workstation_id;
  ids::DiscussionId discussion_id;
  ids::DiscussionId from_discussion_id;
  host_call::TurnSequence turn;
  ids::DiscussionTitle title;
  bool is_run = false;
};

// The "send" argument of host_send_answer: a message forwarding another discussion's answer.
struct SendAnswerRequest {
  ids::WorkstationId workstation_id;
  ids::DiscussionId discussion_id;
  host_vocabulary::Delivery delivery;
  host_call::HostMessage message;
  ids::MessageId message_id;
  host_call::ForwardedAnswer forward;
};

// The interface's records: camelCase keys, unknown keys ignored, present keys read in byte order and the first
// fault reported, then the first absent required key. "choice" and the booleans of a start may be absent, not null.
platform::json::Read<StartRequest> read_json(const platform::json::Node& n, platform::json::As<StartRequest>);
platform::json::Read<ForkRequest> read_json(const platform::json::Node& n, platform::json::As<ForkRequest>);
platform::json::Read<SendAnswerRequest> read_json(const platform::json::Node& n, platform::json::As<SendAnswerRequest>);

// The arguments of host_send, each its own key.
struct SendArguments {
  ids::WorkstationId workstation;
  ids::DiscussionId discussion;
  host_vocabulary::Delivery delivery;
  host_call::HostMessage message;
  std::optional<ids::MessageId> message_id;
  std::optional<attachments::AttachmentNames> attachments;
  host_call::ModelChoice choice;
};

// The arguments of host_answer.
struct AnswerArguments {
  ids::WorkstationId workstation;
  ids::DiscussionId discussion;
  ids::PermissionRequestId request;
  host_vocabulary::Decision decision;
  host_call::HostNote note;
  std::optional<host_answers::QuestionAnswers> answers;
};

// The verbs, with the checks made before any connection.
host_call::HostCommand start_command(StartRequest request);
host_call::HostCommand fork_command(ForkRequest request);
// Refuses a message with nothing but white space and no attachment, and an input document over 1 MiB.
platform::base::Result<host_call::HostCommand, host_reply::HostFailure> send_command(SendArguments arguments);
// No emptiness rule: a forwarded answer may carry an empty message. The input document is at most 1 MiB.
platform::base::Result<host_call::HostCommand, host_reply::HostFailure> send_answer_command(SendAnswerRequest request);
// Answers go only with allow_once; the input document is at most 1 MiB.
platform::base::Result<host_call::HostCommand, host_reply::HostFailure> answer_command(AnswerArguments arguments);
// A kind the intent does not act on, or a subject that is not an identifier of that kind, is invalid input.
platform::base::Result<host_call::HostCommand, host_reply::HostFailure> engine_intent_command(
    engine_intent::EngineIntent intent, engine_view::EntityKind kind, std::string_view subject, bool stops_turn);

// The commands: the agent's reply or failure, unchanged unless said otherwise.
boost::asio::awaitable<Outcome> host_start(commands::Context at, StartRequest request);
boost::asio::awaitable<Outcome> host_fork(commands::Context at, ForkRequest request);
boost::asio::awaitable<Outcome> host_send(commands::Context at, SendArguments arguments);
boost::asio::awaitable<Outcome> host_send_answer(commands::Context at, SendAnswerRequest request);
boost::asio::awaitable<Outcome> host_answer(commands::Context at, AnswerArguments arguments);
// The reply's saved approvals alone, in the agent's order (none listed: an empty list).
boost::asio::awaitable<platform::base::Result<std::vector<host_approvals::HostApproval>, host_reply::HostFailure>>
host_approvals(commands::Context at, ids::WorkstationId workstation, ids::DiscussionId discussion);
boost::asio::awaitable<Outcome> host_revoke(commands::Context at, ids::WorkstationId workstation,
                                            ids::DiscussionId discussion, ids::ApprovalId approval, bool stops_turn);
boost::asio::awaitable<Outcome> host_interrupt(commands::Context at, ids::WorkstationId workstation,
                                               ids::DiscussionId discussion);
// The runner clears the workstation's outdated mark when the restart succeeds or finds no update waiting.
boost::asio::awaitable<Outcome> host_update_now(commands::Context at, ids::WorkstationId workstation);
// The reply's engine-intent record alone; a reply without one is unexpected_reply.
boost::asio::awaitable<platform::base::Result<engine_intent::EngineIntentAnswer, host_reply::HostFailure>>
host_engine_intent(commands::Context at, ids::WorkstationId workstation, engine_intent::EngineIntent intent,
                   engine_view::EntityKind kind, std::string subject, bool stops_turn);

}  // namespace remote::host_commands
