/*
 * Turns the interface's requests into session commands and runs them on a workstation. Three field
 * tables read the JSON requests, plain builder functions shape arguments into a HostCommand, and
 * the coroutines at the end hand that command to call. Builders that can refuse return a Result,
 * and a refusal is answered before call is reached. The workstation id travels beside the command,
 * so a coroutine given a whole request copies the id out before the builder consumes the rest. The
 * approvals and engine-intent coroutines take one part out of the reply; the others pass the
 * Outcome on.
 */
#include "src/discussions/host_commands.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"

namespace remote::host_commands {

namespace json = platform::json;
namespace base = platform::base;
using host_call::HostCommand;
using host_reply::HostFailure;

namespace {

using S = StartRequest;
// The order of the required entries decides which missing key is reported: with both title and
// mode absent, the failure names title. An absent optional key leaves its member empty, and an
// absent defaulted key keeps the member's own default, so a request without "isRun" starts with
// is_run false.
constexpr auto kStart = json::fields<S>(
    "StartRequest", json::interface_arguments,  //
    json::optional("agentStyle", &S::agent_style), json::required("workstationId", &S::workstation_id),
    json::required("discussionId", &S::discussion_id), json::required("agent", &S::agent),
    json::required("project", &S::project), json::optional("worktree", &S::worktree),
    json::optional("branch", &S::branch), json::optional("pullRequestUrl", &S::pull_request_url),
    json::optional("session", &S::session), json::required("title", &S::title), json::required("mode", &S::mode),
    json::optional("origin", &S::origin), json::defaulted("choice", &S::choice),
    json::optional("memories", &S::memories), json::defaulted("isRun", &S::is_run),
    json::defaulted("prepareOnly", &S::prepare_only), json::defaulted("generateTitle", &S::generate_title),
    json::defaulted("checksOutOnFirstChange", &S::checks_out_on_first_change), json::optional("link", &S::link));

using F = ForkRequest;
// "turn" stands before "title", so a request lacking both is told about the turn. An absent
// "isRun" leaves is_run false.
constexpr auto kFork = json::fields<F>(
    "ForkRequest", json::interface_arguments,  //
    json::required("workstationId", &F::workstation_id), json::required("discussionId", &F::discussion_id),
    json::required("fromDiscussionId", &F::from_discussion_id), json::required("turn", &F::turn),
    json::required("title", &F::title), json::defaulted("isRun", &F::is_run));

using A = SendAnswerRequest;
// All six keys are required, "forward" included, so an ordinary message can't be read as a
// forwarded answer. An empty message text is still accepted.
constexpr auto kSendAnswer = json::fields<A>(
    "SendAnswerRequest", json::interface_arguments,  //
    json::required("workstationId", &A::workstation_id), json::required("discussionId", &A::discussion_id),
    json::required("delivery", &A::delivery), json::required("message", &A::message),
    json::required("messageId", &A::message_id), json::required("forward", &A::forward));

// The send verb's input document as the runner will write it must fit the limit.
base::Result<HostCommand, HostFailure> fitting(HostCommand::Send send) {
  // Measures the built document, not just the text, since the attachment names and the message id
  // go into it too. This has to happen before send is moved into the command below.
  const auto document = host_call::message_stdin(send.message.text(), send.attachments, send.message_id);
  // A document of exactly kStdinLimit bytes passes; one byte more is refused.
  if (document.size() > host_call::kStdinLimit)
    return base::unexpected(HostFailure::invalid(std::string(host_call::kMessageTooLarge)));
  return HostCommand{std::move(send)};
}

// Lets the coroutines pass a builder's result on without unpacking it: a refusal becomes the
// answer and call is never started, so the workstation isn't contacted for input already known to
// be bad.
boost::asio::awaitable<Outcome> call_checked(commands::Context at, ids::WorkstationId workstation,
                                             base::Result<HostCommand, HostFailure> command) {
  if (!command) co_return base::unexpected(std::move(command).error());
  co_return co_await call(std::move(at), std::move(workstation), std::move(*command));
}

}  // namespace

// The unnamed As parameter carries no data; its type selects the overload, and with it the field
// table, for the record wanted.
json::Read<StartRequest> read_json(const json::Node& n, json::As<StartRequest>) { return json::read_record(n, kStart); }
json::Read<ForkRequest> read_json(const json::Node& n, json::As<ForkRequest>) { return json::read_record(n, kFork); }
json::Read<SendAnswerRequest> read_json(const json::Node& n, json::As<SendAnswerRequest>) {
  return json::read_record(n, kSendAnswer);
}

HostCommand start_command(StartRequest r) {
  // The five values given here are the required ones; the rest are assigned by name below. The
  // workstation id is deliberately not copied, because it selects the connection and isn't part of
  // the verb. A member added to StartRequest reaches the agent only if it gets a line here as
  // well.
  HostCommand::Start start{std::move(r.discussion_id), r.agent, std::move(r.project), std::move(r.title), r.mode};
  start.worktree = std::move(r.worktree);
  start.branch = std::move(r.branch);
  start.pull_request_url = std::move(r.pull_request_url);
  start.session = std::move(r.session);
  start.origin = std::move(r.origin);
  start.choice = std::move(r.choice);
  start.agent_style = r.agent_style;
  start.memories = r.memories;
  start.run = r.is_run;
  start.prepare_only = r.prepare_only;
  start.generate_title = r.generate_title;
  start.checkout_automatic = r.checks_out_on_first_change;
  start.link = std::move(r.link);
  return HostCommand{std::move(start)};
}

HostCommand fork_command(ForkRequest r) {
  // The first two ids have the same type, so swapping them would still compile: the new discussion
  // comes first, the one it continues from second.
  return HostCommand{HostCommand::Fork{std::move(r.discussion_id), std::move(r.from_discussion_id), r.turn,
                                       std::move(r.title), r.is_run}};
}

base::Result<HostCommand, HostFailure> send_command(SendArguments a) {
  // An absent attachment list and a present but empty one both end as an empty vector, so the
  // check below treats them alike. A message of two spaces with one file passes; the same message
  // without a file is refused.
  std::vector<ids::AttachmentName> names;
  if (a.attachments) names = std::move(*a.attachments).into_items();
  // Blank text goes only with a file; the text itself is sent untrimmed.
  if (base::trim(a.message.text()).empty() && names.empty())
    return base::unexpected(HostFailure::invalid(std::string(kMessageEmpty)));
  // The empty optional is the forward slot, which send_answer_command fills; a message from the
  // member forwards nothing.
  return fitting(HostCommand::Send{std::move(a.discussion), std::move(a.message), std::move(names),
                                   std::move(a.message_id), std::move(a.choice), std::nullopt, a.delivery});
}

base::Result<HostCommand, HostFailure> send_answer_command(SendAnswerRequest r) {
  // A forwarded answer goes without attachments and with a default ModelChoice, as the request has
  // no keys for either. It shares the size check with send_command but skips the blank-text check.
  return fitting(HostCommand::Send{std::move(r.discussion_id),
                                   std::move(r.message),
                                   {},
                                   std::move(r.message_id),
                                   host_call::ModelChoice{},
                                   std::move(r.forward),
                                   r.delivery});
}

base::Result<HostCommand, HostFailure> answer_command(AnswerArguments a) {
  std::vector<host_answers::QuestionAnswer> answers;
  if (a.answers) answers = std::move(*a.answers).into_items();
  // An empty list passes with any decision, so a deny without answers is fine, while a deny with
  // one answer is refused.
  if (!answers.empty() && a.decision != host_vocabulary::Decision::allow_once)
    return base::unexpected(HostFailure::invalid(std::string(kAnswersNeedAllowOnce)));
  // The note and the answers share one limit, so a long note leaves less room for answers. Both
  // are still needed here, so the moves into the command come after.
  if (host_call::answer_stdin(a.note, answers).size() > host_call::kStdinLimit)
    return base::unexpected(HostFailure::invalid(std::string(kAnswersTooLarge)));
  return HostCommand{HostCommand::Answer{std::move(a.discussion), std::move(a.request), a.decision, std::move(a.note),
                                         std::move(answers)}};
}

base::Result<HostCommand, HostFailure> engine_intent_command(engine_intent::EngineIntent intent,
                                                             engine_view::EntityKind kind, std::string_view subject,
                                                             bool stops_turn) {
  // The pairing of intent, kind and subject is checked by make, whose error text becomes the
  // message of the failure.
  auto target = engine_intent::IntentTarget::make(intent, kind, subject);
  if (!target) return base::unexpected(HostFailure::invalid(std::move(target).error()));
  // Built from the checked target rather than from the raw parameters, so the command can't carry
  // a combination that make refused.
  return HostCommand{HostCommand::EngineIntent{target->intent(), target->entity_kind(), target->subject(), stops_turn}};
}

boost::asio::awaitable<Outcome> host_start(commands::Context at, StartRequest request) {
  // Copied first because the next line moves the whole request away; reading the id afterwards
  // would give a moved-from value.
  auto workstation = request.workstation_id;
  auto command = start_command(std::move(request));
  co_return co_await call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_fork(commands::Context at, ForkRequest request) {
  auto workstation = request.workstation_id;
  auto command = fork_command(std::move(request));
  co_return co_await call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_send(commands::Context at, SendArguments arguments) {
  auto workstation = arguments.workstation;
  // A refusal stays inside command here; call_checked is what turns it into the answer.
  auto command = send_command(std::move(arguments));
  co_return co_await call_checked(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_send_answer(commands::Context at, SendAnswerRequest request) {
  auto workstation = request.workstation_id;
  auto command = send_answer_command(std::move(request));
  co_return co_await call_checked(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_answer(commands::Context at, AnswerArguments arguments) {
  auto workstation = arguments.workstation;
  auto command = answer_command(std::move(arguments));
  co_return co_await call_checked(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<base::Result<std::vector<host_approvals::HostApproval>, HostFailure>> host_approvals(
    commands::Context at, ids::WorkstationId workstation, ids::DiscussionId discussion) {
  HostCommand command{HostCommand::Approvals{std::move(discussion)}};
  auto outcome = co_await call(std::move(at), std::move(workstation), std::move(command));
  // The failure must be passed on before the reply is touched, since a failed outcome holds no
  // approvals to move out.
  if (!outcome) co_return base::unexpected(std::move(outcome).error());
  co_return std::move(outcome->approvals);
}

boost::asio::awaitable<Outcome> host_revoke(commands::Context at, ids::WorkstationId workstation,
                                            ids::DiscussionId discussion, ids::ApprovalId approval, bool stops_turn) {
  HostCommand command{HostCommand::Revoke{std::move(discussion), std::move(approval), stops_turn}};
  co_return co_await call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_interrupt(commands::Context at, ids::WorkstationId workstation,
                                               ids::DiscussionId discussion) {
  HostCommand command{HostCommand::Interrupt{std::move(discussion)}};
  co_return co_await call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<Outcome> host_update_now(commands::Context at, ids::WorkstationId workstation) {
  // Names no discussion: the command concerns the workstation as a whole.
  HostCommand command{HostCommand::UpdateNow{}};
  co_return co_await call(std::move(at), std::move(workstation), std::move(command));
}

boost::asio::awaitable<base::Result<engine_intent::EngineIntentAnswer, HostFailure>> host_engine_intent(
    commands::Context at, ids::WorkstationId workstation, engine_intent::EngineIntent intent,
    engine_view::EntityKind kind, std::string subject, bool stops_turn) {
  // The builder sees subject as a view. The string itself is a by-value parameter and so lives in
  // the coroutine frame, which keeps the view valid for the whole call.
  auto command = engine_intent_command(intent, kind, subject, stops_turn);
  if (!command) co_return base::unexpected(std::move(command).error());
  auto outcome = co_await call(std::move(at), std::move(workstation), std::move(*command));
  if (!outcome) co_return base::unexpected(std::move(outcome).error());
  // A successful reply may still lack the record. Unlike an empty approvals list, that isn't a
  // usable answer, so it becomes a failure and the dereference below is never reached without a
  // value.
  if (!outcome->engine_intent)
    co_return base::unexpected(HostFailure{"unexpected_reply", std::string(kUnreadableIntent), false});
  co_return std::move(*outcome->engine_intent);
}

}  // namespace remote::host_commands
