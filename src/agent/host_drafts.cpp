/*
 * Turns drafts, prompts and commands into JSON and back by tables of fields, which fix each
 * record's keys, their order and which may be absent. A draft from the interface is read into a
 * RawDraft, and host_draft makes it a HostDraft only if its encoded document fits the input limit.
 * The size is taken from stdin_text itself, so what is measured is what the verb carries.
 */
#include "src/agent/host_drafts.hpp"

#include "platform/json/fields.hpp"
#include "src/agent/attachments.hpp"
#include "src/agent/host_call.hpp"

namespace remote::host_drafts {

namespace {

// A source is a JSON object; null reads as none.
json::Read<json::Value> read_source(const json::Node& v) {
  // Null would fail here too; the optional field takes it as none before this is called.
  if (!v.is_object()) return platform::base::unexpected(json::invalid_type(v, "a map"));
  return v.to_value();
}

constexpr auto kSavedDraft = json::fields<SavedDraft>(
    "SavedDraft", json::agent,  //
    json::required("text", &SavedDraft::text), json::defaulted("context", &SavedDraft::context),
    json::optional("source", &SavedDraft::source).read_by(read_source), json::defaulted("files", &SavedDraft::files));

constexpr auto kHostPrompt =
    json::fields<HostPrompt>("HostPrompt", json::agent, json::required("text", &HostPrompt::text),
                             json::required("sent_at", &HostPrompt::sent_at));

constexpr auto kAgentCommand = json::fields<AgentCommand>(
    "AgentCommand", json::agent,  //
    json::required("name", &AgentCommand::name), json::defaulted("description", &AgentCommand::description),
    json::required("kind", &AgentCommand::kind), json::required("insert", &AgentCommand::insert));

// Written only: the draft-save verb's input.
constexpr auto kHostDraft = json::fields<HostDraft>("HostDraft", json::agent,  //
                                                    json::required("text", &HostDraft::text),
                                                    json::defaulted("context", &HostDraft::context).when_given(),
                                                    json::optional("source", &HostDraft::source).when_given(),
                                                    json::defaulted("files", &HostDraft::files).when_given());

// Reads through AttachmentNames so that the list's own checks apply, then unwraps the plain
// vector.
json::Read<std::vector<ids::AttachmentName>> read_files(const json::Node& v) {
  auto names = json::read<attachments::AttachmentNames>(v);
  if (!names) return platform::base::unexpected(std::move(names).error());
  return std::move(*names).into_items();
}

// The interface's arguments: unknown keys ignored, a repeated key's last value counts, the array form accepted.
constexpr json::Policy kInterfaceDraft{.refuse_unknown = false, .refuse_repeated = false, .allow_positional = true};

// The order of the fields is part of the format, since an array is read by position:
// ["hi",[],null,["a.png"]] is a text, no context, no source and one file.
constexpr auto kRawDraft =
    json::fields<RawDraft>("RawDraft", kInterfaceDraft,  //
                           json::required("text", &RawDraft::text), json::defaulted("context", &RawDraft::context),
                           json::optional("source", &RawDraft::source).read_by(read_source),
                           json::defaulted("files", &RawDraft::files).read_by(read_files));

}  // namespace

json::Read<RawDraft> read_json(const json::Node& n, json::As<RawDraft>) { return json::read_record(n, kRawDraft); }

platform::base::Result<HostDraft, std::string> host_draft(RawDraft raw) {
  // Filled by position, so both structs must declare their members in the same order.
  HostDraft draft{std::move(raw.text), std::move(raw.context), std::move(raw.source), std::move(raw.files)};
  // Measured after encoding, because escapes add bytes: a line feed in the text counts as two. A
  // document of exactly the limit passes.
  if (draft.stdin_text().size() > host_call::kStdinLimit)
    return platform::base::unexpected(std::string(kDraftTooLarge));
  return draft;
}

json::Read<SavedDraft> read_json(const json::Node& n, json::As<SavedDraft>) {
  return json::read_record(n, kSavedDraft);
}
json::Read<HostPrompt> read_json(const json::Node& n, json::As<HostPrompt>) {
  return json::read_record(n, kHostPrompt);
}
json::Read<AgentCommand> read_json(const json::Node& n, json::As<AgentCommand>) {
  return json::read_record(n, kAgentCommand);
}

json::Record to_json(const SavedDraft& d) { return json::write_record(d, kSavedDraft); }
json::Record to_json(const HostPrompt& p) { return json::write_record(p, kHostPrompt); }
json::Record to_json(const AgentCommand& c) { return json::write_record(c, kAgentCommand); }

// Uses the table that drops unset fields, so an empty draft gives {"text":""}.
std::string HostDraft::stdin_text() const { return json::dump(json::write_record(*this, kHostDraft)); }

}  // namespace remote::host_drafts
