#pragma once
// Discussion edits: where a rewind goes, and the status the member sets on a discussion.

#include <array>
#include <string_view>
#include <variant>

#include "src/agent/host_call_types.hpp"
#include "src/agent/host_vocabulary.hpp"

namespace remote::host_chat_edits {

// Where a rewind goes: through a finished turn, back to the beginning, or undoing the last rewind.
struct RewindTarget {
  struct Through {
    host_call::TurnSequence turn;
  };
  struct Beginning {};
  struct Undo {};
  std::variant<Through, Beginning, Undo> value;
};

// The status the member sets on a discussion.
enum class ChosenStatus { review, done, unread, automatic };

// Read where argument-dependent lookup looks for it.
using host_vocabulary::read_json;
using host_vocabulary::to_json;

}  // namespace remote::host_chat_edits

namespace remote::host_vocabulary {
template <>
struct WordList<host_chat_edits::ChosenStatus> {
  static constexpr std::array<std::string_view, 4> words = {"review", "done", "unread", "automatic"};
};
}  // namespace remote::host_vocabulary
