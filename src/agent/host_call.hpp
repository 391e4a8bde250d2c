#pragma once
// Agent session verbs: each request to the workstation agent becomes one shell line of single-quoted words plus an
// optional JSON document on standard input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "src/agent/engine_intent.hpp"
#include "src/agent/engine_view.hpp"
#include "src/agent/host_answers.hpp"
#include "src/agent/host_call_types.hpp"
#include "src/agent/host_chat_edits.hpp"
#include "src/agent/host_drafts.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_call {

namespace base = platform::base;

inline constexpr std::string_view kAgentProgram = "/usr/local/bin/quarn-workstation-agent";
// Input documents above this many encoded bytes are refused before the call.
inline constexpr std::size_t kStdinLimit = 1'048'576;

inline constexpr std::string_view kMessageTooLarge = "The message is larger than 1 MiB.";
inline constexpr std::string_view kNoteTooLarge = "The note is larger than 1 MiB.";

// Argument words and the optional input document of one agent call.
struct HostInvocation {
  std::vector<std::string> args;  // args[0] is the agent program
  std::optional<std::string> stdin_text;

  // Every word single-quoted, single spaces between; the input document is not part of it.
  std::string command_line() const;
};

namespace rules {
// Whether a text's document ({"text":...}) fits in kStdinLimit bytes.
bool fits_stdin(std::string_view text);
// A sent message's text: its text document is at most 1 MiB. Blank texts are the sending command's to refuse.
struct HostMessage {
  static constexpr std::string_view name = "HostMessage";
  static bool accepts(std::string_view t) { return fits_stdin(t); }
  static std::string_view refuse(std::string_view) noexcept { return kMessageTooLarge; }
};
// An answer's note (may be empty: no note): its text document is at most 1 MiB.
struct HostNote {
  static constexpr std::string_view name = "HostNote";
  static bool accepts(std::string_view t) { return fits_stdin(t); }
  static std::string_view refuse(std::string_view) noexcept { return kNoteTooLarge; }
};
}  // namespace rules

using HostMessage = ids::Checked<rules::HostMessage>;
using HostNote = ids::Checked<rules::HostNote>;

// The answer of another discussion forwarded with a sent message.
struct ForwardedAnswer {
  ids::DiscussionId from;
  TurnSequence turn;
};

// The model choice of a start or send; unset fields write no flag.
struct ModelChoice {
  std::optional<ids::ModelId> model;
  std::optional<host_vocabulary::Effort> effort;
  std::optional<bool> fast;
  std::optional<host_vocabulary::ContextWindow> context_window;
};

// The discussion a new one is started from, and how.
struct DiscussionLink {
  ids::DiscussionId parent;
  host_vocabulary::StartedRelation relation;
};

// The coding agent's own session a discussion resumes or forks.
struct Origin {
  enum class Kind { resume, fork };
  Kind kind;
  ids::AgentSessionRef agent_session;
};

// Readers of the interface's JSON objects (unknown keys ignored, a repeated key's last value counts). The turn's
// reader is in host_call_types.hpp.
platform::json::Read<ForwardedAnswer> read_json(const platform::json::Node& n, platform::json::As<ForwardedAnswer>);
platform::json::Read<ModelChoice> read_json(const platform::json::Node& n, platform::json::As<ModelChoice>);
platform::json::Read<DiscussionLink> read_json(const platform::json::Node& n, platform::json::As<DiscussionLink>);
platform::json::Read<Origin> read_json(const platform::json::Node& n, platform::json::As<Origin>);

// One session verb with its fields.
struct HostCommand {
  struct Start {
    ids::DiscussionId discussion;
    ids::Agent agent;
    ids::ProjectPath project;
    ids::DiscussionTitle title;
    host_vocabulary::Mode mode;
    std::optional<ids::WorktreeId> worktree = std::nullopt;
    std::optional<ids::BranchName> branch = std::nullopt;
    std::optional<std::string> pull_request_url = std::nullopt;
    std::optional<ids::DiscussionId> session = std::nullopt;
    std::optional<Origin> origin = std::nullopt;
    ModelChoice choice = {};
    std::optional<host_vocabulary::AgentStyle> agent_style = std::nullopt;
    std::optional<host_vocabulary::MemorySelection> memories = std::nullopt;
    bool run = false;
    bool prepare_only = false;
    bool generate_title = false;
    bool checkout_automatic = false;
    std::optional<DiscussionLink> link = std::nullopt;
  };
  struct Fork {
    ids::DiscussionId discussion;
    ids::DiscussionId from;
    TurnSequence turn;
    ids::DiscussionTitle title;
    bool run = false;
  };
  struct Send {
    ids::DiscussionId discussion;
    HostMessage message;
    std::vector<ids::AttachmentName> attachments;
    std::optional<ids::MessageId> message_id;
    ModelChoice choice;
    std::optional<ForwardedAnswer> forward;
    host_vocabulary::Delivery delivery;
  };
  struct Interrupt {
    ids::DiscussionId discussion;
  };
  struct Answer {
    ids::DiscussionId discussion;
    ids::PermissionRequestId request;
    host_vocabulary::Decision decision;
    HostNote note;
    std::vector<host_answers::QuestionAnswer> answers;
  };
  struct Approvals {
    ids::DiscussionId discussion;
  };
  struct Revoke {
    ids::DiscussionId discussion;
    ids::ApprovalId approval;
    bool stops_turn = false;
  };
  struct Follow {
    ids::DiscussionId discussion;
    std::uint64_t after = 0;
  };
  struct Watch {};
  struct EngineWatch {};
  struct EngineIntent {
    engine_intent::EngineIntent intent;
    engine_view::EntityKind entity_kind;
    engine_intent::IntentSubject subject;
    bool stops_turn = false;
  };
  struct UpdateNow {};
  struct Projects {};
  struct Version {};
  struct DraftSave {
    ids::DiscussionId discussion;
    host_drafts::HostDraft draft;
  };
  struct DraftRead {
    ids::DiscussionId discussion;
  };
  struct Prompts {};
  struct Commands {
    host_drafts::CommandsTarget target;
  };
  struct Rename {
    ids::DiscussionId discussion;
    ids::DiscussionTitle title;
  };
  struct Unqueue {
    ids::DiscussionId discussion;
    ids::MessageId message;
    bool drop = false;
  };
  struct Rewind {
    ids::DiscussionId discussion;
    host_chat_edits::RewindTarget target;
    bool stops_turn = false;
  };
  struct SetStatus {
    ids::DiscussionId discussion;
    host_chat_edits::ChosenStatus status;
  };

  std::variant<Start, Fork, Send, Interrupt, Answer, Approvals, Revoke, Follow, Watch, EngineWatch, EngineIntent,
               UpdateNow, Projects, Version, DraftSave, DraftRead, Prompts, Commands, Rename, Unqueue, Rewind,
               SetStatus>
      verb;

  // The verb word ("start", "engine_watch", ...).
  std::string_view verb_word() const noexcept;
};

// The words and input document of a session verb.
HostInvocation host_invocation(HostCommand command);

// "--" + name, then the value.
std::vector<std::string> flag(std::string_view name, std::string_view value);
std::vector<std::string> choice_flags(const ModelChoice& choice);
std::vector<std::string> stops_turn_flag(bool stops_turn);

// Input documents: compact JSON, keys in a fixed order.
std::string stdin_json(std::string_view text);  // {"text":...}
std::string message_stdin(std::string_view text, std::span<const ids::AttachmentName> attachments,
                          const std::optional<ids::MessageId>& id);
// The answer document when there are answers, the note's text document when there is only a note, else "".
std::string answer_stdin(const HostNote& note, std::span<const host_answers::QuestionAnswer> answers);

}  // namespace remote::host_call
