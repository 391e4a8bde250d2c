// Many threads and tasks at once on each primitive; meant to be run under ThreadSanitizer. Each test is bounded
// to a few seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;

constexpr int kTasks = 64;

TEST(Stress, MutexKeepsAPlainCounterExactUnderContentionAndCancellation) {
  Runtime rt(8);
  Mutex mutex;
  long counter = 0;  // deliberately not atomic: only the mutex protects it
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      MutexGuard g = co_await mutex.lock();
      ++counter;
    }
  };
  // Waiters cancelled at random moments, racing the hand-over of the lock.
  auto victim = [&]() -> asio::awaitable<void> {
    for (;;) {
      MutexGuard g = co_await mutex.lock();
      ++counter;
      g.unlock();
      co_await sleep(0ms);
    }
  };
  std::vector<Task<void>> workers, victims;
  for (int i = 0; i < kTasks; ++i) workers.push_back(spawn(rt, worker()));
  for (int i = 0; i < 16; ++i) victims.push_back(spawn(rt, victim()));
  // Victims loop forever, so cancellation is their only way out. It may find one not yet started,
  // queued, holding the lock or asleep.
  for (auto& v : victims) v.cancel();
  for (auto& w : workers) ASSERT_TRUE(w.join().has_value());
  long victims_counted = 0;
  for (auto& v : victims) (void)v.join();
  auto read = [&]() -> asio::awaitable<long> {
    MutexGuard g = co_await mutex.lock();
    co_return counter;
  };
  // The workers account for exactly 64 * 200 = 12800. A final counter of 12805 leaves 5 for the
  // victims; how many they manage depends on timing, so only a negative rest proves lost
  // increments.
  victims_counted = *spawn(rt, read()).join() - kTasks * 200L;
  EXPECT_GE(victims_counted, 0);
  EXPECT_TRUE(mutex.try_lock()) << "no cancelled waiter kept the lock";
}

TEST(Stress, SemaphoreNeverLetsMoreThanItsPermitsIn) {
  Runtime rt(8);
  Semaphore sem(4);
  std::atomic<int> inside = 0, most = 0, served = 0;
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      auto permit = co_await sem.acquire();
      int now = ++inside;
      int seen = most.load();
      // Raises the maximum without a lock: a failed exchange reloads `seen`. With now = 3 and seen
      // = 2, if another thread stores 4 first, seen becomes 4 and the loop ends without lowering
      // it.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      co_await sleep(0ms);
      // Counted out while the permit is still held; after its release another worker could enter
      // first and push `inside` past 4.
      --inside;
      ++served;
    }
  };
  auto victim = [&]() -> asio::awaitable<void> {
    // Asks for two at a time, so a cancelled victim may be at the head of the queue while one free
    // permit would do for the workers behind it.
    for (;;) auto permit = co_await sem.acquire(2);
  };
  std::vector<Task<void>> workers, victims;
  for (int i = 0; i < kTasks; ++i) workers.push_back(spawn(rt, worker()));
  for (int i = 0; i < 8; ++i) victims.push_back(spawn(rt, victim()));
  for (auto& v : victims) v.cancel();
  for (auto& w : workers) ASSERT_TRUE(w.join().has_value());
  for (auto& v : victims) (void)v.join();
  EXPECT_LE(most.load(), 4);
  EXPECT_EQ(served.load(), kTasks * 50);
  EXPECT_EQ(sem.available(), 4u) << "every permit came back, cancelled waiters took none";
}

// Ping-pong between a task and plain threads: a lost wake would hang the round (the test's timeout catches it).
TEST(Stress, NotifyLosesNoWakeAcrossThreads) {
  Runtime rt(8);
  constexpr int kRounds = 2000;
  Notify ping, pong;
  auto answerer = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kRounds; ++i) {
      co_await ping.wait();
      pong.notify_one();
    }
  };
  Task<void> t = spawn(rt, answerer());
  std::atomic<int> next = 0;
  std::vector<std::thread> threads;
  std::mutex turn;  // one plain thread at a time plays the other side of a round
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (;;) {
        std::lock_guard lock(turn);
        // Checked while holding `turn`, so the four threads together play exactly 2000 rounds, as
        // many as the answerer expects.
        if (next.load() == kRounds) return;
        // Only one ping is outstanding at a time, so the single stored wake cannot merge two
        // rounds. The pong may come before the waiter below starts to wait; then it is stored and
        // ends that wait at once.
        ping.notify_one();
        auto waiter = [&]() -> asio::awaitable<void> { co_await pong.wait(); };
        ASSERT_TRUE(spawn(rt, waiter()).join().has_value());
        ++next;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(t.join().has_value());
}

TEST(Stress, WaitersNotifyWakesEveryCurrentWaiter) {
  Runtime rt(8);
  WaitersNotify n;
  for (int round = 0; round < 20; ++round) {
    std::vector<Task<void>> tasks;
    std::vector<WaitersNotify::Listener> listeners;
    // Listeners are made before the notification is fired, so a task that starts waiting only
    // afterwards still ends. The vector stops growing here, which keeps the pointers handed to the
    // tasks valid.
    for (int i = 0; i < kTasks; ++i) listeners.push_back(n.listen());
    for (auto& l : listeners) {
      // Takes the pointer as a parameter, which is copied into the coroutine frame; a capture
      // would stay in this lambda object, gone at the end of the iteration.
      auto waiter = [](WaitersNotify::Listener* l) -> asio::awaitable<void> { co_await l->wait(); };
      tasks.push_back(spawn(rt, waiter(&l)));
    }
    std::thread notifier([&] { n.notify_waiters(); });
    notifier.join();
    for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
  }
}

TEST(Stress, WatchReceiversSeeOnlyGrowingValuesAndTheLastOne) {
  Runtime rt(8);
  constexpr int kLast = 5000;
  Watch<int> watch(0);
  auto reader = [&]() -> asio::awaitable<int> {
    WatchReceiver<int> rx = watch.subscribe();
    int last = rx.borrow_and_update();
    while (last != kLast) {
      auto r = co_await rx.changed();
      EXPECT_TRUE(r.has_value());
      int now = rx.borrow_and_update();
      EXPECT_GE(now, last);
      last = now;
    }
    co_return last;
  };
  std::vector<Task<int>> readers;
  for (int i = 0; i < 16; ++i) readers.push_back(spawn(rt, reader()));
  std::thread a([&] {
    for (int i = 1; i <= kLast; ++i) watch.publish_if_changed(i);
  });
  a.join();
  for (auto& r : readers) EXPECT_EQ(*r.join(), kLast);
}

TEST(Stress, ChannelDeliversEveryItemInEachSendersOrderThenTheEnd) {
  Runtime rt(8);
  constexpr int kThreads = 6, kSenderTasks = 6, kPerSender = 5000;
  auto [tx, rx] = channel<std::pair<int, int>>();
  auto consumer = [&]() -> asio::awaitable<bool> {
    std::map<int, int> next;
    int total = 0;
    for (;;) {
      auto item = co_await rx.receive();
      if (!item) break;
      auto [who, n] = *item;
      // A new key starts at 0, so each sender must begin with 0 and go up by one. After 0 and 1
      // from a sender, 2 is expected, and a 3 or a repeated 1 fails the test.
      if (next[who] != n) co_return false;
      next[who] = n + 1;
      ++total;
    }
    co_return total == (kThreads + kSenderTasks) * kPerSender;
  };
  Task<bool> c = spawn(rt, consumer());
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([k, sender = tx] {
      for (int i = 0; i < kPerSender; ++i) sender.send({k, i}).value();
    });
  }
  auto producer = [](Sender<std::pair<int, int>> sender, int who) -> asio::awaitable<void> {
    for (int i = 0; i < kPerSender; ++i) {
      sender.send({who, i}).value();
      if (i % 100 == 0) co_await sleep(0ms);
    }
  };
  std::vector<Task<void>> producers;
  for (int k = 0; k < kSenderTasks; ++k) producers.push_back(spawn(rt, producer(tx, kThreads + k)));
  { Sender<std::pair<int, int>> last = std::move(tx); }
  for (auto& th : threads) th.join();
  for (auto& p : producers) ASSERT_TRUE(p.join().has_value());
  EXPECT_TRUE(*c.join());
}

TEST(Stress, CancelledReceivesRacingSendsLoseNothing) {
  Runtime rt(8);
  constexpr int kItems = 3000;
  auto [tx, rx] = channel<int>();
  // The thread needs its own copy of `tx`, since the original is moved away below while it may
  // still be sending.
  std::thread sender([&, tx = tx] {
    for (int i = 0; i < kItems; ++i) tx.send(i).value();
  });
  { Sender<int> last = std::move(tx); }
  auto consumer = [&]() -> asio::awaitable<int> {
    int expected = 0;
    for (;;) {
      // A short time-out cancels many receives, some of them just as an item arrives.
      auto next = rx.receive();
      // Two layers: an empty `r` is a time-out, an empty `*r` the end of the channel, and `**r`
      // the item.
      auto r = co_await timeout(std::chrono::microseconds(50), std::move(next));
      if (!r) continue;
      if (!*r) break;
      EXPECT_EQ(**r, expected);
      // A time-out leaves this unchanged, so an item lost to a cancelled receive shows up as a gap
      // at the next one.
      ++expected;
    }
    co_return expected;
  };
  EXPECT_EQ(*spawn(rt, consumer()).join(), kItems);
  sender.join();
}

// A caller cancelled while its hop onto another strand finishes, round after round: the cancellation must reach
// nothing that has already been freed (Boost 1.81's own relay for this did).
TEST(Stress, OnStrandSurvivesCancellationsThatCrossTheFinish) {
  Runtime rt(8);
  auto strand = rt.make_strand();
  std::atomic<long> hops{0};
  auto hop = [&]() -> asio::awaitable<int> {
    hops.fetch_add(1, std::memory_order_relaxed);
    co_return 1;
  };
  auto caller = [&]() -> asio::awaitable<long> {
    long total = 0;
    for (;;) {
      // Asking for the state does not throw, so a request noticed here ends the caller normally;
      // one noticed by the co_await below may unwind it instead. The test accepts both.
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return total;
      total += co_await on_strand(strand, hop());
    }
  };
  for (int round = 0; round < 300; ++round) {
    auto task = spawn(rt, caller());
    // Waits for 1 to 5 further hops by round, for instance 3 in round 7, so that the cancellation
    // falls on a running caller and at varying moments.
    const long before = hops.load();
    while (hops.load() < before + 1 + round % 5) std::this_thread::yield();
    task.cancel();
    (void)task.join();
  }
  EXPECT_GE(hops.load(), 300);
}

}  // namespace
}  // namespace platform::rt
