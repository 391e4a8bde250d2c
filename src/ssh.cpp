// The connection registry's side of the application state.
#include "src/lib/app_state.hpp"

namespace lib {

boost::asio::awaitable<void> AppState::close_connections() {
  // The failure cache first, so that a dial still running discards what it makes. The terminal, command-run,
  // stream, sign-in and connection registries join this sweep as they land.
  co_await attempts.reset();
}

}  // namespace lib
