#include "platform/base/time.hpp"

namespace platform::base {

std::uint64_t unix_ms(WallClock::time_point t) noexcept { return whole_ms(t.time_since_epoch()); }

std::uint64_t now_ms() noexcept { return unix_ms(WallClock::now()); }

Instant monotonic_now() noexcept { return MonotonicClock::now(); }

std::uint64_t elapsed_ms(Instant since) noexcept { return whole_ms(monotonic_now() - since); }

}  // namespace platform::base
