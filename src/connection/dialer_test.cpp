/*
 * Checks the dial's two pure helpers without a network or coroutines: how a handshake's failure
 * text maps to message, kind, retryable and redial, and how elapsed time is cut to milliseconds.
 */
#include "src/connection/dialer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace {

namespace dial = connection::dial;
using dial::ConnectionFailure;

TEST(FailedAttempt, EveryFailureTextOfTheHandshakeHasItsMessageKindAndRedial) {
  struct Case {
    std::string text;
    std::string message;
    ConnectionFailure kind;
    bool retryable, redial;
  };
  // Uses the real constant, so a new wording without the phrase that `failed_attempt` searches for
  // fails this test.
  const std::string mismatch(ssh::kIdentityMismatch);
  const std::vector<Case> cases = {
      {"key_not_accepted", std::string(dial::kKeyNotPickedUp), ConnectionFailure::key_not_accepted, true, true},
      {"host_keys_unknown", std::string(dial::kHostKeyNotKnown), ConnectionFailure::host_key_unknown, true, true},
      {mismatch, mismatch, ConnectionFailure::host_key_mismatch, false, false},
      // The markers only count when they are the whole text.
      {"key_not_accepted ", "key_not_accepted ", ConnectionFailure::ssh_failed, true, false},
      {"SSH handshake failed: the keys didn't match", "SSH handshake failed: the keys didn't match",
       ConnectionFailure::host_key_mismatch, false, false},
      {"SSH sign-in failed: broken pipe", "SSH sign-in failed: broken pipe", ConnectionFailure::ssh_failed, true,
       false},
  };
  for (const auto& c : cases) {
    const auto f = dial::failed_attempt(c.text);
    EXPECT_EQ(f.error.message, c.message) << c.text;
    EXPECT_EQ(f.error.kind, c.kind) << c.text;
    EXPECT_EQ(f.error.retryable, c.retryable) << c.text;
    EXPECT_EQ(f.redial, c.redial) << c.text;
    // These errors are built from text alone, not from an HTTP answer, so there is no code, status
    // or Retry-After to carry.
    EXPECT_FALSE(f.error.code || f.error.status || f.error.retry_after) << c.text;
  }
}

TEST(FailedAttempt, ElapsedTimeIsWholeMillisecondsAndNeverNegative) {
  using namespace std::chrono;
  // One microsecond short of 2 ms: rounding would give 2, cutting gives 1.
  EXPECT_EQ(dial::whole_ms(microseconds(1999)), 1u);
  EXPECT_EQ(dial::whole_ms(nanoseconds(-5)), 0u);
  // The largest duration must come through with its full count, which would show a narrowing or
  // wrapping conversion.
  EXPECT_EQ(dial::whole_ms(steady_clock::duration::max()),
            static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::duration::max()).count()));
}

}  // namespace
