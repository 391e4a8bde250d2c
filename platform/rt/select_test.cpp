#include "platform/rt/select.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/rt/channel.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/sync.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;
using test::kPromptly;
using test::until;

asio::awaitable<int> after(Clock::duration d, int v) {
  co_await sleep(d);
  co_return v;
}

// Sets `*unwound` when its frame is destroyed, finished or not; counts `*reached` as it starts its sleep.
asio::awaitable<int> slow_with_cleanup(bool* unwound, std::atomic<int>* reached = nullptr) {
  struct Mark {
    bool* flag;
    ~Mark() { *flag = true; }
  } mark{unwound};
  if (reached) ++*reached;
  co_await sleep(1h);
  co_return 0;
}

TEST(Select, TheFirstToFinishWinsAndTheOtherIsCancelled) {
  Runtime rt(2);
  struct Case {
    Clock::duration first, second;
    std::size_t winner;
  };
  // The loser takes far longer than the bound: load cannot break the bound, waiting for the loser always does.
  for (Case c : {Case{1ms, 20s, 0}, Case{20s, 1ms, 1}}) {
    auto body = [&]() -> asio::awaitable<void> {
      Clock::time_point start = Clock::now();
      auto first = after(c.first, 1);
      auto second = after(c.second, 2);
      Selected<int, int> s = co_await select(std::move(first), std::move(second));
      EXPECT_EQ(s.winner, c.winner);
      EXPECT_EQ(s.first.has_value(), c.winner == 0);
      EXPECT_EQ(s.second.has_value(), c.winner == 1);
      EXPECT_LT(Clock::now() - start, 5s) << "the loser did not hold up the select";
    };
    ASSERT_TRUE(spawn(rt, body()).join().has_value());
  }
}

TEST(Select, TheLoserUnwindsAndGivesBackWhatItWaitedFor) {
  Runtime rt(2);
  Mutex mutex;
  MutexGuard held = *mutex.try_lock();
  bool unwound = false;
  auto body = [&]() -> asio::awaitable<void> {
    auto lock = mutex.lock();
    auto quick = after(5ms, 9);
    auto s = co_await select(std::move(lock), std::move(quick));
    EXPECT_EQ(s.winner, 1u);
    EXPECT_FALSE(s.first);
    auto slow = slow_with_cleanup(&unwound);
    auto quick2 = after(1ms, 3);
    auto t = co_await select(std::move(slow), std::move(quick2));
    EXPECT_EQ(*t.second, 3);
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
  EXPECT_TRUE(unwound);
  held.unlock();
  EXPECT_TRUE(mutex.try_lock()) << "the cancelled lock request left the queue";
}

TEST(Select, CancellingTheTaskCancelsBothBranches) {
  Runtime rt(2);
  bool first = false, second = false;
  std::atomic<int> reached = 0;
  auto body = [&]() -> asio::awaitable<void> {
    auto a = slow_with_cleanup(&first, &reached);
    auto b = slow_with_cleanup(&second, &reached);
    co_await select(std::move(a), std::move(b));
  };
  Task<void> t = spawn(rt, body());
  // Both branches run on the task's strand, as does the cancellation: once both have started, it meets them
  // in their sleeps.
  ASSERT_TRUE(until([&] { return reached.load() == 2; }));
  t.cancel();
  EXPECT_FALSE(t.join().has_value());
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

// A wake or an item taken by a branch that then lost is either in the result or still there for the next wait.
TEST(Select, AWakeOrItemRacingTheOtherBranchIsNeverLost) {
  Runtime rt(4);
  Notify notify;
  auto [tx, rx] = channel<int>();
  auto body = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      notify.notify_one();
      tx.send(i).value();
      auto w = notify.wait();
      auto r = rx.receive();
      auto now = sleep(0ms);
      auto now2 = sleep(0ms);
      auto woke = co_await select(std::move(w), std::move(now));
      auto got = co_await select(std::move(r), std::move(now2));
      if (!woke.first) {
        auto again = co_await timeout(kPromptly, notify.wait());
        EXPECT_TRUE(again.has_value()) << "round " << i;
        if (!again) co_return;  // one lost wake is enough; don't wait out every remaining round
      }
      std::optional<int> item;
      if (got.first) {
        item = *got.first;
      } else {
        item = co_await rx.receive();
      }
      EXPECT_EQ(item, i);
    }
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

TEST(Timeout, EndsTheAwaitableWhenItsTimeIsUp) {
  Runtime rt(2);
  struct Case {
    Clock::duration work, limit;
    bool timed_out;
  };
  for (Case c : {Case{1ms, kPromptly, false}, Case{1h, 20ms, true}}) {
    auto body = [&]() -> asio::awaitable<void> {
      auto work = after(c.work, 5);
      Result<int, TimedOut> r = co_await timeout(c.limit, std::move(work));
      EXPECT_EQ(!r.has_value(), c.timed_out);
      if (r) {
        EXPECT_EQ(*r, 5);
      }
      auto plain = sleep(c.work);
      Result<void, TimedOut> v = co_await timeout(c.limit, std::move(plain));
      EXPECT_EQ(!v.has_value(), c.timed_out);
    };
    ASSERT_TRUE(spawn(rt, body()).join().has_value());
  }
}

}  // namespace
}  // namespace platform::rt
