#include "src/agent/host_files.hpp"

#include <cstring>

#include "platform/base/fatal.hpp"
#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/host_reply_scan.hpp"

namespace remote::host_files {

namespace base = platform::base;
using host_reply::HostFailure;

namespace {

constexpr auto kFields = json::fields<ParentDiscussion>("ParentDiscussion", json::agent,
                                                        json::required("discussion", &ParentDiscussion::discussion),
                                                        json::required("title", &ParentDiscussion::title));

constexpr auto kLinkedParent =
    json::fields<LinkedParent>("LinkedParent", json::agent, json::required("discussion", &LinkedParent::discussion),
                               json::required("title", &LinkedParent::title),
                               json::defaulted("relation", &LinkedParent::relation));

constexpr auto kSentAnswer = json::fields<SentAnswer>(
    "SentAnswer", json::agent, json::required("turn", &SentAnswer::turn), json::required("to", &SentAnswer::to),
    json::required("title", &SentAnswer::title), json::required("message", &SentAnswer::message));

constexpr auto kContextUsage =
    json::fields<ContextUsage>("ContextUsage", json::agent, json::required("used_tokens", &ContextUsage::used_tokens),
                               json::required("window_tokens", &ContextUsage::window_tokens));

constexpr auto kTokenUsage =
    json::fields<TokenUsage>("TokenUsage", json::agent, json::required("input_tokens", &TokenUsage::input_tokens),
                             json::required("output_tokens", &TokenUsage::output_tokens),
                             json::required("cache_read_tokens", &TokenUsage::cache_read_tokens),
                             json::required("cache_write_tokens", &TokenUsage::cache_write_tokens),
                             json::required("reasoning_tokens", &TokenUsage::reasoning_tokens));

// Any value is taken here; read_json keeps only the three placements.
json::Read<std::string> read_chosen_status(const json::Node& n) {
  return n.is_string() ? json::Read<std::string>(n.as_string()) : json::Read<std::string>(std::string());
}

bool is_placement(std::string_view s) { return s == "review" || s == "done" || s == "unread"; }
// Any other placement reads as none.
void keep_placement(HostDiscussion& d) {
  if (d.chosen_status && !is_placement(*d.chosen_status)) d.chosen_status.reset();
}

// The defaulted fields refuse null (read as their plain type); the optional ones read null as none.
using D = HostDiscussion;
constexpr auto kHostDiscussion = json::fields<D>(
    "HostDiscussion", json::agent,  //
    json::required("discussion", &D::discussion), json::required("agent", &D::agent),
    json::required("project", &D::project), json::optional("worktree", &D::worktree),
    json::optional("session", &D::session), json::required("title", &D::title), json::required("mode", &D::mode),
    json::optional("agent_session", &D::agent_session), json::required("state", &D::state),
    json::defaulted("queue", &D::queue), json::optional("parent", &D::parent),
    json::defaulted("forwards", &D::forwards), json::optional("branch", &D::branch),
    json::optional("pull_request_url", &D::pull_request_url), json::optional("checkout", &D::checkout),
    json::optional("ports", &D::ports), json::optional("settled_at", &D::settled_at),
    json::defaulted("archived", &D::archived), json::optional("archived_at", &D::archived_at),
    json::optional("model", &D::model), json::optional("effort", &D::effort), json::optional("fast", &D::fast),
    json::optional("context_window", &D::context_window), json::optional("context_usage", &D::context_usage),
    json::optional("token_usage", &D::token_usage), json::optional("delegate", &D::delegate),
    json::defaulted("updated_at_ms", &D::updated_at_ms),
    json::optional("chosen_status", &D::chosen_status).read_by(read_chosen_status));

constexpr std::string_view kDiscussions = "discussions";

constexpr std::string_view kNotAVerb = "isn't a session verb";

// Lines from the end backwards: each loses its LF and one CR before it; the first that isn't blank.
std::optional<std::string_view> last_non_blank_line(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line;
    if (rest.back() == '\n') {
      rest.remove_suffix(1);
      if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    }
    // memrchr rather than rfind: a list is one line of megabytes, looked through backwards for its start.
    const void* found = memrchr(rest.data(), '\n', rest.size());
    const auto lf =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - rest.data()) : std::string_view::npos;
    line = lf == std::string_view::npos ? rest : rest.substr(lf + 1);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(0, lf + 1);
    if (!base::trim(line).empty()) return line;
  }
  return std::nullopt;
}

}  // namespace

json::Read<ParentDiscussion> read_json(const json::Node& n, json::As<ParentDiscussion>) {
  return json::read_record(n, kFields);
}
json::Record to_json(const ParentDiscussion& p) { return json::write_record(p, kFields); }

json::Read<LinkedParent> read_json(const json::Node& n, json::As<LinkedParent>) {
  return json::read_record(n, kLinkedParent);
}
json::Read<SentAnswer> read_json(const json::Node& n, json::As<SentAnswer>) {
  return json::read_record(n, kSentAnswer);
}
json::Read<ContextUsage> read_json(const json::Node& n, json::As<ContextUsage>) {
  return json::read_record(n, kContextUsage);
}
json::Read<TokenUsage> read_json(const json::Node& n, json::As<TokenUsage>) {
  return json::read_record(n, kTokenUsage);
}
json::Read<HostDiscussion> read_json(const json::Node& n, json::As<HostDiscussion>) {
  auto d = json::read_record(n, kHostDiscussion);
  if (d) keep_placement(*d);
  return d;
}
std::optional<LinkedParent> scan_json(json::Scanner& s, json::As<LinkedParent>) {
  return json::scan_record(s, kLinkedParent);
}
std::optional<SentAnswer> scan_json(json::Scanner& s, json::As<SentAnswer>) {
  return json::scan_record(s, kSentAnswer);
}
std::optional<ContextUsage> scan_json(json::Scanner& s, json::As<ContextUsage>) {
  return json::scan_record(s, kContextUsage);
}
std::optional<TokenUsage> scan_json(json::Scanner& s, json::As<TokenUsage>) {
  return json::scan_record(s, kTokenUsage);
}
std::optional<HostDiscussion> scan_json(json::Scanner& s, json::As<HostDiscussion>) {
  auto d = json::scan_record(s, kHostDiscussion);
  if (d) keep_placement(*d);
  return d;
}
json::Record to_json(const LinkedParent& p) { return json::write_record(p, kLinkedParent); }
json::Record to_json(const SentAnswer& a) { return json::write_record(a, kSentAnswer); }
json::Record to_json(const ContextUsage& u) { return json::write_record(u, kContextUsage); }
json::Record to_json(const TokenUsage& u) { return json::write_record(u, kTokenUsage); }
json::Record to_json(const HostDiscussion& d) { return json::write_record(d, kHostDiscussion); }
json::Value to_value(const HostDiscussion& d) { return json::write_record<json::Value>(d, kHostDiscussion); }
void write_json(json::Writer& w, const LinkedParent& p) { json::write_record_to(w, p, kLinkedParent); }
void write_json(json::Writer& w, const SentAnswer& a) { json::write_record_to(w, a, kSentAnswer); }
void write_json(json::Writer& w, const ContextUsage& u) { json::write_record_to(w, u, kContextUsage); }
void write_json(json::Writer& w, const TokenUsage& u) { json::write_record_to(w, u, kTokenUsage); }
void write_json(json::Writer& w, const HostDiscussion& d) { json::write_record_to(w, d, kHostDiscussion); }

json::Read<DiscussionsReply> DiscussionsReply::read(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return base::unexpected(std::move(doc).error());
  return from(std::move(*doc));
}

json::Read<DiscussionsReply> DiscussionsReply::from(json::Node document) {
  auto* doc = &document;
  // An object only (the agent policy takes no positional array), the key once, its value an array.
  auto checked = json::RecordReader("DiscussionsReply", json::agent)
                     .field(kDiscussions, true,
                            [](const json::Node& n) -> json::Read<void> {
                              if (!n.is_array()) return base::unexpected(json::invalid_type(n, "a sequence"));
                              return {};
                            })
                     .read(*doc);
  if (!checked) return base::unexpected(std::move(checked).error());
  return DiscussionsReply(std::move(*doc));
}

const std::vector<json::Node>& DiscussionsReply::discussions() const {
  for (const auto& member : document_.members())
    if (member.key == kDiscussions) return member.value.items();
  base::fatal("DiscussionsReply: read without its list");
}

std::vector<HostDiscussion> discussions_from(const std::vector<json::Node>& values) {
  std::vector<HostDiscussion> out;
  out.reserve(values.size());
  for (const auto& value : values) {
    auto d = json::read<HostDiscussion>(value);
    if (d) out.push_back(std::move(*d));
  }
  return out;
}

std::string session_client(std::string_view verb, const std::vector<std::string>& words) {
  host_call::HostInvocation invocation;
  invocation.args = {std::string(host_call::kAgentProgram), "session", std::string(verb)};
  invocation.args.insert(invocation.args.end(), words.begin(), words.end());
  return invocation.command_line();
}

HostFailure outdated_workstation() {
  return HostFailure{"host_outdated", "Update the workstation so this app can list its sessions.", false};
}

HostFailure unreadable_discussions() {
  return HostFailure{"unexpected_reply",
                     "The workstation listed its sessions in a form this app can't read. Update the workstation.",
                     false};
}

namespace {

// refusal_of, with what the failure reading of its last non-blank line gave when the caller has it
// (`line_failure`, given only when there is such a line).
std::optional<HostFailure> refusal(std::string_view output, std::string_view err, std::optional<std::uint32_t> exit,
                                   const std::optional<HostFailure>* line_failure) {
  const bool failed = !exit || *exit != 0;
  if (failed && base::utf8_lossy(err).find(kNotAVerb) != std::string::npos) return outdated_workstation();
  // A failure document on the last line refuses the call whatever the exit status says. A caller that gives its
  // reading has found that line already (a list is one line of megabytes, not to be looked through twice).
  std::optional<HostFailure> failure;
  if (line_failure) {
    failure = *line_failure;
  } else if (auto line = last_non_blank_line(output)) {
    failure = host_reply::host_failure(*line);
  }
  if (failure) {
    if (failure->code == "invalid_input" && failure->message.find(kNotAVerb) != std::string::npos)
      return outdated_workstation();
    return failure;
  }
  if (!failed) return std::nullopt;
  return host_reply::client_failure(err, exit);
}

// The text without the white space JSON allows around a document.
std::string_view json_trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto from = text.find_first_not_of(space);
  if (from == std::string_view::npos) return text.substr(text.size());
  return text.substr(from, text.find_last_not_of(space) - from + 1);
}

// Whether the output's last non-blank line and its trimmed text `text` are the same bytes once JSON's white space
// is off both: the reading of one is then the reading of the other.
bool one_line(std::string_view output, std::string_view text) {
  const auto line = last_non_blank_line(output);
  return line && json_trimmed(*line).data() == json_trimmed(text).data() &&
         json_trimmed(*line).size() == json_trimmed(text).size();
}

// The usual list read straight from its text: an object without the failure key whose "discussions" (once) is an
// array, other keys passed over; none when the reading through the tree has to decide.
std::optional<std::vector<HostDiscussion>> scan_discussions(std::string_view text) {
  json::Scanner s(text, host_reply::kErrorKey);
  s.cursor().skip_space();
  std::optional<std::vector<HostDiscussion>> list;
  const bool read = s.members([&](std::string_view key) {
    if (key != kDiscussions) return s.skip();
    if (list) return false;
    list = json::scan_readable<HostDiscussion>(s);
    return list.has_value();
  });
  s.cursor().skip_space();
  if (!read || !list || !s.cursor().at_end()) return std::nullopt;
  return list;
}

}  // namespace

std::optional<HostFailure> refusal_of(std::string_view output, std::string_view err,
                                      std::optional<std::uint32_t> exit) {
  return refusal(output, err, exit, nullptr);
}

base::Result<json::Read<json::Node>, HostFailure> document_of(std::string_view output, std::string_view err,
                                                              std::optional<std::uint32_t> exit) {
  const std::string_view text = base::trim(output);
  json::Read<json::Node> document = json::parse_document(text);
  const bool same = one_line(output, text);
  std::optional<HostFailure> failure;
  if (same && document) failure = host_reply::host_failure(*document);
  if (auto refused = refusal(output, err, exit, same ? &failure : nullptr)) return base::unexpected(*refused);
  return document;
}

base::Result<std::vector<HostDiscussion>, HostFailure> discussions_of(std::string_view raw, std::string_view err,
                                                                      std::optional<std::uint32_t> exit) {
  {
    const std::string_view text = base::trim(raw);
    if (one_line(raw, text)) {
      // Only valid UTF-8 reads directly, so the output needs no decoding here.
      if (auto list = scan_discussions(text)) {
        // An object without the failure key is no failure document.
        const std::optional<HostFailure> none;
        if (auto refused = refusal(raw, err, exit, &none)) return base::unexpected(*refused);
        return std::move(*list);
      }
    }
  }
  std::string decoded;
  if (!base::is_valid_utf8(raw)) decoded = base::utf8_lossy(raw);
  const std::string_view output = decoded.empty() ? raw : std::string_view(decoded);
  auto document = document_of(output, err, exit);
  if (!document) return base::unexpected(std::move(document).error());
  if (!*document) return base::unexpected(unreadable_discussions());
  auto reply = DiscussionsReply::from(std::move(**document));
  if (!reply) return base::unexpected(unreadable_discussions());
  return discussions_from(reply->discussions());
}

namespace {
// A discussion of the list sits inside the document's object and its array.
constexpr std::size_t kDiscussionDepth = 2;
}  // namespace

void DiscussionsReading::feed(std::string_view raw_so_far) {
  if (gave_up_) return;
  spans_.clear();
  if (split_.feed(raw_so_far, spans_) == json::ArraySplitter::State::refused) {
    gave_up_ = true;
    return;
  }
  for (const auto& span : spans_) {
    // Read as the whole text's reading reads it in its place, failure key and depth limit included.
    json::Scanner s(raw_so_far.substr(span.from, span.to - span.from), {}, kDiscussionDepth);
    const bool read = json::scan_readable_item<HostDiscussion>(s, [&](HostDiscussion&& d) {
      if (list_.capacity() == 0) list_.reserve(64);
      list_.push_back(std::move(d));
    });
    if (!read || !s.cursor().at_end()) {
      gave_up_ = true;
      return;
    }
  }
}

base::Result<std::vector<HostDiscussion>, HostFailure> DiscussionsReading::finish(
    std::string_view raw, std::string_view err, std::optional<std::uint32_t> exit) {
  feed(raw);
  // discussions_of's direct reading of this text, with its list read already: the whole output one line, the list
  // the document's only member and nothing after the document but white space.
  if (!gave_up_ && split_.state() == json::ArraySplitter::State::closed) {
    const std::string_view text = base::trim(raw);
    if (text.data() == raw.data() && text.size() >= split_.end() && one_line(raw, text)) {
      json::lex::Cursor rest(text.data() + split_.end(), text.data() + text.size());
      rest.skip_space();
      if (rest.take('}') && rest.at_end()) {
        const std::optional<HostFailure> none;
        if (auto refused = refusal(raw, err, exit, &none)) return base::unexpected(*refused);
        return std::move(list_);
      }
    }
  }
  return discussions_of(raw, err, exit);
}

std::vector<std::string> transcript_lines(std::string_view output) {
  std::vector<std::string> out;
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (!base::trim(line).empty()) out.emplace_back(line);
  }
  return out;
}

}  // namespace remote::host_files
