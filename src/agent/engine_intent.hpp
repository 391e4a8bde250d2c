#pragma once
// Engine intents: what the member asks the agent's engine to do to one entity, and the engine's answer.

#include <optional>
#include <string>
#include <variant>

#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"

namespace remote::engine_intent {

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
