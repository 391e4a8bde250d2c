#pragma once
// Validated identifiers and texts of every workstation operation. A value exists only after its parser accepted the
// text, so command lines, path expressions and scripts never see an unchecked identifier. Each value keeps its text
// exactly as given (nothing trimmed or folded) and compares, hashes and prints as that text.

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/checked.hpp"
#include "platform/base/quoting.hpp"
#include "platform/base/result.hpp"
#include "platform/json/checked.hpp"
#include "platform/json/json.hpp"

namespace remote::ids {

namespace base = platform::base;
namespace json = platform::json;

// A refusal: one English sentence naming the rejected text and the kind of value.
struct Invalid {
  std::string message;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Invalid& i) { return os << i.message; }

// The quoting of refusals, from platform/base.
using base::quoted;
using base::short_form;
// "{short_form} isn't a valid {noun}."
Invalid invalid(std::string_view text, std::string_view noun);

// Character classes and whole-text rules shared by the members.
bool is_token(std::string_view text) noexcept;  // ASCII letters, digits, "-" and "_" only (empty passes)
bool is_control(char32_t c) noexcept;           // U+0000-U+001F and U+007F-U+009F
// Well-formed UTF-8 without a control character, except those in `allowed` (e.g. U"\t\n").
bool no_control(std::string_view text, std::u32string_view allowed = {}) noexcept;
bool is_text(std::string_view text, std::size_t max_chars) noexcept;
bool is_agent_prompt(std::string_view text) noexcept;
bool is_project_path(std::string_view text) noexcept;
bool is_branch_name(std::string_view text) noexcept;
bool is_entity_id(std::string_view text) noexcept;
bool is_model_id(std::string_view text) noexcept;
bool is_attachment_name(std::string_view text) noexcept;
bool is_attachment_upload_id(std::string_view text) noexcept;
bool is_checkout_file_path(std::string_view text) noexcept;
bool is_checkout_directory(std::string_view text) noexcept;
bool is_database_object_name(std::string_view text) noexcept;

// One member of the family: `Rule` names the member (`name`, for debug output), its refusal and its check. A rule
// that names its kind of value (`noun`) refuses with the family's Invalid through Named; one whose operations show
// their refusal as it is has its own `refuse`.
using base::Checked;

template <class Self>
struct Named {
  static Invalid refuse(std::string_view text) { return invalid(text, Self::noun); }
};

namespace rules {

template <std::size_t Max>
struct Slug {
  static bool accepts(std::string_view t) noexcept { return !t.empty() && t.size() <= Max && is_token(t); }
};
#define QUARN_SLUG_RULE(Type, max, noun_text)           \
  struct Type : Slug<max>, Named<Type> {                \
    static constexpr std::string_view name = #Type;     \
    static constexpr std::string_view noun = noun_text; \
  }
QUARN_SLUG_RULE(WorkstationId, 128, "workstation ID");
QUARN_SLUG_RULE(DiscussionId, 128, "discussion ID");
QUARN_SLUG_RULE(MessageId, 128, "message ID");
QUARN_SLUG_RULE(WorktreeId, 128, "worktree ID");
QUARN_SLUG_RULE(AgentSessionRef, 128, "agent session ID");
QUARN_SLUG_RULE(WorkspaceId, 128, "workspace ID");
QUARN_SLUG_RULE(PermissionRequestId, 128, "request ID");
QUARN_SLUG_RULE(CallId, 64, "call ID");
QUARN_SLUG_RULE(DatabaseId, 64, "database ID");
QUARN_SLUG_RULE(SavedQueryId, 64, "saved query ID");
QUARN_SLUG_RULE(ViewState, 64, "view state");
QUARN_SLUG_RULE(TmuxName, 40, "terminal name");
QUARN_SLUG_RULE(ProcessId, 240, "process ID");
#undef QUARN_SLUG_RULE

bool prefixed_slug(std::string_view text, std::string_view prefix) noexcept;

#define QUARN_RULE(Type, noun_text, check)                             \
  struct Type : Named<Type> {                                          \
    static constexpr std::string_view name = #Type;                    \
    static constexpr std::string_view noun = noun_text;                \
    static bool accepts(std::string_view t) noexcept { return check; } \
  }
QUARN_RULE(MemoryId, "memory ID", prefixed_slug(t, "mem_"));
QUARN_RULE(ApprovalId, "approval ID", prefixed_slug(t, "apr_"));
QUARN_RULE(EntityId, "entity ID", is_entity_id(t));
QUARN_RULE(ModelId, "model", is_model_id(t));
QUARN_RULE(AttachmentName, "attachment name", is_attachment_name(t));
QUARN_RULE(AttachmentUploadId, "attachment upload ID", is_attachment_upload_id(t));
QUARN_RULE(ProjectPath, "project folder", is_project_path(t));
QUARN_RULE(CheckoutFilePath, "file path", is_checkout_file_path(t));
QUARN_RULE(CheckoutDirectory, "checkout directory", is_checkout_directory(t));
QUARN_RULE(BranchName, "branch", is_branch_name(t));
QUARN_RULE(DatabaseObjectName, "database name", is_database_object_name(t));
QUARN_RULE(DiscussionTitle, "discussion title", is_text(t, 200));
QUARN_RULE(SearchPattern, "search pattern", is_text(t, 500));
QUARN_RULE(NoticeText, "notification text", is_text(t, 200));
QUARN_RULE(AgentPrompt, "agent prompt", is_agent_prompt(t));
#undef QUARN_RULE

}  // namespace rules

using WorkstationId = Checked<rules::WorkstationId>;
using DiscussionId = Checked<rules::DiscussionId>;
using MessageId = Checked<rules::MessageId>;
using WorktreeId = Checked<rules::WorktreeId>;
using AgentSessionRef = Checked<rules::AgentSessionRef>;
using WorkspaceId = Checked<rules::WorkspaceId>;
using PermissionRequestId = Checked<rules::PermissionRequestId>;
using CallId = Checked<rules::CallId>;
using DatabaseId = Checked<rules::DatabaseId>;
using SavedQueryId = Checked<rules::SavedQueryId>;
using ViewState = Checked<rules::ViewState>;
using TmuxName = Checked<rules::TmuxName>;
using ProcessId = Checked<rules::ProcessId>;
using MemoryId = Checked<rules::MemoryId>;
using ApprovalId = Checked<rules::ApprovalId>;
using EntityId = Checked<rules::EntityId>;
using ModelId = Checked<rules::ModelId>;
using AttachmentName = Checked<rules::AttachmentName>;
using AttachmentUploadId = Checked<rules::AttachmentUploadId>;
using ProjectPath = Checked<rules::ProjectPath>;
using CheckoutFilePath = Checked<rules::CheckoutFilePath>;
using CheckoutDirectory = Checked<rules::CheckoutDirectory>;
using BranchName = Checked<rules::BranchName>;
using DatabaseObjectName = Checked<rules::DatabaseObjectName>;
using DiscussionTitle = Checked<rules::DiscussionTitle>;
using SearchPattern = Checked<rules::SearchPattern>;
using NoticeText = Checked<rules::NoticeText>;
using AgentPrompt = Checked<rules::AgentPrompt>;

// The coding agent of a discussion or terminal; its words are in host_vocabulary.
enum class Agent { claude, codex, opencode };

// Which agents the workstation's probe output names, one word a line (LF, with a CR right before it removed),
// in the order claude, codex, opencode.
std::vector<Agent> installed_agents(std::string_view probe_output);

}  // namespace remote::ids
