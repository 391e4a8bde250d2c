#pragma once
// Drafts, recent prompts and the commands a coding agent offers, as the agent reports them; and the draft the
// core asks the agent to save.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_drafts {

namespace json = platform::json;

// The draft the agent keeps for a discussion.
struct SavedDraft {
  std::string text;
  std::vector<json::Value> context;
  std::optional<json::Value> source;  // a JSON object
  std::vector<std::string> files;     // passed through unchecked
};

// One of the member's recent prompts; `sent_at` has no meaning here and is passed on.
struct HostPrompt {
  std::string text;
  std::string sent_at;
};

// One command a coding agent offers; none of the texts means anything to the core.
struct AgentCommand {
  std::string name;
  std::string description;
  std::string kind;
  std::string insert;
};

platform::json::Read<SavedDraft> read_json(const platform::json::Node& n, platform::json::As<SavedDraft>);
platform::json::Read<HostPrompt> read_json(const platform::json::Node& n, platform::json::As<HostPrompt>);
platform::json::Read<AgentCommand> read_json(const platform::json::Node& n, platform::json::As<AgentCommand>);
json::Record to_json(const SavedDraft& d);
json::Record to_json(const HostPrompt& p);
json::Record to_json(const AgentCommand& c);

// The draft to save.
struct HostDraft {
  std::string text;
  std::vector<json::Value> context;
  std::optional<json::Value> source;  // a JSON object
  std::vector<ids::AttachmentName> files;

  // The draft-save verb's input document: {"text"}, then "context", "source" and "files" only when given.
  std::string stdin_text() const;
};

inline constexpr std::string_view kDraftTooLarge = "The draft is larger than 1 MiB.";

// The draft as the interface sends it: {text, context, source, files} (or those values in that order as an
// array); only `text` is required, a null source is none, and at most 10 valid attachment names.
struct RawDraft {
  std::string text;
  std::vector<json::Value> context;
  std::optional<json::Value> source;
  std::vector<ids::AttachmentName> files;
};
platform::json::Read<RawDraft> read_json(const platform::json::Node& n, platform::json::As<RawDraft>);

// The draft to save, or kDraftTooLarge when its input document would exceed the agent's 1 MiB input limit.
platform::base::Result<HostDraft, std::string> host_draft(RawDraft raw);

// Where the agent's commands are listed for: one discussion, or an agent in a project.
struct CommandsTarget {
  struct Discussion {
    ids::DiscussionId id;
  };
  struct AgentProject {
    ids::Agent agent;
    ids::ProjectPath project;
  };
  std::variant<Discussion, AgentProject> value;
};

}  // namespace remote::host_drafts
