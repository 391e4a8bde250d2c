#pragma once
// The closed word lists that the interface, the core and the workstation agent share. Each list is an enumeration
// whose words are its JSON strings and its flag values; words compare exactly (case matters, nothing is trimmed).
// The lists of the engine and of the discussion edits live here as well, in their modules' namespaces, so the
// agent command line can name them without depending on the modules that run those commands.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_vocabulary {

enum class Mode { skip_permissions, ask_first, supervised };
enum class Decision { allow_once, allow_for_discussion, deny };
enum class Delivery { now, queue };
enum class Effort { low, medium, high, xhigh, max };
enum class ContextWindow { default_, one_m };
enum class StartedRelation { review };
enum class MemorySelection { all, member, none };
enum class AgentStyle { pragmatic, friendly, explanatory, learning };
// Read from the agent only; any string outside the three words reads as `unknown`, which is written "unknown".
enum class ParentRelation { fork, review, delegate, unknown };

// WordList<E>::words: the words of E in declaration order (the order a refusal lists them in).
template <class E>
struct WordList;

template <class E>
concept Worded = requires {
  WordList<E>::words;
};

template <Worded E>
constexpr std::string_view word(E value) noexcept {
  return WordList<E>::words[static_cast<std::size_t>(value)];
}

template <Worded E>
constexpr std::optional<E> from_word(std::string_view text) noexcept {
  const auto& words = WordList<E>::words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// A JSON string that is one of the words; another string is refused with the reader's "unknown variant" text.
template <Worded E>
platform::json::Read<E> read_json(const platform::json::Node& n, platform::json::As<E>) {
  auto index = platform::json::read_word_index(n, WordList<E>::words);
  if (!index) return platform::base::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

// Written as its word (a declared record's writer finds it by argument-dependent lookup).
template <Worded E>
platform::json::Record to_json(E value) {
  return platform::json::Record(word(value));
}

// Never refuses: the agent may name relations this client does not know yet.
constexpr ParentRelation parent_relation(std::string_view text) noexcept {
  if (text == "fork") return ParentRelation::fork;
  if (text == "review") return ParentRelation::review;
  if (text == "delegate") return ParentRelation::delegate;
  return ParentRelation::unknown;
}
constexpr std::string_view word(ParentRelation r) noexcept {
  constexpr std::array<std::string_view, 4> words = {"fork", "review", "delegate", "unknown"};
  return words[static_cast<std::size_t>(r)];
}
// Any JSON string; only a non-string is refused.
platform::json::Read<ParentRelation> read_json(const platform::json::Node& n, platform::json::As<ParentRelation>);

template <>
struct WordList<Mode> {
  static constexpr std::array<std::string_view, 3> words = {"skip_permissions", "ask_first", "supervised"};
};
template <>
struct WordList<Decision> {
  static constexpr std::array<std::string_view, 3> words = {"allow_once", "allow_for_discussion", "deny"};
};
template <>
struct WordList<Delivery> {
  static constexpr std::array<std::string_view, 2> words = {"now", "queue"};
};
template <>
struct WordList<Effort> {
  static constexpr std::array<std::string_view, 5> words = {"low", "medium", "high", "xhigh", "max"};
};
template <>
struct WordList<ContextWindow> {
  static constexpr std::array<std::string_view, 2> words = {"default", "1m"};
};
template <>
struct WordList<StartedRelation> {
  static constexpr std::array<std::string_view, 1> words = {"review"};
};
template <>
struct WordList<MemorySelection> {
  static constexpr std::array<std::string_view, 3> words = {"all", "member", "none"};
};
template <>
struct WordList<AgentStyle> {
  static constexpr std::array<std::string_view, 4> words = {"pragmatic", "friendly", "Explanatory", "Learning"};
};
template <>
struct WordList<ids::Agent> {
  static constexpr std::array<std::string_view, 3> words = {"claude", "codex", "opencode"};
};

}  // namespace remote::host_vocabulary

namespace remote::engine_intent {
enum class EngineIntent { archive, restore, delete_archive, refresh_pull_request, remove_worktree, retry };
}  // namespace remote::engine_intent

namespace remote::engine_view {
enum class EntityKind { worktree, session, pull_request };
}  // namespace remote::engine_view

namespace remote::host_chat_edits {
// The status the member sets on a discussion.
enum class ChosenStatus { review, done, unread, automatic };
}  // namespace remote::host_chat_edits

namespace remote::host_vocabulary {

template <>
struct WordList<engine_intent::EngineIntent> {
  static constexpr std::array<std::string_view, 6> words = {
      "archive", "restore", "delete_archive", "refresh_pull_request", "remove_worktree", "retry"};
};
template <>
struct WordList<engine_view::EntityKind> {
  static constexpr std::array<std::string_view, 3> words = {"worktree", "session", "pull_request"};
};
template <>
struct WordList<host_chat_edits::ChosenStatus> {
  static constexpr std::array<std::string_view, 4> words = {"review", "done", "unread", "automatic"};
};

}  // namespace remote::host_vocabulary

// The word lists of other modules are read and written where argument-dependent lookup looks for them.
namespace remote::ids {
using host_vocabulary::read_json;
using host_vocabulary::to_json;
}  // namespace remote::ids
namespace remote::engine_intent {
using host_vocabulary::read_json;
using host_vocabulary::to_json;
}  // namespace remote::engine_intent
namespace remote::engine_view {
using host_vocabulary::read_json;
using host_vocabulary::to_json;
}  // namespace remote::engine_view
namespace remote::host_chat_edits {
using host_vocabulary::read_json;
using host_vocabulary::to_json;
}  // namespace remote::host_chat_edits

namespace remote::engine_intent {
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
}  // namespace remote::engine_intent
