#include "src/connection/supervisor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace connection::supervisor {
namespace {

using namespace std::chrono_literals;
using Ids = std::set<std::string>;
using platform::rt::test::kPromptly;
using platform::rt::test::kWindow;

// Named values: g++ 12 cannot compile string literals or braced lists of them inside a co_await expression.
const std::string kA = "wks_a";
const std::string kB = "wks_b";

// Whether the request notification ends a wait within `within` (a stored wake ends it at once): kPromptly when
// one must, kWindow when none may.
boost::asio::awaitable<bool> requests_fired(Supervisor& s, rt::Clock::duration within) {
  auto wait = s.requests.wait();
  auto r = co_await rt::timeout(within, std::move(wait));
  co_return r.has_value();
}

boost::asio::awaitable<Ids> requested_now(Supervisor& s) {
  auto lock = co_await s.requested.lock();
  co_return *lock;
}

TEST(SupervisorRequest, HandsTheWorkstationOverAndWakesTheRequestTask) {
  rt::Runtime runtime(2);
  Supervisor s;
  auto body = [&]() -> boost::asio::awaitable<void> {
    EXPECT_FALSE(co_await requests_fired(s, kWindow)) << "starts without a wake";
    co_await s.request(kA);
    co_await s.request(kA);  // before the request task ran: still one entry
    co_await s.request(kB);
    Ids both{kA, kB};
    Ids now = co_await requested_now(s);
    EXPECT_EQ(now, both);
    EXPECT_TRUE(co_await requests_fired(s, kPromptly));
    EXPECT_FALSE(co_await requests_fired(s, kWindow)) << "several hand-overs keep one wake";
  };
  ASSERT_TRUE(rt::spawn(runtime, body()).join().has_value());
}

TEST(SupervisorRequest, AWorkstationWithARunningReconnectChangesNothing) {
  rt::Runtime runtime(2);
  Supervisor s;
  auto body = [&]() -> boost::asio::awaitable<void> {
    {
      auto supervising = co_await s.supervising.lock();
      supervising->insert(kA);
    }
    co_await s.request(kA);
    Ids now = co_await requested_now(s);
    EXPECT_TRUE(now.empty());
    EXPECT_FALSE(co_await requests_fired(s, kWindow));
  };
  ASSERT_TRUE(rt::spawn(runtime, body()).join().has_value());
}

// The request task's first two steps, as the supervisor runs them: a hand-over made while the task is busy is
// kept by the stored wake and taken up on its next turn.
TEST(SupervisorRequest, AHandOverWhileTheRequestTaskIsBusyIsNotLost) {
  rt::Runtime runtime(2);
  Supervisor s;
  auto take_turn = [&]() -> boost::asio::awaitable<Ids> {
    co_await s.requests.wait();
    auto lock = co_await s.requested.lock();
    Ids taken;
    taken.swap(*lock);
    co_return taken;
  };
  auto body = [&]() -> boost::asio::awaitable<void> {
    co_await s.request(kA);
    Ids first = co_await take_turn();
    EXPECT_EQ(first, Ids{kA});
    co_await s.request(kB);  // nobody waits on requests now
    auto turn = take_turn();
    auto r = co_await rt::timeout(kPromptly, std::move(turn));
    EXPECT_EQ(r.value_or(Ids{}), Ids{kB});
  };
  ASSERT_TRUE(rt::spawn(runtime, body()).join().has_value());
}

}  // namespace
}  // namespace connection::supervisor
