#pragma once
// The decision state of a connection's bridge: when links were opened through it and when the member last typed a
// paste keystroke into one of its terminals. Only the two rules that need nothing but time live here; the decision
// itself (which reads links and requests) belongs to the laptop's half, src/bridge_service, which includes this.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "platform/base/time.hpp"

namespace bridge::decisions {

using Instant = platform::base::Instant;
using Duration = platform::base::MonotonicClock::duration;

// How long after a paste keystroke the clipboard may be read (inclusive).
inline constexpr Duration kPasteWindow = std::chrono::seconds(2);
// Links opened within this sliding window count toward the rate.
inline constexpr Duration kLinkWindow = std::chrono::seconds(60);
// A link opens only while fewer than this many opened within the window.
inline constexpr std::size_t kLinksPerWindow = 5;

struct BridgeState {
  std::deque<Instant> recent_opens;  // oldest first
  std::optional<Instant> last_paste;

  // A paste was recorded and at most `window` passed since; a stamp later than `now` counts as recent too.
  static bool paste_is_recent(std::optional<Instant> last_paste, Instant now, Duration window = kPasteWindow);
  // Forgets the opens `window` or more before `now` (later ones stay), then records `now` and answers true when
  // fewer than `limit` remain; a refusal records nothing.
  bool take_open(Instant now, Duration window = kLinkWindow, std::size_t limit = kLinksPerWindow);
};

}  // namespace bridge::decisions
