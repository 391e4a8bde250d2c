#pragma once
// The failure cache of connection attempts: per workstation the last dial failure with the time before which it is
// answered from memory, the state last observed in a workstation list, and the generations that tell stale work
// from current work. Every dial passes through `Attempts::dial`. Fed by the workstation lists the interface
// fetches, cleared at sign-in, session restore, sign-out and organization switch.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/rt/sync.hpp"
#include "src/connection/dial.hpp"

namespace connection::attempts {

namespace rt = platform::rt;
using Instant = std::chrono::steady_clock::time_point;
// The current monotonic instant; a parameter so tests can move time.
using Clock = std::function<Instant()>;

inline constexpr std::chrono::seconds kRefusalMemory{300};     // how long a refusal is answered from memory
inline constexpr std::chrono::seconds kUntilClearedDelay{60};  // retry_delay of a failure without a retry time

struct Failure {
  dial::DialError error;
  std::optional<Instant> retry_at;            // answered from memory before this; none: until cleared
  std::optional<Instant> service_retry_time;  // the failure time plus the service's Retry-After
  std::uint32_t attempt = 0;                  // consecutive failed dials
  bool retryable() const noexcept { return error.retryable; }
};

struct Workstation {
  std::optional<std::string> observed;  // the state last seen in a workstation list, compared as text
  std::optional<Failure> failure;
  std::uint64_t generation = 0;  // raised whenever the observed state changes and at every manual retry
};

struct Memory {
  std::map<std::string, Workstation> workstations;
  std::uint64_t generation = 0;  // raised by every reset
};

// What a dial gives back.
template <class Connection>
struct Outcome {
  platform::base::Result<Connection, dial::DialError> result;
  std::optional<dial::DialError> record;  // the failure to report in telemetry, if any
  std::uint64_t generation = 0;           // the table generation read when the dial began
  std::uint32_t attempt = 0;
  bool fresh = false;  // a dial ran and this call judged its result
};

class Attempts {
 public:
  // A fresh uniform number in [0, 1) for the back-off of each failed dial.
  using Jitter = std::function<double()>;

  Attempts();
  explicit Attempts(Jitter jitter) : jitter_(std::move(jitter)) {}

  // Answers a remembered failure of `workstation` without running `op`, or runs `op` (an awaitable of a
  // Result<Connection, DialError>) and judges its result. Never holds the lock while `op` runs.
  template <class Connection, class Op>
  boost::asio::awaitable<Outcome<Connection>> dial(std::string workstation, Op op, Clock now) {
    auto begun = co_await begin(workstation, now);
    if (auto* remembered = std::get_if<Remembered>(&begun))
      co_return Outcome<Connection>{platform::base::unexpected(std::move(remembered->error)), std::nullopt,
                                    remembered->generation, remembered->attempt, false};
    const Noted noted = std::get<Noted>(begun);
    platform::base::Result<Connection, dial::DialError> result = co_await op();
    const dial::DialError* failed = result ? nullptr : &result.error();
    Judged judged = co_await judge(workstation, noted, failed, now);
    if (judged.void_result) result = platform::base::unexpected(std::move(*judged.void_result));
    co_return Outcome<Connection>{std::move(result), std::move(judged.record), noted.table, judged.attempt,
                                  judged.fresh};
  }

  // The time until `workstation` may be dialled again.
  boost::asio::awaitable<std::chrono::nanoseconds> retry_delay(std::string workstation, Clock now);
  // Whether `workstation` has a remembered failure that may pass later.
  boost::asio::awaitable<bool> retrying(std::string workstation);
  // The member asked to try again: the next dial goes ahead at once, unless the service asked for a pause.
  boost::asio::awaitable<void> retry(std::string workstation, Clock now);

  // The table generation (takes and releases the lock).
  boost::asio::awaitable<std::uint64_t> generation();
  // Forgets every workstation and raises the table generation.
  boost::asio::awaitable<void> reset();
  // Records the states of a workstation list fetched while the table generation was `noted`; a list fetched across
  // a reset is ignored. A changed state forgets a failure that is not retryable.
  boost::asio::awaitable<void> observe(std::uint64_t noted, std::vector<std::pair<std::string, std::string>> states);

  rt::Guarded<Memory> memory;

 private:
  struct Remembered {
    dial::DialError error;
    std::uint64_t generation;
    std::uint32_t attempt;
  };
  struct Noted {
    std::uint64_t entry;
    std::uint64_t table;
  };
  struct Judged {
    std::optional<dial::DialError> record;
    std::optional<dial::DialError> void_result;  // replaces the dial's result (a connection is dropped)
    std::uint32_t attempt = 0;
    bool fresh = false;
  };

  boost::asio::awaitable<std::variant<Remembered, Noted>> begin(const std::string& workstation, const Clock& now);
  // `failed` is the dial's error, or null for a connection.
  boost::asio::awaitable<Judged> judge(const std::string& workstation, Noted noted, const dial::DialError* failed,
                                       const Clock& now);

  Jitter jitter_;
};

}  // namespace connection::attempts
