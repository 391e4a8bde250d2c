#include "platform/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/rt/sync.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;
using test::until;

asio::awaitable<int> answer(int v) { co_return v; }

asio::awaitable<void> sleep_then_flag(std::atomic<bool>* flag) {
  co_await sleep(20ms);
  flag->store(true);
}

// The process-wide runtime is never stopped by a program that just returns (a test, a benchmark): its tasks may still
// be encrypting or drawing random bytes while the process exits, and the exit must not pull OpenSSL from under them.
TEST(RuntimeDeathTest, TasksStillUsingOpenSslWhenTheProcessExitsLetItEndCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh, without the parent's threads
  EXPECT_EXIT(
      {
        static std::atomic<long> drawn = 0;
        // Registered before OpenSSL's own exit handler (if it has one), so it runs after it: the exit goes on only
        // once the tasks have drawn more bytes past that point.
        std::atexit([] {
          const long seen = drawn.load();
          while (drawn.load() < seen + 1000) std::this_thread::yield();
        });
        auto draw = []() -> asio::awaitable<void> {
          for (;;) {
            unsigned char bytes[16];
            if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
            drawn.fetch_add(1);
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        };
        for (int i = 0; i < 4; ++i) (void)spawn(runtime(), draw());
        while (drawn.load() < 1000) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Runtime, SpawnedTasksGiveTheirResultToJoinAndWait) {
  Runtime rt(2);
  EXPECT_EQ(*spawn(rt, answer(7)).join(), 7);

  std::atomic<bool> flag = false;
  EXPECT_TRUE(spawn(rt, sleep_then_flag(&flag)).join().has_value());
  EXPECT_TRUE(flag.load());

  Task<int> inner = spawn(rt, answer(11));
  auto outer = [&]() -> asio::awaitable<int> {
    Result<int, Cancelled> r = co_await inner.wait();
    co_return r.value() + 1;
  };
  EXPECT_EQ(*spawn(rt, outer()).join(), 12);
}

TEST(Runtime, CancelEndsAWaitingTaskAndKeepsAFinishedResult) {
  Runtime rt(2);
  std::atomic<bool> flag = false;
  std::atomic<bool> asleep = false;
  auto forever = [&]() -> asio::awaitable<int> {
    asleep = true;  // the cancellation runs on this task's strand, so it comes once the sleep has begun
    co_await sleep(1h);
    flag = true;
    co_return 1;
  };
  Task<int> t = spawn(rt, forever());
  ASSERT_TRUE(until([&] { return asleep.load(); }));
  t.cancel();
  Result<int, Cancelled> r = t.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(flag.load());

  Task<int> done = spawn(rt, answer(3));
  while (!done.done()) std::this_thread::yield();
  done.cancel();
  EXPECT_EQ(*done.join(), 3);
}

TEST(Runtime, SpawnBlockingRunsOffTheRuntimeThreads) {
  Runtime rt(2, 1);
  auto body = [&]() -> asio::awaitable<bool> {
    bool on_runtime = co_await spawn_blocking([&rt] { return rt.in_runtime_thread(); });
    co_return on_runtime;
  };
  EXPECT_FALSE(*spawn(rt, body()).join());
  EXPECT_EQ(Runtime::of(asio::any_io_executor(rt.make_strand())), &rt);
}

TEST(Runtime, ACancelledBlockingWaitEndsWhileTheFunctionRunsOn) {
  Runtime rt(2, 1);
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto body = [&]() -> asio::awaitable<void> {
    auto work = [opened, started, finished] {  // named: g++ 12 destroys a closure temporary inside co_await twice
      started->store(true);
      opened.wait();
      finished->store(true);
    };
    co_await spawn_blocking(std::move(work));
  };
  Task<void> t = spawn(rt, body());
  ASSERT_TRUE(until([&] { return started->load(); }));
  t.cancel();
  EXPECT_FALSE(t.join().has_value());
  EXPECT_FALSE(finished->load());
  gate->set_value();
}

}  // namespace
}  // namespace platform::rt
