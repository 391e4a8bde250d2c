/*
 * Reads the workstation agent's output into typed records and writes them back as compact JSON.
 * One constexpr field table per record drives its reading, writing and scanning, so the key names
 * and rules can't differ between the directions. first_line picks the line to parse, host_failure
 * tries it as a failure, and reply_from_line tries it as a reply. A reply ignores unknown keys, so
 * a failure line also reads as an empty reply; a caller that must tell them apart has to try
 * host_failure first.
 */
#include "src/agent/host_reply.hpp"

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/host_reply_scan.hpp"

namespace remote::host_reply {

namespace base = platform::base;

HostFailure HostFailure::connection(std::string text) {
  // The code is settled while text still holds its value, because the next line moves it away. One
  // extra trailing space is enough to give "connection".
  std::string code = text == kTimedOutText ? "timed_out" : "connection";
  return HostFailure{std::move(code), std::move(text), false};
}

HostFailure HostFailure::invalid(std::string message) {
  return HostFailure{"invalid_input", std::move(message), false};
}

namespace {

// The order of the fields is also the positional form: ["x","m",true] sets code, message and
// session_absent. A missing session_absent reads as false, but a value of the wrong type fails the
// whole record.
constexpr auto kHostFailure = json::fields<HostFailure>(
    "HostFailure", json::agent_positional, json::required("code", &HostFailure::code),
    json::required("message", &HostFailure::message), json::defaulted("session_absent", &HostFailure::session_absent));

// Takes its key from kErrorKey, the same constant scan_reply passes on, so both readings agree on
// what marks a failure document.
constexpr auto kErrorLine =
    json::fields<ErrorLine>("ErrorLine", json::agent_positional, json::required(kErrorKey, &ErrorLine::error));

}  // namespace

json::Record to_json(const HostFailure& f) { return json::write_record(f, kHostFailure); }

json::Read<HostFailure> read_json(const json::Node& n, json::As<HostFailure>) {
  return json::read_record(n, kHostFailure);
}

json::Read<ErrorLine> read_json(const json::Node& n, json::As<ErrorLine>) { return json::read_record(n, kErrorLine); }

std::optional<std::string> first_line(std::string_view output) {
  std::string text = base::utf8_lossy(output);
  std::string_view rest = text;
  for (;;) {
    // A last line without an LF gives npos; substr then takes all that is left, and the blank test
    // runs before the loop gives up, so that line counts too.
    auto lf = rest.find('\n');
    // trim also takes the CR of a CRLF line end.
    std::string_view line = base::trim(rest.substr(0, lf));
    // line is a view into the local text, so it has to be copied out before returning.
    if (!line.empty()) return std::string(line);
    if (lf == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(lf + 1);
  }
}

std::optional<HostFailure> host_failure(std::string_view line) {
  auto parsed = json::parse_document(line);
  if (!parsed) return std::nullopt;
  return host_failure(*parsed);
}

std::optional<HostFailure> host_failure(const json::Node& line) {
  auto read = json::read<ErrorLine>(line);
  if (!read) return std::nullopt;
  return std::move(read->error);
}

HostFailure client_failure(std::string_view stderr_bytes, std::optional<std::uint32_t> exit_code) {
  std::string message;
  if (auto line = first_line(stderr_bytes)) {
    std::string_view rest = *line;
    // The prefix is removed as often as it repeats: "error: error: broken pipe" becomes "broken
    // pipe". The line is already trimmed, so a bare "error: " arrives as "error:" and stays.
    constexpr std::string_view prefix = "error: ";
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    // The limit counts characters, not bytes, so a multi-byte character is not cut in half.
    message = std::string(base::take_chars(rest, 300));
  } else if (exit_code) {
    // Reached when standard error is blank throughout. Code 0 is reported as a failure like the
    // others.
    message = "The session client in your workstation exited with code " + std::to_string(*exit_code) + ".";
  } else {
    message = "The session client in your workstation stopped without an exit code.";
  }
  return HostFailure{"client_failed", std::move(message), false};
}

namespace {

constexpr auto kCancelledAttachment = json::fields<CancelledAttachment>(
    "CancelledAttachment", json::agent_positional, json::required("name", &CancelledAttachment::name));

constexpr auto kCancelledMessage =
    json::fields<CancelledMessage>("CancelledMessage", json::agent_positional,  //
                                   json::required("text", &CancelledMessage::text),
                                   json::defaulted("attachments", &CancelledMessage::attachments).when_given());

using R = HostReply;
// The interface's form: discussion, state, action and cancelled always, the rest only as the fields say.
constexpr auto kHostReply = json::fields<R>(
    "HostReply", json::agent_positional,  //
    json::optional("discussion", &R::discussion), json::optional("state", &R::state),
    json::optional("action", &R::action), json::defaulted("cancelled", &R::cancelled),
    json::defaulted("approvals", &R::approvals).when_given(), json::optional("versions", &R::versions).when_given(),
    json::defaulted("memories", &R::memories).when_given(), json::optional("memory", &R::memory).when_given(),
    json::optional("engine_intent", &R::engine_intent).when_given(),
    json::optional("projects", &R::projects).when_given(), json::optional("draft", &R::draft).when_given(),
    json::optional("prompts", &R::prompts).when_given(), json::optional("commands", &R::commands).when_given());

}  // namespace

json::Read<CancelledAttachment> read_json(const json::Node& n, json::As<CancelledAttachment>) {
  return json::read_record(n, kCancelledAttachment);
}

json::Read<CancelledMessage> read_json(const json::Node& n, json::As<CancelledMessage>) {
  return json::read_record(n, kCancelledMessage);
}

json::Record to_json(const CancelledAttachment& a) { return json::write_record(a, kCancelledAttachment); }

json::Record to_json(const CancelledMessage& m) { return json::write_record(m, kCancelledMessage); }

std::optional<CancelledAttachment> scan_json(json::Scanner& s, json::As<CancelledAttachment>) {
  return json::scan_record(s, kCancelledAttachment);
}
std::optional<CancelledMessage> scan_json(json::Scanner& s, json::As<CancelledMessage>) {
  return json::scan_record(s, kCancelledMessage);
}

void write_json(json::Writer& w, const CancelledAttachment& a) { json::write_record_to(w, a, kCancelledAttachment); }
void write_json(json::Writer& w, const CancelledMessage& m) { json::write_record_to(w, m, kCancelledMessage); }

json::Read<HostReply> read_json(const json::Node& n, json::As<HostReply>) { return json::read_record(n, kHostReply); }

json::Read<HostReply> reply_from_line(std::string_view line) { return json::read_text<HostReply>(line); }

json::Record to_json(const HostReply& r) { return json::write_record(r, kHostReply); }
void write_json(json::Writer& w, const HostReply& r) { json::write_record_to(w, r, kHostReply); }

// Goes through the tree, yet gives the same text as write_json with a Writer in its default order;
// a change to one path must keep the other equal.
std::string reply_text(const HostReply& r) { return json::dump(to_json(r)); }

}  // namespace remote::host_reply
