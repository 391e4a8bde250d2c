#pragma once
// Engine intents: what the member asks the agent's engine to do to one entity, and the engine's answer.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.hpp"
#include "src/agent/engine_view.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::engine_intent {

enum class EngineIntent { archive, restore, delete_archive, refresh_pull_request, remove_worktree, retry };

}  // namespace remote::engine_intent

namespace remote::host_vocabulary {
template <>
struct WordList<engine_intent::EngineIntent> {
  static constexpr std::array<std::string_view, 6> words = {
      "archive", "restore", "delete_archive", "refresh_pull_request", "remove_worktree", "retry"};
};
}  // namespace remote::host_vocabulary

namespace remote::engine_intent {

// Read where argument-dependent lookup looks for it.
using host_vocabulary::read_json;
using host_vocabulary::to_json;

// The one entity kind each intent acts on.
constexpr engine_view::EntityKind acts_on(EngineIntent intent) noexcept {
  switch (intent) {
    case EngineIntent::refresh_pull_request:
      return engine_view::EntityKind::pull_request;
    case EngineIntent::remove_worktree:
    case EngineIntent::retry:
      return engine_view::EntityKind::worktree;
    default:
      return engine_view::EntityKind::session;
  }
}

// The subject of an intent: a discussion, or an engine entity.
struct IntentSubject {
  struct Discussion {
    ids::DiscussionId id;
  };
  struct Entity {
    ids::EntityId id;
  };
  std::variant<Discussion, Entity> value;
};

// An intent with the entity kind it acts on and its parsed subject: a discussion for sessions, an engine entity
// for the other kinds.
class IntentTarget {
 public:
  // Refuses a kind the intent does not act on ("The intent archive acts on a session, not on a worktree."), then a
  // subject that is not an identifier of that kind (the identifier's own refusal).
  static platform::base::Result<IntentTarget, std::string> make(EngineIntent intent, engine_view::EntityKind kind,
                                                                std::string_view subject);
  EngineIntent intent() const noexcept { return intent_; }
  engine_view::EntityKind entity_kind() const noexcept { return acts_on(intent_); }
  const IntentSubject& subject() const noexcept { return subject_; }

 private:
  IntentTarget(EngineIntent intent, IntentSubject subject) : intent_(intent), subject_(std::move(subject)) {}
  EngineIntent intent_;
  IntentSubject subject_;
};

// The engine's answer to an intent.
struct EngineIntentAnswer {
  EngineIntent intent;
  engine_view::EntityKind entity_kind;
  ids::EntityId entity;
  bool accepted = false;
  std::string state;
  std::optional<std::string> code;
  std::optional<std::string> reason;
};

// From the agent (an object, or the positional array of its fields).
platform::json::Read<EngineIntentAnswer> read_json(const platform::json::Node& n,
                                                   platform::json::As<EngineIntentAnswer>);
// intent, entity_kind, entity, accepted, state, then code and reason only when present.
platform::json::Record to_json(const EngineIntentAnswer& a);

}  // namespace remote::engine_intent
