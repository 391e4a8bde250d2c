/*
 * Judges paste and link timing from instants the caller passes in, without reading a clock.
 */
#include "src/connection/bridge_state.hpp"

#include <algorithm>

namespace bridge::decisions {

bool BridgeState::paste_is_recent(std::optional<Instant> last_paste, Instant now, Duration window) {
  if (!last_paste) return false;
  return *last_paste > now || now - *last_paste <= window;
}

bool BridgeState::take_open(Instant now, Duration window, std::size_t limit) {
  // With the defaults, an open 60 seconds old is dropped; one 59 seconds old counts.
  std::erase_if(recent_opens, [&](Instant at) { return at <= now && now - at >= window; });
  if (recent_opens.size() >= limit) return false;
  recent_opens.push_back(now);
  return true;
}

}  // namespace bridge::decisions
