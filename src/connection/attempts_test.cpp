/*
 * Checks how service answers and call failures become dial errors, how the SSH access answer is
 * read, and how the failure table behaves over time. The table tests drive a real Attempts through
 * a fixture with a hand-moved clock and fixed jitter, so delays come out as exact numbers. Each
 * dial is handed its result in advance, and a counter shows whether it ran or was answered from
 * memory. Coroutines are run to their end one at a time, so overlapping work is staged by calling
 * the table from inside a dial.
 */
#include "src/connection/attempts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/rt/test_support.hpp"

namespace connection::attempts {
namespace {

using namespace std::chrono_literals;
using dial::DialError;
using platform::rt::test::run;
using telemetry::events::ConnectionFailure;

// Named values: g++ 12 cannot compile string literals inside a co_await expression.
const std::string kW = "wks_a";
const std::string kStopped = "stopped";

// A monotonic clock the test moves by hand.
struct FakeClock {
  Instant at = Instant(std::chrono::hours(1000));
  // The returned function reads this object at each call, so moving the time also affects clocks
  // handed out earlier. The FakeClock must outlive them and stay in place.
  Clock clock() {
    return [this] { return at; };
  }
};

// A "connection" is just a number here; the table never looks inside one.
using Result = platform::base::Result<int, DialError>;

struct Table {
  Attempts attempts{[] { return 0.0; }};  // the shortest back-off
  FakeClock time;
  int dials = 0;

  // Dials kW with an operation that returns the given result. The table and result are passed as
  // parameters because a coroutine keeps its parameters in its own frame, while lambda captures
  // stay in the closure object.
  Outcome<int> dial(Result result) {
    return run([](Table& t, Result r) -> boost::asio::awaitable<Outcome<int>> {
      auto op = [&t, r]() -> boost::asio::awaitable<Result> {
        // Counts only operations that really ran; an answer from memory leaves it unchanged.
        ++t.dials;
        co_return r;
      };
      co_return co_await t.attempts.dial<int>(kW, op, t.time.clock());
    }(*this, std::move(result)));
  }
  std::chrono::nanoseconds delay() { return run(attempts.retry_delay(kW, time.clock())); }
};

api::ApiResponse answer(std::uint16_t status, platform::json::Value body = nullptr,
                        std::optional<std::chrono::nanoseconds> retry_after = std::nullopt) {
  api::ApiResponse r;
  r.status = status;
  r.body = std::move(body);
  r.retry_after = retry_after;
  return r;
}

// The code is a JSON value rather than a string so that a test can also send a wrong type, such as
// 42.
platform::json::Value error_body(platform::json::Value code) {
  platform::json::Value b;
  b["error"]["code"] = std::move(code);
  b["error"]["message"] = "No.";
  return b;
}

TEST(DialError, ServiceAnswers) {
  const DialError busy = DialError::response(answer(503, nullptr, 120s));
  EXPECT_TRUE(busy.retryable);
  EXPECT_EQ(busy.kind, ConnectionFailure::access_unavailable);
  // The body is null and offers no message, so the text is made from the status.
  EXPECT_EQ(busy.message, "QuarnOS returned HTTP 503");
  EXPECT_EQ(busy.retry_after, std::chrono::nanoseconds(120s));
  EXPECT_EQ(DialError::response(answer(429)).retryable, true);

  struct Case {
    platform::json::Value code;
    std::optional<std::string> kept;
  };
  // A code that is unknown, differs in case or is not a string is dropped, while the status,
  // message and kind of the error survive.
  const Case cases[] = {
      {"not_a_member", "not_a_member"}, {"billing_canceled", "billing_canceled"},
      {"Not_A_Member", std::nullopt},  // compared byte for byte
      {"made_up", std::nullopt},        {42, std::nullopt},
  };
  for (const auto& c : cases) {
    const DialError e = DialError::response(answer(403, error_body(c.code)));
    EXPECT_FALSE(e.retryable);
    EXPECT_EQ(e.kind, ConnectionFailure::access_refused);
    EXPECT_EQ(e.message, "No.");
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(e.code ? std::optional<std::string>(e.code->text()) : std::nullopt, c.kept) << c.code.dump();
  }
}

TEST(DialError, CallFailures) {
  const DialError out = DialError::from(api::ApiFailure::signed_out());
  EXPECT_EQ(out.kind, ConnectionFailure::signed_out);
  EXPECT_FALSE(out.retryable);
  ASSERT_TRUE(out.code);
  EXPECT_EQ(out.code->text(), "unauthenticated");
  EXPECT_EQ(out.message, api::kSignedOutText);

  const DialError offline = DialError::from(api::ApiFailure::offline("no network"));
  // Being offline is the same error as a plain retryable one with that message, so the table
  // treats both alike.
  EXPECT_EQ(offline, DialError::retry("no network"));
  EXPECT_TRUE(offline.retryable);

  const DialError refused = DialError::from(api::ApiFailure::refused("nope"));
  EXPECT_EQ(refused.kind, ConnectionFailure::access_refused);
  EXPECT_FALSE(refused.retryable);
  const DialError moved = DialError::from(api::ApiFailure::organization_changed());
  EXPECT_EQ(moved.message, api::kOrganizationChangedText);
  EXPECT_EQ(moved.kind, ConnectionFailure::access_refused);
}

// Only the url is required. A missing or wrongly typed user becomes "dev", and host keys that are
// not strings are skipped one by one, as the 7 between two keys shows.
TEST(SshAccess, AnswersRead) {
  using platform::json::Value;
  auto read = [](const char* text) { return dial::read_access(Value::parse(text)); };
  auto only_url = read(R"({"ssh":{"url":"wss://w/ssh"}})");
  ASSERT_TRUE(only_url);
  EXPECT_EQ(*only_url, (dial::SshAccess{"wss://w/ssh", "dev", {}}));
  auto full = read(R"({"ssh":{"url":"wss://w","user":"ada","host_keys":["ssh-ed25519 AAA",7,"ssh-rsa BBB"]}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (dial::SshAccess{"wss://w", "ada", {"ssh-ed25519 AAA", "ssh-rsa BBB"}}));
  auto odd_user = read(R"({"ssh":{"url":"u","user":5,"host_keys":"x"}})");
  ASSERT_TRUE(odd_user);
  EXPECT_EQ(*odd_user, (dial::SshAccess{"u", "dev", {}}));

  struct Case {
    const char* body;
    std::string_view text;
  };
  // The first two bodies have no ssh member at all; the other three have one, but no url string
  // can be read from it.
  const Case refusals[] = {
      {R"({"other":1})", dial::kNoSshText},
      {R"([1])", dial::kNoSshText},
      {R"({"ssh":{"url":5}})", dial::kMissingUrlText},
      {R"({"ssh":{}})", dial::kMissingUrlText},
      {R"({"ssh":"wss://w"})", dial::kMissingUrlText},
  };
  for (const auto& c : refusals) {
    auto r = read(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().message, c.text);
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(r.error().kind, ConnectionFailure::access_refused);
  }
}

TEST(Attempts, ABusyServiceIsAnsweredFromMemoryUntilItsRetryTime) {
  Table t;
  auto first = t.dial(platform::base::unexpected(DialError::response(answer(503, nullptr, 120s))));
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.attempt, 1u);
  EXPECT_FALSE(first.record);  // a retryable failure is not reported when it happens
  EXPECT_EQ(t.delay(), 120s);  // the service's pause is longer than the back-off of attempt 1

  // The operation would succeed with 7 if it ran, so getting the 503 back proves that memory
  // answered.
  t.time.at += 10s;
  auto again = t.dial(Result(7));
  EXPECT_EQ(t.dials, 1);
  EXPECT_FALSE(again.fresh);
  EXPECT_EQ(again.attempt, 1u);
  ASSERT_FALSE(again.result);
  EXPECT_EQ(again.result.error().status, 503);
  EXPECT_TRUE(run(t.attempts.retrying(kW)));

  // Past the retry time the dial runs; its success reports the failure it ends.
  t.time.at += 111s;
  auto through = t.dial(Result(7));
  EXPECT_EQ(t.dials, 2);
  ASSERT_TRUE(through.result);
  ASSERT_TRUE(through.record);
  EXPECT_EQ(through.record->status, 503);
  // A success carries the attempt count of the failure it ends, here 1, and does not add to it.
  EXPECT_EQ(through.attempt, 1u);
  EXPECT_EQ(t.delay(), 0s);
  EXPECT_FALSE(run(t.attempts.retrying(kW)));
}

TEST(Attempts, ARefusalIsRememberedFor300sAndReportedOncePerMeaning) {
  Table t;
  auto refused = [](std::uint16_t status) {
    return Result(platform::base::unexpected(DialError::response(answer(status, error_body("not_a_member")))));
  };
  auto first = t.dial(refused(403));
  ASSERT_TRUE(first.record);
  EXPECT_EQ(t.delay(), 300s);
  // One second before the end of the 300 s the refusal is still answered from memory, so the dial
  // count stays at 1.
  t.time.at += 299s;
  EXPECT_FALSE(t.dial(refused(403)).fresh);
  EXPECT_EQ(t.dials, 1);

  // Now exactly 300 s have passed. The retry time must lie after the current instant to hold a
  // dial back, so this one runs.
  t.time.at += 1s;
  auto repeat = t.dial(refused(403));
  EXPECT_TRUE(repeat.fresh);
  EXPECT_FALSE(repeat.record);  // the same refusal again is not reported twice
  // An expired failure stays stored until a later result replaces or clears it, which is how the
  // count reaches 2 and the repeat is recognised.
  EXPECT_EQ(repeat.attempt, 2u);

  // The second refusal began its own 300 s, so the clock has to move by that much again.
  t.time.at += 300s;
  auto other = t.dial(refused(404));
  ASSERT_TRUE(other.record);  // a new status is a new refusal
  EXPECT_EQ(other.record->status, 404);
}

TEST(Attempts, WorkstationListsClearRefusalsOfChangedWorkstations) {
  Table t;
  const std::uint64_t g = run(t.attempts.generation());
  run(t.attempts.observe(g, {{kW, "running"}}));
  // The guard returned by lock is a temporary that lives to the end of this statement. Keeping it
  // in a variable would leave the table locked for the calls that follow.
  EXPECT_EQ(run(t.attempts.memory.lock())->workstations[kW].generation, 0u);  // first sight only records

  t.dial(platform::base::unexpected(DialError::response(answer(403))));
  run(t.attempts.observe(g, {{kW, "running"}}));
  EXPECT_EQ(t.delay(), 300s);  // same state: the refusal stays
  run(t.attempts.observe(g, {{kW, "stopped"}}));
  // The change from running to stopped removed the refusal, so the next dial need not wait.
  EXPECT_EQ(t.delay(), 0s);

  // A retryable failure and its retry time stay through a change of state.
  t.dial(platform::base::unexpected(DialError::response(answer(503, nullptr, 120s))));
  run(t.attempts.observe(g, {{kW, "starting"}}));
  EXPECT_EQ(t.delay(), 120s);

  // A list fetched before a reset and answered after it changes nothing.
  run(t.attempts.reset());
  EXPECT_EQ(t.delay(), 0s);
  run(t.attempts.observe(g, {{kW, "running"}}));
  // An empty map shows that observe left before touching any entry, since looking one up there
  // would have created it.
  EXPECT_TRUE(run(t.attempts.memory.lock())->workstations.empty());
}

TEST(Attempts, LateResultsLeaveNoTrace) {
  // A refusal that lands while the workstation changed state is reported but not remembered.
  Table u;
  // Taken before the dial, and still valid inside it because only a reset changes the table
  // generation.
  const std::uint64_t h = run(u.attempts.generation());
  run(u.attempts.observe(h, {{kW, "running"}}));
  // The operation calls observe on the same table, which can finish only because dial holds no
  // lock while it runs. The state change raises the entry generation from the noted 0 to 1.
  auto during = run([](Table& t, std::uint64_t h) -> boost::asio::awaitable<Outcome<int>> {
    auto op = [&t, h]() -> boost::asio::awaitable<Result> {
      std::vector<std::pair<std::string, std::string>> states{{kW, kStopped}};
      co_await t.attempts.observe(h, std::move(states));
      co_return platform::base::unexpected(DialError::response(answer(403)));
    };
    co_return co_await t.attempts.dial<int>(kW, op, t.time.clock());
  }(u, h));
  EXPECT_TRUE(during.fresh);
  // The refusal was dropped before the attempt was counted, so the count is 0 although the dial
  // ran.
  EXPECT_EQ(during.attempt, 0u);
  EXPECT_FALSE(during.record);
  EXPECT_EQ(u.delay(), 0s);

  // A dial across a reset is answered with the organization-changed text and drops its connection.
  auto across = run([](Table& t) -> boost::asio::awaitable<Outcome<int>> {
    auto op = [&t]() -> boost::asio::awaitable<Result> {
      co_await t.attempts.reset();
      co_return Result(7);
    };
    co_return co_await t.attempts.dial<int>(kW, op, t.time.clock());
  }(u));
  ASSERT_FALSE(across.result);
  EXPECT_EQ(across.result.error().message, api::kOrganizationChangedText);
  // The dial did run, but its result was replaced instead of judged, so it does not count as
  // fresh.
  EXPECT_FALSE(across.fresh);
  EXPECT_EQ(across.attempt, 0u);
}

TEST(Attempts, ManualRetryAndFailuresWithoutARetryTime) {
  Table t;
  t.dial(platform::base::unexpected(DialError::response(answer(403))));
  // Without this call the refusal would hold for 300 s.
  run(t.attempts.retry(kW, t.time.clock()));
  EXPECT_EQ(t.delay(), 0s);  // a refusal is forgotten

  t.dial(platform::base::unexpected(DialError::retry("offline")));
  EXPECT_GT(t.delay(), 0s);
  run(t.attempts.retry(kW, t.time.clock()));
  EXPECT_EQ(t.delay(), 0s);  // no pause asked: at once
  // The retryable failure itself remains; only its retry time moved to the present.
  EXPECT_TRUE(run(t.attempts.retrying(kW)));

  t.time.at += 1h;
  t.dial(platform::base::unexpected(DialError::response(answer(503, nullptr, 120s))));
  t.time.at += 30s;
  run(t.attempts.retry(kW, t.time.clock()));
  // Of the 120 s asked for, 30 s have passed. The manual retry falls back to the service's own
  // time, not to the current instant.
  EXPECT_EQ(t.delay(), 90s);  // the service's pause holds

  // A failure whose retry time did not fit the clock is answered until cleared, and waits 60 s.
  run(t.attempts.memory.lock())->workstations[kW].failure->retry_at.reset();
  // The retry time was emptied by hand above, which gives the same stored failure as a delay too
  // long for the clock.
  EXPECT_EQ(t.delay(), 60s);
  t.time.at += 24h;
  // No amount of time ends such a failure: a day later the dial is still answered from memory.
  EXPECT_FALSE(t.dial(Result(7)).fresh);
}

TEST(Attempts, AttemptCountsSaturate) {
  Table t;
  // The entry starts at the largest 32-bit count, where adding one would wrap to 0. Its retry time
  // equals the current instant, so the dial is let through and the count is really advanced.
  run(t.attempts.memory.lock())->workstations[kW].failure =
      Failure{DialError::retry("x"), t.time.at, std::nullopt, 4294967295u};
  auto again = t.dial(platform::base::unexpected(DialError::retry("x")));
  EXPECT_EQ(again.attempt, 4294967295u);
}

}  // namespace
}  // namespace connection::attempts
