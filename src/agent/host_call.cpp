/*
 * Turns a session verb into the argument words and the optional JSON input of one agent call.
 * host_invocation writes the program, "session" and the verb word, then visits the variant: the
 * flags_of overload for that verb appends its flags and input_of supplies the input document.
 * Words stay raw until command_line quotes them, so no step before it may quote. The last part
 * goes the other way and reads forwarded answers, model choices, links and origins from the
 * interface's JSON.
 */
#include "src/agent/host_call.hpp"

#include <type_traits>

#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "src/agent/quote.hpp"

namespace remote::host_call {

namespace json = platform::json;
namespace hv = host_vocabulary;

namespace {

using Words = std::vector<std::string>;

void add(Words& out, Words more) {
  for (auto& w : more) out.push_back(std::move(w));
}

// Adds two words, the name with its dashes and the value, so a value with spaces remains one
// argument.
void add_flag(Words& out, std::string_view name, std::string_view value) { add(out, flag(name, value)); }

template <class E>
void add_word_flag(Words& out, std::string_view name, E value) {
  add_flag(out, name, hv::word(value));
}

void add_number_flag(Words& out, std::string_view name, std::uint64_t value) {
  add_flag(out, name, std::to_string(value));
}

// Takes the whole word with its dashes, unlike add_flag, which puts them in front of the name. A
// switch that is off leaves no word.
void add_switch(Words& out, bool on, std::string_view word) {
  if (on) out.emplace_back(word);
}

using C = HostCommand;

// The flags of each verb, in the agent's order.
void flags_of(Words& out, const C::Start& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_word_flag(out, "agent", c.agent);
  add_flag(out, "project", c.project.view());
  add_flag(out, "title", c.title.view());
  add_word_flag(out, "mode", c.mode);
  // An unset optional field writes no flag at all, rather than a flag with an empty value.
  if (c.worktree) add_flag(out, "worktree", c.worktree->view());
  if (c.branch) add_flag(out, "branch", c.branch->view());
  if (c.pull_request_url) add_flag(out, "pull-request-url", *c.pull_request_url);
  if (c.session) add_flag(out, "session", c.session->view());
  // Both kinds name the session with --resume, and a fork adds a switch: resuming s1 gives
  // "--resume s1", forking it gives "--resume s1 --fork".
  if (c.origin) {
    add_flag(out, "resume", c.origin->agent_session.view());
    add_switch(out, c.origin->kind == Origin::Kind::fork, "--fork");
  }
  add(out, choice_flags(c.choice));
  if (c.agent_style) add_word_flag(out, "agent-style", *c.agent_style);
  if (c.memories) add_word_flag(out, "memories", *c.memories);
  add_switch(out, c.run, "--run");
  add_switch(out, c.prepare_only, "--prepare-only");
  add_switch(out, c.generate_title, "--generate-title");
  // Written as a name and a value although the field is a bool; false writes nothing.
  if (c.checkout_automatic) add_flag(out, "checkout-mode", "automatic");
  if (c.link) {
    add_flag(out, "parent", c.link->parent.view());
    add_word_flag(out, "relation", c.link->relation);
  }
}

void flags_of(Words& out, const C::Fork& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_flag(out, "from", c.from.view());
  add_number_flag(out, "turn", c.turn.value());
  add_flag(out, "title", c.title.view());
  add_switch(out, c.run, "--run");
}

// The message text, its attachments and its ID are not flags: input_of puts them in the input
// document.
void flags_of(Words& out, const C::Send& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_word_flag(out, "delivery", c.delivery);
  add(out, choice_flags(c.choice));
  // The discussion and the turn are written together or not at all, since a turn number means
  // nothing without its discussion.
  if (c.forward) {
    add_flag(out, "from", c.forward->from.view());
    add_number_flag(out, "turn", c.forward->turn.value());
  }
}

void flags_of(Words& out, const C::Interrupt& c) { add_flag(out, "discussion", c.discussion.view()); }

// Carries only the decision; the note and the answers to questions travel in the input document.
void flags_of(Words& out, const C::Answer& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_flag(out, "request", c.request.view());
  add_word_flag(out, "decision", c.decision);
}

void flags_of(Words& out, const C::Approvals& c) { add_flag(out, "discussion", c.discussion.view()); }

void flags_of(Words& out, const C::Revoke& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_flag(out, "approval", c.approval.view());
  add(out, stops_turn_flag(c.stops_turn));
}

void flags_of(Words& out, const C::Follow& c) {
  add_flag(out, "discussion", c.discussion.view());
  // Written even when it is 0, so the agent always gets an explicit starting point.
  add_number_flag(out, "after", c.after);
}

void flags_of(Words& out, const C::EngineIntent& c) {
  add_word_flag(out, "intent", c.intent);
  add_word_flag(out, "entity-kind", c.entity_kind);
  // A discussion subject is named by --discussion and any other alternative by --entity. An
  // alternative added to the subject would take the second branch, and compiles only if it has an
  // id with a view.
  std::visit(
      [&](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, engine_intent::IntentSubject::Discussion>) {
          add_flag(out, "discussion", s.id.view());
        } else {
          add_flag(out, "entity", s.id.view());
        }
      },
      c.subject.value);
  add(out, stops_turn_flag(c.stops_turn));
}

void flags_of(Words& out, const C::DraftSave& c) { add_flag(out, "discussion", c.discussion.view()); }
void flags_of(Words& out, const C::DraftRead& c) { add_flag(out, "discussion", c.discussion.view()); }

void flags_of(Words& out, const C::Commands& c) {
  // The target is either an existing discussion or an agent with a project, so --discussion never
  // appears together with the other two flags.
  std::visit(
      [&](const auto& t) {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, host_drafts::CommandsTarget::Discussion>) {
          add_flag(out, "discussion", t.id.view());
        } else {
          add_word_flag(out, "agent", t.agent);
          add_flag(out, "project", t.project.view());
        }
      },
      c.target.value);
}

void flags_of(Words& out, const C::Rename& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_flag(out, "title", c.title.view());
}

void flags_of(Words& out, const C::Unqueue& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_flag(out, "message", c.message.view());
  add_switch(out, c.drop, "--drop");
}

void flags_of(Words& out, const C::Rewind& c) {
  using T = host_chat_edits::RewindTarget;
  add_flag(out, "discussion", c.discussion.view());
  // Going back through turn 3 gives "--through 3" and going back to the beginning gives "--through
  // 0". What is left becomes --undo, so a new alternative of the target needs its own branch here
  // or it would be sent as an undo.
  if (const auto* through = std::get_if<T::Through>(&c.target.value)) {
    add_number_flag(out, "through", through->turn.value());
  } else if (std::holds_alternative<T::Beginning>(c.target.value)) {
    add_flag(out, "through", "0");
  } else {
    out.emplace_back("--undo");
  }
  add(out, stops_turn_flag(c.stops_turn));
}

void flags_of(Words& out, const C::SetStatus& c) {
  add_flag(out, "discussion", c.discussion.view());
  add_word_flag(out, "status", c.status);
}

// Verbs without flags.
void flags_of(Words&, const C::Watch&) {}
void flags_of(Words&, const C::EngineWatch&) {}
void flags_of(Words&, const C::UpdateNow&) {}
void flags_of(Words&, const C::Projects&) {}
void flags_of(Words&, const C::Version&) {}
void flags_of(Words&, const C::Prompts&) {}

std::optional<std::string> input_of(const C::Send& c) {
  return message_stdin(c.message.text(), c.attachments, c.message_id);
}
// The result is always set: with neither a note nor answers it holds an empty string, not nullopt.
std::optional<std::string> input_of(const C::Answer& c) { return answer_stdin(c.note, c.answers); }
std::optional<std::string> input_of(const C::DraftSave& c) { return c.draft.stdin_text(); }
// Catches the verbs without input, as overload resolution prefers the plain functions above for
// their exact types. A new verb with input needs such a function, or its document is left out
// without a compile error.
template <class V>
std::optional<std::string> input_of(const V&) {
  return std::nullopt;
}

// Indexed by the position of the verb in HostCommand's variant, so both orders must agree: Send is
// alternative 2 and finds "send".
constexpr std::string_view kVerbWords[] = {
    "start",   "fork",         "send",          "interrupt",  "answer",   "approvals", "revoke",     "follow",
    "watch",   "engine_watch", "engine_intent", "update_now", "projects", "version",   "draft_save", "draft_read",
    "prompts", "commands",     "rename",        "unqueue",    "rewind",   "set_status"};
// Compares only the counts; two swapped words would still compile.
static_assert(std::size(kVerbWords) == std::variant_size_v<decltype(HostCommand::verb)>);

}  // namespace

// The quoting happens here, once for each word. Quoting a word earlier would make the quotes part
// of the argument.
std::string HostInvocation::command_line() const {
  std::string line;
  for (const auto& word : args) {
    if (!line.empty()) line += ' ';
    line += quote::sh_quote(word);
  }
  return line;
}

// Measures the encoded document, not the raw text. The wrapper {"text":""} takes 11 bytes, so
// 1,048,565 plain ASCII letters just fit, while a newline counts as two bytes because it is
// escaped.
bool rules::fits_stdin(std::string_view text) { return stdin_json(text).size() <= kStdinLimit; }

std::string_view HostCommand::verb_word() const noexcept { return kVerbWords[verb.index()]; }

// A Version command ends up with three words, the program, "session" and "version", and no input.
// The flags must come after these, because flags_of only appends.
HostInvocation host_invocation(HostCommand command) {
  HostInvocation out;
  out.args = {std::string(kAgentProgram), "session", std::string(command.verb_word())};
  std::visit(
      [&](const auto& v) {
        flags_of(out.args, v);
        out.stdin_text = input_of(v);
      },
      command.verb);
  return out;
}

std::vector<std::string> flag(std::string_view name, std::string_view value) {
  return {"--" + std::string(name), std::string(value)};
}

std::vector<std::string> choice_flags(const ModelChoice& choice) {
  Words out;
  if (choice.model) add_flag(out, "model", choice.model->view());
  if (choice.effort) add_word_flag(out, "effort", *choice.effort);
  // Three states: unset writes nothing, true writes --fast, and false writes --fast=false as one
  // word, so an explicit "off" differs from no choice.
  if (choice.fast) out.emplace_back(*choice.fast ? "--fast" : "--fast=false");
  if (choice.context_window) add_word_flag(out, "context-window", *choice.context_window);
  return out;
}

std::vector<std::string> stops_turn_flag(bool stops_turn) {
  if (!stops_turn) return {};
  return {"--stops-turn"};
}

std::string stdin_json(std::string_view text) {
  json::Record doc = json::Record::object();
  doc["text"] = text;
  return json::dump(doc);
}

// The text is written even when empty, whereas a missing ID or an empty attachment list leaves its
// key out. A message with all three has the form {"id":...,"text":...,"attachments":[...]}.
std::string message_stdin(std::string_view text, std::span<const ids::AttachmentName> attachments,
                          const std::optional<ids::MessageId>& id) {
  json::Record doc = json::Record::object();
  if (id) doc["id"] = id->text();
  doc["text"] = text;
  if (!attachments.empty()) doc["attachments"] = json::list_of(attachments, &ids::AttachmentName::text);
  return json::dump(doc);
}

// Without answers a note gives {"text":...} and an empty note gives the empty string, not an empty
// JSON object. With answers the document always has "answers", and "text" comes before it only if
// there is a note.
std::string answer_stdin(const HostNote& note, std::span<const host_answers::QuestionAnswer> answers) {
  if (answers.empty()) return note.text().empty() ? std::string() : stdin_json(note.text());
  json::Record doc = json::Record::object();
  if (!note.text().empty()) doc["text"] = note.text();
  json::Record list = json::Record::array();
  for (const auto& answer : answers) {
    json::Record one = json::Record::object();
    one["question"] = answer.question().text();
    // Empty parts are left out, so an answer by option alone becomes
    // {"question":"q1","selected":["Yes"]} and a typed one has "text" instead.
    if (!answer.selected().empty())
      one["selected"] = json::list_of(answer.selected(), &host_answers::OptionLabel::text);
    if (!answer.text().empty()) one["text"] = answer.text();
    list.push_back(std::move(one));
  }
  doc["answers"] = std::move(list);
  return json::dump(doc);
}

}  // namespace remote::host_call

namespace remote::host_call {

namespace {

// The order matters: the reader of Origin takes index 0 as resume and the other index as fork.
constexpr std::array<std::string_view, 2> kOriginKinds = {"resume", "fork"};

constexpr auto kForwardedAnswer = json::fields<ForwardedAnswer>("ForwardedAnswer", json::interface_arguments,
                                                                json::required("from", &ForwardedAnswer::from),
                                                                json::required("turn", &ForwardedAnswer::turn));

// All fields are optional, so an empty object reads as a choice with nothing set, for which
// choice_flags returns no words.
constexpr auto kModelChoice = json::fields<ModelChoice>(
    "ModelChoice", json::interface_arguments,  //
    json::optional("model", &ModelChoice::model), json::optional("effort", &ModelChoice::effort),
    json::optional("fast", &ModelChoice::fast), json::optional("context_window", &ModelChoice::context_window));

constexpr auto kDiscussionLink = json::fields<DiscussionLink>("DiscussionLink", json::interface_arguments,
                                                              json::required("parent", &DiscussionLink::parent),
                                                              json::required("relation", &DiscussionLink::relation));

}  // namespace

json::Read<ForwardedAnswer> read_json(const json::Node& n, json::As<ForwardedAnswer>) {
  return json::read_record(n, kForwardedAnswer);
}

json::Read<ModelChoice> read_json(const json::Node& n, json::As<ModelChoice>) {
  return json::read_record(n, kModelChoice);
}

json::Read<DiscussionLink> read_json(const json::Node& n, json::As<DiscussionLink>) {
  return json::read_record(n, kDiscussionLink);
}

// Reads in two steps, first the "kind" tag and then the remaining fields. The first failing step
// returns its own error, so a bad kind is reported before a missing session.
json::Read<Origin> read_json(const json::Node& n, json::As<Origin>) {
  auto tag = json::tag_value(n, "kind", "internally tagged enum Origin");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto kind = json::read_word_index(**tag, kOriginKinds);
  if (!kind) return base::unexpected(std::move(kind).error());
  // Starts unset and is filled by the required field below; the dereference at the end relies on
  // the check of that read.
  std::optional<ids::AgentSessionRef> agent_session;
  // The tag was read above, so the record reader is told to pass over its key.
  auto ok = json::RecordReader("Origin", json::interface_arguments)
                .skip("kind")
                .required("agent_session", agent_session)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return Origin{*kind == 0 ? Origin::Kind::resume : Origin::Kind::fork, std::move(*agent_session)};
}

}  // namespace remote::host_call
