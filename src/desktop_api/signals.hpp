#pragma once
// The service's signal stream: one long-lived task keeps a WebSocket to "/v1/me/signals" open for the current
// credential and organization, reconnects with back-off, pings every 30 s, follows credential and organization
// changes, turns signal frames into "pull-request-updates" and tells the interface whether it is connected.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/watch.hpp"
#include "src/account/account_state.hpp"

namespace signals {

namespace fw = platform::framework;

inline constexpr fw::Event kPullRequestUpdatesEvent{"pull-request-updates", "z.null()"};
inline constexpr fw::Event kConnectedEvent{"signals-connected", "z.boolean()"};
inline constexpr std::string_view kPath = "/v1/me/signals";

// The durations of the stream; tests shorten them.
struct Timing {
  std::chrono::milliseconds first_backoff = std::chrono::seconds(1);
  std::chrono::milliseconds max_backoff = std::chrono::seconds(60);
  std::chrono::milliseconds open_limit = std::chrono::seconds(10);
  std::chrono::milliseconds ping_every = std::chrono::seconds(30);
  std::chrono::milliseconds ping_limit = std::chrono::seconds(10);
  // A session its credential's deadline ends sooner than this after opening counts as a failed attempt, so an
  // access token already expired by the local clock can't make a refresh and a connect every second.
  std::chrono::milliseconds short_session = std::chrono::seconds(10);
};

// Where the stream's events go: window "main".
using EmitToMain = std::function<platform::base::Result<void, std::string>(const fw::EventName& event,
                                                                           const platform::json::Value& payload)>;

// The signal state of the application.
class Signals {
 public:
  // The selected organization; the organization switch and sign-out write it, the stream reads it.
  platform::rt::Watch<std::optional<std::string>> organization;

  bool connected() const noexcept { return connected_.load(); }
  // Swaps the flag; emits "signals-connected" with the new value only when it changed.
  void publish(const EmitToMain& emit, bool connected);

 private:
  std::atomic<bool> connected_{false};
};

// The task body: runs until the credential or organization broadcast is closed. `account` and `signals` outlive it.
boost::asio::awaitable<void> follow(account::AccountState& account, Signals& signals, EmitToMain emit,
                                    Timing timing);
// With the real durations (an overload, not a default argument: g++ 12 mishandles those on a coroutine).
boost::asio::awaitable<void> follow(account::AccountState& account, Signals& signals, EmitToMain emit);

// How a connection attempt ended, and what comes after it: the wait before the next attempt and the back-off
// after that wait. Failures wait 1, 2, 4 ... 60 s; after a connected session the next attempt comes 1 s later,
// unless its credential's deadline ended it within Timing::short_session.
struct Ended {
  bool connected = false;
  bool short_by_deadline = false;
};
struct Next {
  std::chrono::milliseconds wait;
  std::chrono::milliseconds backoff;
};
Next after(std::chrono::milliseconds backoff, Ended ended, const Timing& timing);

// The stream's address for an API base address: wss for https, ws for http on a loopback host (127.0.0.1,
// localhost, ::1) only; nothing for anything else, so a token never travels in the clear to another host.
std::optional<std::string> stream_address(std::string_view https_address);

}  // namespace signals
