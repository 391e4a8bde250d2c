#pragma once
// The engine's view of a workstation: the kinds of entity the agent's engine keeps, and one entity's view as the
// agent writes it (`RawView`) and as the interface receives it (`EngineView`, which carries only its own kind's
// facts).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::engine_view {

enum class EntityKind { worktree, session, pull_request };

// Read where argument-dependent lookup looks for it.
using host_vocabulary::read_json;
using host_vocabulary::to_json;

struct WorktreeFacts {
  std::string project;
  std::optional<std::string> worktree;
  std::string folder;
  std::string path;
  std::optional<std::string> branch;
  std::uint64_t size_kib = 0;
  std::optional<std::string> size_unread;
};

struct SessionFacts {
  std::string session;
  std::string project;
  std::optional<std::string> worktree;
  std::optional<ids::EntityId> worktree_id;
  std::optional<ids::EntityId> pull_request_id;
  std::optional<std::string> title;
  std::optional<std::string> archived_at;
  std::optional<std::uint64_t> archive_kib;
  std::optional<std::string> archive_unread;
};

struct PullRequestFacts {
  std::string branch;
  std::optional<std::string> head_commit;
  std::optional<std::uint64_t> number;
  std::optional<std::string> url;
  std::optional<std::string> checks;
};

// A view as the agent writes it: any facts, of any kinds.
struct RawView {
  EntityKind kind;
  ids::EntityId id;
  ids::ViewState state;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<WorktreeFacts> worktree;
  std::optional<SessionFacts> session;
  std::optional<PullRequestFacts> pull_request;
};

// A view that carries no facts, or only those of its own kind. Made only by `checked`.
class EngineView {
 public:
  const RawView& raw() const { return view_; }
  // Accepts a view without facts or with exactly its own kind's; else "A {kind} view must carry the {kind} facts
  // and no others."
  static platform::base::Result<EngineView, std::string> checked(RawView view);

 private:
  explicit EngineView(RawView view) : view_(std::move(view)) {}
  RawView view_;
};

platform::json::Read<WorktreeFacts> read_json(const platform::json::Node& n, platform::json::As<WorktreeFacts>);
platform::json::Read<SessionFacts> read_json(const platform::json::Node& n, platform::json::As<SessionFacts>);
platform::json::Read<PullRequestFacts> read_json(const platform::json::Node& n, platform::json::As<PullRequestFacts>);
platform::json::Read<RawView> read_json(const platform::json::Node& n, platform::json::As<RawView>);
// A RawView, then its check (whose message is the reader's text).
platform::json::Read<EngineView> read_json(const platform::json::Node& n, platform::json::As<EngineView>);

// Compact forms, keys in a fixed order, absent optional values left out.
platform::json::Record to_json(const WorktreeFacts& f);
platform::json::Record to_json(const SessionFacts& f);
platform::json::Record to_json(const PullRequestFacts& f);
platform::json::Record to_json(const EngineView& v);

}  // namespace remote::engine_view

namespace remote::host_vocabulary {
template <>
struct WordList<engine_view::EntityKind> {
  static constexpr std::array<std::string_view, 3> words = {"worktree", "session", "pull_request"};
};
}  // namespace remote::host_vocabulary
