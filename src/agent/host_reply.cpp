#include "src/agent/host_reply.hpp"

#include "platform/base/text.hpp"

namespace remote::host_reply {

namespace base = platform::base;

HostFailure HostFailure::connection(std::string text) {
  std::string code = text == kTimedOutText ? "timed_out" : "connection";
  return HostFailure{std::move(code), std::move(text), false};
}

HostFailure HostFailure::invalid(std::string message) {
  return HostFailure{"invalid_input", std::move(message), false};
}

json::Record to_json(const HostFailure& f) {
  json::Record out = json::Record::object();
  out["code"] = f.code;
  out["message"] = f.message;
  out["session_absent"] = f.session_absent;
  return out;
}

json::Read<HostFailure> read_json(const json::Node& n, json::As<HostFailure>) {
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool session_absent = false;
  auto ok = json::RecordReader("HostFailure", json::agent_positional)
                .required("code", code)
                .required("message", message)
                .defaulted("session_absent", session_absent)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return HostFailure{std::move(*code), std::move(*message), session_absent};
}

json::Read<ErrorLine> read_json(const json::Node& n, json::As<ErrorLine>) {
  std::optional<HostFailure> error;
  auto ok = json::RecordReader("ErrorLine", json::agent_positional).required("error", error).read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return ErrorLine{std::move(*error)};
}

std::optional<std::string> first_line(std::string_view output) {
  std::string text = base::utf8_lossy(output);
  std::string_view rest = text;
  for (;;) {
    auto lf = rest.find('\n');
    // trim also takes the CR of a CRLF line end.
    std::string_view line = base::trim(rest.substr(0, lf));
    if (!line.empty()) return std::string(line);
    if (lf == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(lf + 1);
  }
}

std::optional<HostFailure> host_failure(std::string_view line) {
  auto read = json::read_text<ErrorLine>(line);
  if (!read) return std::nullopt;
  return std::move(read->error);
}

HostFailure client_failure(std::string_view stderr_bytes, std::optional<std::uint32_t> exit_code) {
  std::string message;
  if (auto line = first_line(stderr_bytes)) {
    std::string_view rest = *line;
    constexpr std::string_view prefix = "error: ";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    message = std::string(base::take_chars(rest, 300));
  } else if (exit_code) {
    message = "The session client in your workstation exited with code " + std::to_string(*exit_code) + ".";
  } else {
    message = "The session client in your workstation stopped without an exit code.";
  }
  return HostFailure{"client_failed", std::move(message), false};
}

json::Read<CancelledAttachment> read_json(const json::Node& n, json::As<CancelledAttachment>) {
  std::optional<std::string> name;
  auto ok = json::RecordReader("CancelledAttachment", json::agent_positional).required("name", name).read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return CancelledAttachment{std::move(*name)};
}

json::Read<CancelledMessage> read_json(const json::Node& n, json::As<CancelledMessage>) {
  std::optional<std::string> text;
  std::vector<CancelledAttachment> attachments;
  auto ok = json::RecordReader("CancelledMessage", json::agent_positional)
                .required("text", text)
                .defaulted("attachments", attachments)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return CancelledMessage{std::move(*text), std::move(attachments)};
}

json::Record to_json(const CancelledMessage& m) {
  json::Record out = json::Record::object();
  out["text"] = m.text;
  if (!m.attachments.empty()) {
    out["attachments"] = json::list_of(m.attachments, [](const CancelledAttachment& a) {
      json::Record one = json::Record::object();
      one["name"] = a.name;
      return one;
    });
  }
  return out;
}

json::Read<HostReply> read_json(const json::Node& n, json::As<HostReply>) {
  HostReply r;
  auto ok = json::RecordReader("HostReply", json::agent_positional)
                .optional("discussion", r.discussion)
                .optional("state", r.state)
                .optional("action", r.action)
                .defaulted("cancelled", r.cancelled)
                .defaulted("approvals", r.approvals)
                .optional("versions", r.versions)
                .defaulted("memories", r.memories)
                .optional("memory", r.memory)
                .optional("engine_intent", r.engine_intent)
                .optional("projects", r.projects)
                .optional("draft", r.draft)
                .optional("prompts", r.prompts)
                .optional("commands", r.commands)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return r;
}

json::Read<HostReply> reply_from_line(std::string_view line) { return json::read_text<HostReply>(line); }

namespace {

// Each item by its own to_json, found by argument-dependent lookup.
constexpr auto by_to_json = [](const auto& item) { return to_json(item); };

}  // namespace

json::Record to_json(const HostReply& r) {
  json::Record out = json::Record::object();
  out["discussion"] = json::or_null(r.discussion);
  out["state"] = json::or_null(r.state);
  out["action"] = json::or_null(r.action);
  out["cancelled"] = json::list_of(r.cancelled, by_to_json);
  if (!r.approvals.empty()) out["approvals"] = json::list_of(r.approvals, by_to_json);
  if (r.versions) out["versions"] = host_version::to_json(*r.versions);
  if (!r.memories.empty()) out["memories"] = json::list_of(r.memories, by_to_json);
  if (r.memory) out["memory"] = memory_call::to_json(*r.memory);
  if (r.engine_intent) out["engine_intent"] = engine_intent::to_json(*r.engine_intent);
  if (r.projects) out["projects"] = json::list_of(*r.projects, &ids::ProjectPath::text);
  if (r.draft) out["draft"] = host_drafts::to_json(*r.draft);
  if (r.prompts) out["prompts"] = json::list_of(*r.prompts, by_to_json);
  if (r.commands) out["commands"] = json::list_of(*r.commands, by_to_json);
  return out;
}

std::string reply_text(const HostReply& r) { return json::dump(to_json(r)); }

}  // namespace remote::host_reply
