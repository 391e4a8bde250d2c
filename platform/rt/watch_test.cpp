/*
 * Checks what receivers of a Watch observe: which publications end a wait, what counts as seen,
 * and how the sender's end is reported. Coroutines await changed() while values are published from
 * the same coroutine or from the test thread, and the results rest on the channel's version
 * compared with the one each receiver last saw.
 */
#include "platform/rt/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;
using Value = std::optional<std::string>;
using test::kPromptly;
using test::kWindow;

// Whether a change ends the wait within `within` (kPromptly when one must, kWindow when none may).
asio::awaitable<bool> wakes(WatchReceiver<Value>& rx, Clock::duration within) {
  auto changed = rx.changed();
  auto r = co_await timeout(within, std::move(changed));
  // Two layers: the outer result is empty on a time-out, the inner one when the Watch is closed.
  // Either gives false.
  co_return r.has_value() && r->has_value();
}

TEST(Watch, PublishAlwaysWakesAndPublishIfChangedOnlyOnAChange) {
  Runtime rt(2);
  Watch<Value> watch;
  auto body = [&]() -> asio::awaitable<void> {
    WatchReceiver<Value> rx = watch.subscribe();
    EXPECT_FALSE(co_await wakes(rx, kWindow)) << "a fresh subscription has seen the present value";

    // The default value is an empty optional, so this one is equal and the version stays 0.
    EXPECT_FALSE(watch.publish_if_changed(std::nullopt));
    EXPECT_FALSE(co_await wakes(rx, kWindow)) << "an equal value wakes nobody";

    EXPECT_TRUE(watch.publish_if_changed(std::string("ses_1")));
    EXPECT_TRUE(co_await wakes(rx, kPromptly));
    EXPECT_EQ(rx.borrow(), Value("ses_1"));
    EXPECT_FALSE(co_await wakes(rx, kWindow)) << "changed() marked it seen";

    watch.publish(std::string("ses_1"));
    EXPECT_TRUE(co_await wakes(rx, kPromptly)) << "publish wakes even when the value is unchanged";

    watch.publish(std::string("a"));
    watch.publish(std::string("b"));
    // "ses_1" made version 1, its repeat 2, "a" 3 and "b" 4. This read marks 4 as seen, so "a" is
    // never delivered.
    EXPECT_EQ(rx.borrow_and_update(), Value("b")) << "receivers see the newest value";
    EXPECT_FALSE(rx.has_changed());
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

TEST(Watch, EveryWaitingReceiverIsWoken) {
  Runtime rt(4);
  Watch<int> watch(0);
  auto waiter = [&]() -> asio::awaitable<int> {
    WatchReceiver<int> rx = watch.subscribe();
    auto r = co_await rx.changed();
    EXPECT_TRUE(r.has_value());
    co_return rx.borrow();
  };
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(spawn(rt, waiter()));
  // Each task subscribes for itself, so one that started after the publication would count 42 as
  // seen and wait on.
  ASSERT_TRUE(test::until([&] { return watch.waiting() == 8; }));
  watch.publish(42);
  for (auto& t : tasks) EXPECT_EQ(*t.join(), 42);
}

TEST(Watch, ReceiversSeeTheLastChangeThenTheSendersEnd) {
  Runtime rt(2);
  auto watch = std::make_unique<Watch<int>>(1);
  WatchReceiver<int> rx = watch->subscribe();
  WatchReceiver<int> idle = watch->subscribe();
  watch->publish(2);
  // `idle` has now seen version 1, while `rx` is still at 0. That difference decides what each
  // gets after the close.
  idle.borrow_and_update();
  // Receivers share ownership of the state, so the value 2 can still be read once the Watch is
  // gone.
  watch.reset();
  auto body = [&]() -> asio::awaitable<void> {
    auto first = co_await rx.changed();
    EXPECT_TRUE(first.has_value()) << "the unseen last value comes first";
    EXPECT_EQ(rx.borrow(), 2);
    auto second = co_await rx.changed();
    EXPECT_EQ(second, (Result<void, WatchClosed>(platform::base::unexpected(WatchClosed{}))));
    auto third = co_await idle.changed();
    EXPECT_FALSE(third.has_value());
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

}  // namespace
}  // namespace platform::rt
