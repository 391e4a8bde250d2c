#pragma once
// The closed word lists that the interface, the core and the workstation agent share. Each list is an enumeration
// whose words are its JSON strings and its flag values; words compare exactly (case matters, nothing is trimmed).
// Another module's list lives in that module's header, which specialises WordList beside its enumeration.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/write.hpp"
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
template <Worded E>
void write_json(platform::json::Writer& w, E value) {
  w.string(word(value));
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
// Written as its word, as the lists' words are.
inline platform::json::Record to_json(ParentRelation r) { return platform::json::Record(word(r)); }
inline void write_json(platform::json::Writer& w, ParentRelation r) { w.string(word(r)); }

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

// The agent's word list is read and written where argument-dependent lookup looks for it.
namespace remote::ids {
using host_vocabulary::read_json;
using host_vocabulary::to_json;
using host_vocabulary::write_json;
}
