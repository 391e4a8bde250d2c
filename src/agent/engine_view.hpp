#pragma once
// The engine's view of a workstation: the kinds of entity the agent's engine keeps.

#include <array>
#include <string_view>

#include "src/agent/host_vocabulary.hpp"

namespace remote::engine_view {

enum class EntityKind { worktree, session, pull_request };

// Read where argument-dependent lookup looks for it.
using host_vocabulary::read_json;
using host_vocabulary::to_json;

}  // namespace remote::engine_view

namespace remote::host_vocabulary {
template <>
struct WordList<engine_view::EntityKind> {
  static constexpr std::array<std::string_view, 3> words = {"worktree", "session", "pull_request"};
};
}  // namespace remote::host_vocabulary
