/*
 * Builds turn numbers from plain integers and from JSON, both under the same rule, so that a
 * TurnSequence never holds zero.
 */
#include "src/agent/host_call_types.hpp"

namespace remote::host_call {

platform::base::Result<TurnSequence, std::string> TurnSequence::parse(std::uint64_t value) {
  if (value == 0) return platform::base::unexpected(std::string(kNoTurn));
  return TurnSequence(value);
}

platform::json::Read<TurnSequence> read_json(const platform::json::Node& n, platform::json::As<TurnSequence>) {
  return platform::json::read_parsed<TurnSequence, std::uint64_t>(n);
}

}  // namespace remote::host_call
