/*
 * Checks the transitions, the back-off and the JSON form against tables of literal cases. Jitter
 * is a plain argument of the functions under test, so the rows use fixed numbers and expect exact
 * results, with no clock or random source involved. PrintTo turns a state into its JSON, so a
 * failed comparison of states can be read directly.
 */
#include "src/connection/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace connection::state {

// Failures show the state as the interface would receive it.
void PrintTo(const ConnectionState& s, std::ostream* os) {
  // GoogleTest finds PrintTo by argument-dependent lookup, so the function has to stay in the
  // namespace of ConnectionState and outside the unnamed one.
  platform::json::Record out = platform::json::Record::object();
  s.write_json(out);
  *os << platform::json::dump(out);
}

namespace {

using namespace std::chrono_literals;
using S = ConnectionState;
using E = StateEvent;

// The expected delays follow from backoff. Attempt 4 has a base of 500 × 8 = 4000 ms, which jitter
// 0 halves to 2000. Attempt 9 would reach 128000 ms, is capped at 30000, and jitter 0.5 makes that
// 22500.
TEST(ConnectionState, TransitionTable) {
  struct Case {
    const char* name;
    S current;
    E event;
    // Matters only in rows that end in a waiting state; the other rows pass it because next
    // requires it.
    double jitter;
    S want;
  };
  // A string_view doesn't convert to std::string implicitly, so the rows need this ready-made
  // string for the error field.
  const std::string drop(kDroppedError);
  const Case cases[] = {
      {"dial succeeds", S::Connecting{1}, E::Connected{}, 0.5, S::Connected{}},
      {"retryable failure waits, attempt kept", S::Connecting{4}, E::DialFailed{"E", true}, 0.0,
       S::Waiting{4, 2000, "E"}},
      {"retryable failure, full jitter", S::Connecting{4}, E::DialFailed{"E", true}, 1.0, S::Waiting{4, 4000, "E"}},
      {"retryable failure past the cap", S::Connecting{9}, E::DialFailed{"E", true}, 0.5, S::Waiting{9, 22500, "E"}},
      {"final failure", S::Connecting{4}, E::DialFailed{"E", false}, 0.0, S::Failed{"E"}},
      {"drop waits from attempt 0", S::Connected{}, E::Dropped{}, 0.0, S::Waiting{0, 250, drop}},
      {"drop, jitter 1", S::Connected{}, E::Dropped{}, 1.0, S::Waiting{0, 500, drop}},
      {"drop, jitter above 1", S::Connected{}, E::Dropped{}, 7.0, S::Waiting{0, 500, drop}},
      {"drop, negative jitter", S::Connected{}, E::Dropped{}, -3.0, S::Waiting{0, 250, drop}},
      {"retry due dials the next attempt", S::Waiting{3, 4000, "x"}, E::RetryDue{}, 0.0, S::Connecting{4}},
      {"retry after a drop", S::Waiting{0, 250, drop}, E::RetryDue{}, 0.0, S::Connecting{1}},
      {"attempt count saturates", S::Waiting{std::numeric_limits<std::uint32_t>::max(), 1, "x"}, E::RetryDue{}, 0.0,
       S::Connecting{std::numeric_limits<std::uint32_t>::max()}},
      // Stopped ends every state.
      {"stop idle", S::Idle{}, E::Stopped{}, 0.0, S::Idle{}},
      {"stop connecting", S::Connecting{2}, E::Stopped{}, 0.0, S::Idle{}},
      {"stop connected", S::Connected{}, E::Stopped{}, 0.0, S::Idle{}},
      {"stop waiting", S::Waiting{2, 1000, "x"}, E::Stopped{}, 0.0, S::Idle{}},
      {"stop failed", S::Failed{"x"}, E::Stopped{}, 0.0, S::Idle{}},
      // Every other pair leaves the state as it was.
      {"idle ignores connected", S::Idle{}, E::Connected{}, 0.0, S::Idle{}},
      {"idle ignores retry", S::Idle{}, E::RetryDue{}, 0.0, S::Idle{}},
      {"idle ignores failure", S::Idle{}, E::DialFailed{"E", true}, 0.0, S::Idle{}},
      {"connecting ignores drop", S::Connecting{2}, E::Dropped{}, 0.0, S::Connecting{2}},
      {"connecting ignores retry", S::Connecting{2}, E::RetryDue{}, 0.0, S::Connecting{2}},
      {"connected ignores connected", S::Connected{}, E::Connected{}, 0.0, S::Connected{}},
      {"connected ignores failure", S::Connected{}, E::DialFailed{"E", true}, 0.0, S::Connected{}},
      {"connected ignores retry", S::Connected{}, E::RetryDue{}, 0.0, S::Connected{}},
      {"waiting ignores drop", S::Waiting{1, 500, "x"}, E::Dropped{}, 0.0, S::Waiting{1, 500, "x"}},
      {"waiting ignores connected", S::Waiting{1, 500, "x"}, E::Connected{}, 0.0, S::Waiting{1, 500, "x"}},
      {"waiting ignores failure", S::Waiting{1, 500, "x"}, E::DialFailed{"E", false}, 0.0, S::Waiting{1, 500, "x"}},
      {"failed ignores retry", S::Failed{"x"}, E::RetryDue{}, 0.0, S::Failed{"x"}},
      {"failed ignores connected", S::Failed{"x"}, E::Connected{}, 0.0, S::Failed{"x"}},
  };
  // The comparison covers the alternative held and its fields. The rows are const, so next works
  // on copies and its moves leave the table intact.
  for (const auto& c : cases) EXPECT_EQ(next(c.current, c.event, c.jitter), c.want) << c.name;
}

// Attempts 6 and 7 lie on either side of the cap: 500 × 32 = 16000 ms is below it, 500 × 64 =
// 32000 ms is cut to 30000, so jitter 0 gives 15 s and not 16. Attempts 17 and 18 do the same for
// the limit on the shift.
TEST(ConnectionState, Backoff) {
  struct Case {
    std::uint32_t attempt;
    double jitter;
    // Kept in nanoseconds so that an error of a single unit shows; the ms and s literals convert
    // to it without loss.
    std::chrono::nanoseconds want;
  };
  // NaN fails every ordered comparison, so it has to come out like jitter 0, while infinity is
  // clamped to 1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0.0, 250ms},
      {0, 1.0, 500ms},
      {1, 0.0, 250ms},
      {1, 1.0, 500ms},
      {2, 1.0, 1s},
      {3, 1.0, 2s},
      {4, 0.0, 2s},
      {4, 1.0, 4s},
      {5, 1.0, 8s},
      {6, 0.0, 8s},
      {6, 1.0, 16s},
      {7, 0.0, 15s},
      {7, 1.0, 30s},
      {17, 1.0, 30s},
      {18, 1.0, 30s},
      {1000, 1.0, 30s},
      {std::numeric_limits<std::uint32_t>::max(), 1.0, 30s},
      {1, 0.5, 375ms},
      {1, -1.0, 250ms},
      {1, 2.0, 500ms},
      {1, nan, 250ms},
      {1, std::numeric_limits<double>::infinity(), 500ms},
      {1, 0.999999999, 500ms},  // 499999999.75 ns rounds to the nearest, not down
      {2, 0.1, 550ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoff(c.attempt, c.jitter), c.want) << "attempt " << c.attempt << " jitter " << c.jitter;
  }
}

// The fraction is dropped in next, through whole_ms; backoff itself returns 250775000 ns for this
// jitter.
TEST(ConnectionState, DelayIsWholeMillisecondsRoundedDown) {
  // 500 ms × (0.5 + 0.5 × 0.0031) = 250.775 ms: the state carries 250, not 251.
  const S waiting = next(S::Connected{}, E::Dropped{}, 0.0031);
  // Ends the test here if the state is another one, since std::get below would throw.
  ASSERT_TRUE(waiting.is<S::Waiting>());
  EXPECT_EQ(std::get<S::Waiting>(waiting.value).retry_in_ms, 250u);
}

// Compares the whole text, so the order of the keys is checked along with their values. The
// waiting row uses the largest 32-bit and 64-bit unsigned numbers, which would come out changed if
// they passed through a double or a signed type.
TEST(ConnectionState, JsonForm) {
  struct Case {
    S state;
    std::string json;
  };
  const Case cases[] = {
      {S::Idle{}, R"({"workstation_id":"ws_1","state":"idle"})"},
      {S::Connecting{3}, R"({"workstation_id":"ws_1","state":"connecting","attempt":3})"},
      {S::Connected{}, R"({"workstation_id":"ws_1","state":"connected"})"},
      {S::Waiting{4294967295u, 18446744073709551615u, "Try \"later\""},
       R"({"workstation_id":"ws_1","state":"waiting","attempt":4294967295,"retry_in_ms":18446744073709551615,)"
       R"("error":"Try \"later\""})"},
      {S::Failed{"nope"}, R"({"workstation_id":"ws_1","state":"failed","error":"nope"})"},
  };
  for (const auto& c : cases) {
    platform::json::Record out = platform::json::Record::object();
    // Set before write_json, which appends its fields after those already present.
    out["workstation_id"] = "ws_1";
    c.state.write_json(out);
    EXPECT_EQ(platform::json::dump(out), c.json);
  }
}

}  // namespace
}  // namespace connection::state
