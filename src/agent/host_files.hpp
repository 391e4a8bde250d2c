#pragma once
// Workstation reads answered by the agent's session verbs: the discussion list's records, the command line of a
// session verb, the reading of the agent's refusals, and the transcript's lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/scan.hpp"
#include "platform/json/split.hpp"
#include "platform/json/value_text.hpp"
#include "src/agent/host_files_parent.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_files {

namespace json = platform::json;

// The discussion this one was made from. Written as {"discussion", "title", "relation"}.
struct LinkedParent {
  ids::DiscussionId discussion;
  ids::DiscussionTitle title;
  host_vocabulary::ParentRelation relation = host_vocabulary::ParentRelation::fork;  // absent: a fork
  friend bool operator==(const LinkedParent&, const LinkedParent&) = default;
};

// An answer of this discussion sent on to another. Written as {"turn", "to", "title", "message"}.
struct SentAnswer {
  std::uint64_t turn = 0;
  ids::DiscussionId to;
  ids::DiscussionTitle title;
  ids::MessageId message;
  friend bool operator==(const SentAnswer&, const SentAnswer&) = default;
};

struct ContextUsage {
  std::uint64_t used_tokens = 0;
  std::uint64_t window_tokens = 0;
  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// One discussion of the list, its members in the order they are written. checkout, ports and delegate are the
// agent's own JSON, passed on without being read: held as their text.
struct HostDiscussion {
  ids::DiscussionId discussion;
  ids::Agent agent;
  ids::ProjectPath project;
  std::optional<ids::WorktreeId> worktree;
  std::optional<ids::DiscussionId> session;
  ids::DiscussionTitle title;
  host_vocabulary::Mode mode;
  std::optional<ids::AgentSessionRef> agent_session;
  std::string state;
  std::vector<host_reply::CancelledMessage> queue;
  std::optional<LinkedParent> parent;
  std::vector<SentAnswer> forwards;
  std::optional<ids::BranchName> branch;
  std::optional<std::string> pull_request_url;
  std::optional<json::ValueText> checkout;
  std::optional<json::ValueText> ports;
  std::optional<std::string> settled_at;
  bool archived = false;
  std::optional<std::string> archived_at;
  std::optional<ids::ModelId> model;
  std::optional<host_vocabulary::Effort> effort;
  std::optional<bool> fast;
  std::optional<host_vocabulary::ContextWindow> context_window;
  std::optional<ContextUsage> context_usage;
  std::optional<TokenUsage> token_usage;
  std::optional<json::ValueText> delegate;
  std::uint64_t updated_at_ms = 0;
  // The member's placement: "review", "done" or "unread"; any other value reads as none and keeps the entry, so a
  // newer agent's word never hides the discussion.
  std::optional<std::string> chosen_status;
};

// From the agent: an object, unknown keys skipped; a repeated known key, a value of the wrong type or refused by
// its type, or a missing required key refuses the record. Null is none only where the field may be none.
json::Read<LinkedParent> read_json(const json::Node& n, json::As<LinkedParent>);
json::Read<SentAnswer> read_json(const json::Node& n, json::As<SentAnswer>);
json::Read<ContextUsage> read_json(const json::Node& n, json::As<ContextUsage>);
json::Read<TokenUsage> read_json(const json::Node& n, json::As<TokenUsage>);
json::Read<HostDiscussion> read_json(const json::Node& n, json::As<HostDiscussion>);
// The same records read straight from text (platform/json/scan.hpp): what read_json gives, or none.
std::optional<LinkedParent> scan_json(json::Scanner& s, json::As<LinkedParent>);
std::optional<SentAnswer> scan_json(json::Scanner& s, json::As<SentAnswer>);
std::optional<ContextUsage> scan_json(json::Scanner& s, json::As<ContextUsage>);
std::optional<TokenUsage> scan_json(json::Scanner& s, json::As<TokenUsage>);
std::optional<HostDiscussion> scan_json(json::Scanner& s, json::As<HostDiscussion>);
json::Record to_json(const LinkedParent& p);
json::Record to_json(const SentAnswer& a);
json::Record to_json(const ContextUsage& u);
json::Record to_json(const TokenUsage& u);
// All 28 keys in declared order: none as null, an empty list as [].
json::Record to_json(const HostDiscussion& d);
// The same keys and values as a free-form value (keys in byte order), built without a Record in between.
json::Value to_value(const HostDiscussion& d);
// The text of those trees, written into the writer's text in its key order without building them.
void write_json(json::Writer& w, const LinkedParent& p);
void write_json(json::Writer& w, const SentAnswer& a);
void write_json(json::Writer& w, const ContextUsage& u);
void write_json(json::Writer& w, const TokenUsage& u);
void write_json(json::Writer& w, const HostDiscussion& d);

// The agent's reply to `session discussions`: its elements stay unread until discussions_from. It keeps the parsed
// document and hands out its array in place, since a copy of a long list costs as much as reading it.
class DiscussionsReply {
 public:
  // Exactly one JSON object with "discussions" an array, white space around it allowed; other keys ignored.
  static json::Read<DiscussionsReply> read(std::string_view text);
  // The same check of a document already parsed.
  static json::Read<DiscussionsReply> from(json::Node document);
  const std::vector<json::Node>& discussions() const;

 private:
  explicit DiscussionsReply(json::Node document) : document_(std::move(document)) {}
  json::Node document_;
};

// The elements that read as discussions, in order; the others are left out without a word, so that one entry a
// newer agent writes differently doesn't hide the rest of the list.
std::vector<HostDiscussion> discussions_from(const std::vector<json::Node>& values);

// The discussion list from the standard output of `session discussions` as relayed (`raw`, not yet decoded): the
// agent's refusal (refusal_of), the failure of a list it can't read, or the discussions that read. What
// document_of, DiscussionsReply and discussions_from give for the decoded output (invalid UTF-8 replaced); the usual
// one-line list is read straight from its bytes, without the document's tree or a decoded copy.
platform::base::Result<std::vector<HostDiscussion>, host_reply::HostFailure> discussions_of(
    std::string_view raw, std::string_view err, std::optional<std::uint32_t> exit);

// The discussion list read while the output of `session discussions` arrives: each discussion of the usual one-line
// list is read as soon as its text is complete, so reading overlaps the transfer instead of following it.
class DiscussionsReading {
 public:
  // The standard output so far, as relayed; each text begins with the one fed before (it may have moved).
  void feed(std::string_view raw_so_far);
  // What discussions_of(raw, err, exit) answers for the whole output, using what was read on the way only when
  // the output is the usual list that reading follows.
  platform::base::Result<std::vector<HostDiscussion>, host_reply::HostFailure> finish(
      std::string_view raw, std::string_view err, std::optional<std::uint32_t> exit);
  // The discussions read so far; none once the output left the usual list's form (finish then reads it whole).
  std::size_t read_so_far() const { return gave_up_ ? 0 : list_.size(); }

 private:
  json::ArraySplitter split_{"{\"discussions\":["};
  std::vector<json::ArraySplitter::Span> spans_;
  std::vector<HostDiscussion> list_;
  bool gave_up_ = false;
};

// The single-quoted command line of `session <verb>` followed by the words; the call takes no input.
std::string session_client(std::string_view verb, const std::vector<std::string>& words);

// The agent's refusal of a relayed session call, or none when its output may be read. `output` is standard output
// already decoded (invalid UTF-8 replaced); `err` the raw standard error; `exit` none when it ended without one.
std::optional<host_reply::HostFailure> refusal_of(std::string_view output, std::string_view err,
                                                  std::optional<std::uint32_t> exit);

// The output of a session verb that answers one JSON document: the agent's refusal (as refusal_of says), or the
// output, trimmed, parsed as that document (which may fail). A one-line answer, the usual case, is also the line
// refusal_of reads, so it is parsed once for both.
platform::base::Result<json::Read<json::Node>, host_reply::HostFailure> document_of(std::string_view output,
                                                                                    std::string_view err,
                                                                                    std::optional<std::uint32_t> exit);

// host_outdated: the workstation's agent doesn't know the verb.
host_reply::HostFailure outdated_workstation();

// The failure of a discussion list the app can't read.
host_reply::HostFailure unreadable_discussions();

// A transcript's entries: the decoded output split at LF (each LF, and one CR right before it, taken off; the piece
// after the last LF kept as it is), lines that are empty or white space dropped, the others verbatim.
std::vector<std::string> transcript_lines(std::string_view output);

}  // namespace remote::host_files
