#pragma once
// Desktop sessions: issue, refresh and legacy migration.

#include <cstdint>

namespace auth::desktop_session {

// Wall-clock milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t now_ms();

}  // namespace auth::desktop_session
