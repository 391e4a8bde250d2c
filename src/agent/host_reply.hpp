#pragma once
// The workstation agent's answer to a session verb: one JSON line on standard output, either a failure line
// {"error": {...}} or a reply object. Also the failures the core makes itself for transport problems and a failed
// client program. All records here are read from the agent and written, compact, for the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/write.hpp"
#include "src/agent/engine_intent.hpp"
#include "src/agent/host_approvals.hpp"
#include "src/agent/host_drafts.hpp"
#include "src/agent/host_version.hpp"
#include "src/agent/ids.hpp"
#include "src/agent/memory_call.hpp"

namespace remote::host_reply {

namespace json = platform::json;

// The call relay's time-out text, matched byte for byte.
inline constexpr std::string_view kTimedOutText = "Your workstation took too long to answer. Try again.";

// The failure of an agent call.
struct HostFailure {
  std::string code;
  std::string message;
  bool session_absent = false;

  // A transport or dial failure: "timed_out" for the relay's time-out text exactly, "connection" otherwise.
  static HostFailure connection(std::string text);
  // Input the command refused before calling the agent.
  static HostFailure invalid(std::string message);

  friend bool operator==(const HostFailure&, const HostFailure&) = default;
};

// {"code", "message", "session_absent"}, all three always.
json::Record to_json(const HostFailure& f);
json::Read<HostFailure> read_json(const json::Node& n, json::As<HostFailure>);

// The agent's failure line: {"error": failure}, other keys ignored.
struct ErrorLine {
  HostFailure error;
};
json::Read<ErrorLine> read_json(const json::Node& n, json::As<ErrorLine>);

// The first line of the output that is not blank, trimmed; invalid UTF-8 becomes U+FFFD.
std::optional<std::string> first_line(std::string_view output);
// The failure of a failure line, or none when the line is not exactly one.
std::optional<HostFailure> host_failure(std::string_view line);
// The same for a line already parsed.
std::optional<HostFailure> host_failure(const json::Node& line);
// The client_failed failure from the client program's standard error, or from its exit code.
HostFailure client_failure(std::string_view stderr_bytes, std::optional<std::uint32_t> exit_code);

struct CancelledAttachment {
  std::string name;  // as the agent wrote it
  friend bool operator==(const CancelledAttachment&, const CancelledAttachment&) = default;
};

// A message the verb reports as cancelled (also a queued message of the discussion list).
struct CancelledMessage {
  std::string text;
  std::vector<CancelledAttachment> attachments;
  friend bool operator==(const CancelledMessage&, const CancelledMessage&) = default;
};
json::Read<CancelledAttachment> read_json(const json::Node& n, json::As<CancelledAttachment>);
json::Read<CancelledMessage> read_json(const json::Node& n, json::As<CancelledMessage>);
// The same records read straight from text (platform/json/scan.hpp): what read_json gives, or none.
std::optional<CancelledAttachment> scan_json(json::Scanner& s, json::As<CancelledAttachment>);
std::optional<CancelledMessage> scan_json(json::Scanner& s, json::As<CancelledMessage>);
json::Record to_json(const CancelledAttachment& a);
// {"text"}, then "attachments" only when there are some.
json::Record to_json(const CancelledMessage& m);
void write_json(json::Writer& w, const CancelledAttachment& a);
void write_json(json::Writer& w, const CancelledMessage& m);

// The agent's answer to a session verb.
struct HostReply {
  std::optional<std::string> discussion;  // passed through unchecked
  std::optional<std::string> state;
  std::optional<std::string> action;
  std::vector<CancelledMessage> cancelled;
  std::vector<host_approvals::HostApproval> approvals;
  std::optional<host_version::HostVersions> versions;
  std::vector<memory_call::Memory> memories;
  std::optional<memory_call::Memory> memory;
  std::optional<engine_intent::EngineIntentAnswer> engine_intent;
  std::optional<std::vector<ids::ProjectPath>> projects;
  std::optional<host_drafts::SavedDraft> draft;
  std::optional<std::vector<host_drafts::HostPrompt>> prompts;
  std::optional<std::vector<host_drafts::AgentCommand>> commands;
};
json::Read<HostReply> read_json(const json::Node& n, json::As<HostReply>);
// A reply from one line: its JSON object (or positional array) with nothing but white space around it.
json::Read<HostReply> reply_from_line(std::string_view line);
// The interface's form: discussion, state, action and cancelled always, the rest only as the fields say.
json::Record to_json(const HostReply& r);
void write_json(json::Writer& w, const HostReply& r);
// The compact JSON text of the reply, the raw result of the discussion commands.
std::string reply_text(const HostReply& r);

}  // namespace remote::host_reply
