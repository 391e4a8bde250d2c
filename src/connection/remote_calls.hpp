#pragma once
// Remote calls: one shell command line on a workstation through the connection's call relay, under a permit of one
// of the connection's two call lanes, until the command ends, the workstation stays silent for the idle limit, or
// the caller cancels.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "platform/ssh/ssh.hpp"
#include "src/connection/call_output.hpp"
#include "src/connection/call_relay.hpp"
#include "src/telemetry/events.hpp"

namespace ssh {

inline constexpr std::string_view kInputTooLarge = "The input is larger than 16 MiB.";
inline constexpr std::size_t kMaxInput = 16777216;
inline constexpr std::chrono::milliseconds kIdleLimit = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds kLaneWaitReported = std::chrono::milliseconds(250);
inline constexpr std::size_t kInteractivePermits = 8;
inline constexpr std::size_t kBackgroundPermits = 4;

// The two lanes of one connection: how many calls (and uploads) run at once on it.
struct CallLanes {
  CallLanes(std::size_t interactive_permits = kInteractivePermits, std::size_t background_permits = kBackgroundPermits)
      : interactive(interactive_permits), background(background_permits) {}
  platform::rt::Semaphore interactive;
  platform::rt::Semaphore background;
};

enum class Lane : std::uint8_t { interactive = 0, background = 1 };

// Fired once by whoever owns the call; it stays fired, so a wait that starts later ends at once.
class CancelSignal {
 public:
  void fire() {
    fired_.store(true);
    notify_.notify_waiters();
  }
  bool fired() const { return fired_.load(); }
  boost::asio::awaitable<void> wait() const;

 private:
  std::atomic<bool> fired_{false};
  platform::rt::WaitersNotify notify_;
};

// Completes when the signal fires; never, when there is none.
boost::asio::awaitable<void> cancelled(std::shared_ptr<const CancelSignal> signal);

// The `lane_wait` event of a permit that took `waited`, or none when the wait was shorter than reported.
std::optional<telemetry::events::EventFields> lane_wait_fields(std::chrono::nanoseconds waited, Lane lane);

// Shown the standard output so far after each burst of it is appended, while the call goes on, on the thread that
// collects it (what comes with the call's end is not shown: the caller has the whole text then). The view is valid
// only during the call, and the text moves as it grows: a watcher keeps offsets into it, not pointers.
using OutputWatcher = std::function<void(std::string_view)>;

// The handle through which a command line runs on a workstation. Cheap to copy; dropping it closes nothing.
struct RemoteCalls {
  platform::ssh::Client connection;
  std::shared_ptr<call_relay::CallRelay> relay;
  std::shared_ptr<CallLanes> lanes;
  std::shared_ptr<const CancelSignal> cancel;
  Lane lane = Lane::interactive;
  std::chrono::milliseconds idle_limit = kIdleLimit;  // silence after which a call gives up (tests shorten it)

  // A permit of the handle's lane, held until dropped; or "The call was cancelled." / the closed-lane text.
  boost::asio::awaitable<platform::base::Result<platform::rt::SemaphorePermit, std::string>> permit() const;
  // The command's output, or a failure text of the relay or of the call; `watch` sees standard output arrive.
  boost::asio::awaitable<platform::base::Result<CallOutput, std::string>> relayed(std::string command,
                                                                                  std::string input,
                                                                                  OutputWatcher watch = {}) const;
  // Collects a started call's events until it ends; a time-out or a cancel sends its cancel frame.
  boost::asio::awaitable<platform::base::Result<CallOutput, std::string>> relayed_output(
      call_relay::PendingCall& call, OutputWatcher watch = {}) const;
};

}  // namespace ssh
