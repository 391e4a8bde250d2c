#pragma once
// On whose behalf events are reported: the signed-in member's user identifier (the analytics distinct
// identifier), the organization identifier and the administrator flag, taken from the service's "/v1/me" answer.
// Every change raises an epoch, so that a pipeline built for an older identity is never opened.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace telemetry::identity {

namespace json = platform::json;

struct Identity {
  std::optional<std::string> user_id;
  std::optional<std::string> organization_id;
  bool admin = false;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// Raised by one at every change of the identity (and at every reset); only grows.
extern std::atomic<std::uint64_t> EPOCH;

// 4 to 80 characters, the first four equal to `prefix`, each an ASCII letter, digit or "_" (the prefix alone passes).
bool is_identifier(std::string_view text, std::string_view prefix) noexcept;
// The text at `pointer` when it is a string satisfying the identifier rule with `prefix`; otherwise none.
std::optional<std::string> identifier_at(const json::Value& body, std::string_view pointer, std::string_view prefix);

// Updates the identity from the body of a successful "/v1/me" answer; nothing happens when no part differs.
void identify(const json::Value& body);
// Clears the identity, raises the epoch and closes the telemetry pipeline.
void reset();
// A copy of the identity.
Identity current();

}  // namespace telemetry::identity
