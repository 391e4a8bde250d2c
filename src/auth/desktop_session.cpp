/*
 * Gives desktop sessions their clock by passing on the platform's milliseconds.
 */
#include "src/auth/desktop_session.hpp"

#include "platform/base/time.hpp"

namespace auth::desktop_session {

std::uint64_t now_ms() { return platform::base::now_ms(); }

}  // namespace auth::desktop_session
