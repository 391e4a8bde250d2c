#pragma once
// The small value types of the agent session verbs that other modules' records carry too. They sit apart from the
// verbs so that a module the verbs name (a rewind's target holds a turn) can include them without including the
// verbs back.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace remote::host_call {

inline constexpr std::string_view kNoTurn = "Name a finished turn.";

// The number of a finished turn, at least 1.
class TurnSequence {
 public:
  static platform::base::Result<TurnSequence, std::string> parse(std::uint64_t value);
  std::uint64_t value() const noexcept { return value_; }
  friend bool operator==(const TurnSequence&, const TurnSequence&) = default;

 private:
  explicit TurnSequence(std::uint64_t value) : value_(value) {}
  std::uint64_t value_;
};

// From an unsigned integer; 0 is refused with kNoTurn.
platform::json::Read<TurnSequence> read_json(const platform::json::Node& n, platform::json::As<TurnSequence>);

}  // namespace remote::host_call
