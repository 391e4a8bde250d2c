#pragma once
// The one feature flag the interface may ask about, evaluated for the signed-in administrator through the open
// pipeline's analytics client. Every refusal and failure answers false.

#include <string_view>

namespace telemetry {

inline constexpr std::string_view kUpdatesNavBadge = "updates-nav-badge";

// Blocks the calling thread for the flag request (run it off the runtime's threads). No request unless the key is
// exactly "updates-nav-badge", the gate is open, and the identity has a user id and the admin role; a failed
// evaluation writes the export line.
bool telemetry_flag(std::string_view key);

}  // namespace telemetry
