/*
 * Checks how the runtime's locks, semaphores and notifiers queue, wake, cancel and close, using
 * coroutines spawned on a small Runtime local to the test. Where order matters, the test thread
 * makes tasks block and polls waiting() until they are queued. Only then does it release, cancel,
 * close or notify, so the outcome doesn't hang on thread timing. Tasks are joined before their
 * records are read, since the lambdas write to the test's own locals by reference.
 */
#include "platform/rt/sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;
using test::kPromptly;
using test::kWindow;
using test::until;

// True when `a` finishes within `within` (kPromptly when it must, kWindow when it must not).
template <class T>
asio::awaitable<bool> finishes(asio::awaitable<T> a, Clock::duration within) {
  // Past the limit, timeout cancels `a`, so a wait that gives false here has also been withdrawn.
  auto r = co_await timeout(within, std::move(a));
  co_return r.has_value();
}

// One runtime thread: tasks spawned in order reach their first wait in that order.
TEST(Mutex, WaitersGetTheLockInTheOrderTheyAskedForIt) {
  Runtime rt(1);
  Mutex mutex;
  std::vector<int> order;
  // Taken before any task is spawned, so that all five lockers have to queue.
  MutexGuard held = *mutex.try_lock();
  auto locker = [&](int i) -> asio::awaitable<void> {
    MutexGuard g = co_await mutex.lock();
    order.push_back(i);
  };
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 5; ++i) tasks.push_back(spawn(rt, locker(i)));
  ASSERT_TRUE(until([&] { return mutex.waiting() == 5; }));
  EXPECT_FALSE(mutex.try_lock()) << "a held lock is not free, and try_lock does not barge past waiters";
  // One unlock is enough for all five: each locker's guard dies at the end of its coroutine and
  // passes the lock on.
  held.unlock();
  for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(Mutex, ACancelledWaiterNeverOwnsTheLock) {
  Runtime rt(2);
  Mutex mutex;
  MutexGuard held = *mutex.try_lock();
  bool got = false;
  auto locker = [&]() -> asio::awaitable<void> {
    MutexGuard g = co_await mutex.lock();
    got = true;
  };
  Task<void> t = spawn(rt, locker());
  // Cancelling earlier could hit a task that had not reached the lock yet, and the queue would go
  // untested.
  ASSERT_TRUE(until([&] { return mutex.waiting() == 1; }));
  t.cancel();
  // A cancelled task joins without a value, which tells it from one that ran to its end.
  EXPECT_FALSE(t.join().has_value());
  EXPECT_FALSE(got);
  held.unlock();
  EXPECT_TRUE(mutex.try_lock()) << "the cancelled waiter left the queue";
}

TEST(Mutex, GuardedValueIsReachedThroughItsLock) {
  Runtime rt(2);
  Guarded<std::vector<int>> values;
  auto body = [&]() -> asio::awaitable<std::size_t> {
    auto lock = co_await values.lock();
    lock->push_back(1);
    // The lock is held by this same task, so a second attempt fails instead of nesting.
    EXPECT_FALSE(values.try_lock());
    co_return lock->size();
  };
  EXPECT_EQ(*spawn(rt, body()).join(), 1u);
  // `lock` was a local of the coroutine, so it has been released by the time join returns.
  EXPECT_TRUE(values.try_lock());
}

TEST(Semaphore, ServesWaitersInOrderEvenWhenALaterOneWouldFit) {
  // With one thread, "big" reaches the queue before "small", and push_back needs no lock.
  Runtime rt(1);
  Semaphore sem(2);
  SemaphorePermit both = *sem.try_acquire(2);
  std::vector<std::string> order;
  auto taker = [&](std::string name, std::size_t n) -> asio::awaitable<void> {
    auto p = co_await sem.acquire(n);
    EXPECT_TRUE(p.has_value());
    order.push_back(name);
    // `p` stays alive through the sleep: "big" holds 2 of 2 permits, so "small" can't get its one
    // until "big" ends.
    co_await sleep(5ms);
  };
  Task<void> big = spawn(rt, taker("big", 2));
  Task<void> small = spawn(rt, taker("small", 1));
  ASSERT_TRUE(until([&] { return sem.waiting() == 2; }));
  both = SemaphorePermit();  // both permits back at once: the head takes them, the small one waits behind it
  ASSERT_TRUE(big.join().has_value());
  ASSERT_TRUE(small.join().has_value());
  EXPECT_EQ(order, (std::vector<std::string>{"big", "small"}));
  EXPECT_EQ(sem.available(), 2u);
}

TEST(Semaphore, CancellingTheHeadLetsTheNextWaiterIn) {
  Runtime rt(2);
  Semaphore sem(1);
  SemaphorePermit one = *sem.try_acquire();
  auto taker = [&](std::size_t n) -> asio::awaitable<std::size_t> {
    auto p = co_await sem.acquire(n);
    co_return p->count();
  };
  Task<std::size_t> head = spawn(rt, taker(2));  // can never be served while `one` is held
  // Two runtime threads don't keep the spawn order, so the head must be seen in the queue before
  // the next task is spawned.
  ASSERT_TRUE(until([&] { return sem.waiting() == 1; }));
  Task<std::size_t> next = spawn(rt, taker(1));
  ASSERT_TRUE(until([&] { return sem.waiting() == 2; }));
  // One permit is now free. The head needs 2 and stays; the next waiter needs 1 but stands behind
  // it.
  one.release();
  std::this_thread::sleep_for(kWindow);
  EXPECT_FALSE(next.done()) << "FIFO: the head waits for two permits and holds the line";
  // No further permit comes back after this point, so the cancellation itself has to serve the
  // next waiter: it needs 1 and 1 is free.
  head.cancel();
  EXPECT_FALSE(head.join().has_value());
  EXPECT_EQ(*next.join(), 1u);
  // The task returned only the count; its permit went back when `p` was destroyed.
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, CloseEndsEveryWaitAndLaterAcquires) {
  Runtime rt(2);
  Semaphore sem(1);
  SemaphorePermit held = *sem.try_acquire();
  auto taker = [&]() -> asio::awaitable<bool> {
    auto p = co_await sem.acquire();
    // True only for a refusal with SemaphoreClosed; being granted a permit gives false.
    co_return !p.has_value() && p.error() == SemaphoreClosed{};
  };
  Task<bool> a = spawn(rt, taker());
  Task<bool> b = spawn(rt, taker());
  ASSERT_TRUE(until([&] { return sem.waiting() == 2; }));
  sem.close();
  EXPECT_TRUE(*a.join());
  EXPECT_TRUE(*b.join());
  // This acquire starts after the close and must end with the same error instead of queueing for
  // good.
  EXPECT_TRUE(*spawn(rt, taker()).join());
  EXPECT_FALSE(sem.try_acquire());
  held.release();  // a permit held across the close goes back harmlessly
  EXPECT_TRUE(sem.is_closed());
}

TEST(Notify, AWakeWithNobodyWaitingIsStoredOnce) {
  Runtime rt(2);
  Notify n;
  auto body = [&]() -> asio::awaitable<void> {
    // Nobody waits yet, so the first call leaves a stored wake and the second finds one already
    // there.
    n.notify_one();
    n.notify_one();
    EXPECT_TRUE(co_await finishes(n.wait(), kPromptly)) << "the stored wake ends the next wait at once";
    EXPECT_FALSE(co_await finishes(n.wait(), kWindow)) << "a second notification added nothing";
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

TEST(Notify, NotifyOneWakesTheLongestWaiterOnly) {
  // One thread makes the first task queue ahead of the second, which the expected order {1, 2}
  // relies on.
  Runtime rt(1);
  Notify n;
  std::vector<int> woken;
  auto waiter = [&](int i) -> asio::awaitable<void> {
    co_await n.wait();
    woken.push_back(i);
  };
  Task<void> first = spawn(rt, waiter(1));
  Task<void> second = spawn(rt, waiter(2));
  ASSERT_TRUE(until([&] { return n.waiting() == 2; }));
  n.notify_one();  // from a plain thread
  ASSERT_TRUE(first.join().has_value());
  // Gives a wrong second wake time to show; checking done() at once could miss it.
  std::this_thread::sleep_for(kWindow);
  EXPECT_FALSE(second.done());
  n.notify_one();
  ASSERT_TRUE(second.join().has_value());
  EXPECT_EQ(woken, (std::vector<int>{1, 2}));
}

TEST(WaitersNotify, WakesOnlyTheTasksWaitingAtThatMoment) {
  Runtime rt(2);
  WaitersNotify n;
  // Atomic because the woken tasks may run on both runtime threads at once.
  std::atomic<int> woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await n.wait();
    ++woken;
  };
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 3; ++i) tasks.push_back(spawn(rt, waiter()));
  // All three must be queued first: a task that came to wait after the notification would miss it,
  // and its join would hang.
  ASSERT_TRUE(until([&] { return n.waiting() == 3; }));
  n.notify_waiters();
  for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
  EXPECT_EQ(woken.load(), 3);

  auto late = [&]() -> asio::awaitable<bool> { co_return co_await finishes(n.wait(), kWindow); };
  EXPECT_FALSE(*spawn(rt, late()).join()) << "nothing is stored for a later wait";
}

TEST(WaitersNotify, AListenerCountsNotificationsFromItsCreation) {
  Runtime rt(2);
  WaitersNotify n;
  // The two listeners differ only in which side of the notification they were created on. `before`
  // has one to collect although its wait starts later; `after` has none.
  WaitersNotify::Listener before = n.listen();
  n.notify_waiters();
  WaitersNotify::Listener after = n.listen();
  auto body = [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await finishes(before.wait(), kPromptly));
    EXPECT_FALSE(co_await finishes(after.wait(), kWindow));
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

}  // namespace
}  // namespace platform::rt
