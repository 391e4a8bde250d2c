/*
 * Checks how a channel ends and what happens to its items: buffered ones come out first, the last
 * sender's departure ends it, and a cancelled receive loses none. Sends run directly on the test's
 * thread, while receives are coroutines spawned on a `Runtime` and joined.
 */
#include "platform/rt/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"

namespace platform::rt {
namespace {

using namespace std::chrono_literals;

// Finishes only when the channel ends, so callers close it or drop every sender first. `rx` is
// held by reference and has to outlive the coroutine.
asio::awaitable<std::vector<std::string>> drain(Receiver<std::string>& rx) {
  std::vector<std::string> got;
  for (;;) {
    std::optional<std::string> item = co_await rx.receive();
    if (!item) break;
    got.push_back(*item);
  }
  co_return got;
}

TEST(Channel, TheReceiverGetsEveryBufferedItemBeforeTheEnd) {
  Runtime rt(2);
  enum class End { close_sender, close_receiver, drop_senders };
  for (End end : {End::close_sender, End::close_receiver, End::drop_senders}) {
    auto [tx, rx] = channel<std::string>();
    std::optional<Sender<std::string>> second(tx);
    for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(tx.send(s).has_value());
    ASSERT_TRUE(second->send("d").has_value());
    switch (end) {
      case End::close_sender:
        second->close();
        break;
      case End::close_receiver:
        rx.close();
        break;
      case End::drop_senders: {
        // Moving leaves `tx` without a share in the channel. The count goes from 2 to 1 at the
        // reset and to 0 when `gone` leaves the case.
        Sender<std::string> gone = std::move(tx);
        second.reset();
        break;
      }
    }
    // After `drop_senders`, `tx` has been moved from and has no state to send through.
    if (end != End::drop_senders) {
      EXPECT_FALSE(tx.send("late").has_value()) << "a closed channel takes nothing more";
    }
    EXPECT_EQ(*spawn(rt, drain(rx)).join(), (std::vector<std::string>{"a", "b", "c", "d"}));
  }
}

TEST(Channel, OneSenderGoneOfTwoIsNotTheEnd) {
  Runtime rt(2);
  auto [tx, rx] = channel<std::string>();
  {
    Sender<std::string> copy = tx;
    // The copy's destruction lowers the sender count from 2 to 1, which must not end the channel.
    copy.send("x").value();
  }
  auto body = [&]() -> asio::awaitable<void> {
    auto first = co_await rx.receive();
    EXPECT_EQ(first, std::optional<std::string>("x"));
    auto next = rx.receive();
    auto r = co_await timeout(30ms, std::move(next));
    EXPECT_FALSE(r.has_value()) << "one sender remains: the receive waits";
  };
  ASSERT_TRUE(spawn(rt, body()).join().has_value());
}

TEST(Channel, TakeBufferedTakesWhatIsQueuedInOrderAndLeavesTheRestToReceive) {
  Runtime rt(2);
  auto [tx, rx] = channel<std::string>();
  EXPECT_TRUE(rx.take_buffered().empty()) << "nothing queued: nothing taken, no wait";
  for (const char* s : {"a", "b", "c"}) ASSERT_TRUE(tx.send(s).has_value());
  EXPECT_EQ(rx.take_buffered(), (std::deque<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(rx.take_buffered().empty()) << "taken once";
  ASSERT_TRUE(tx.send("d").has_value());
  // Closing lets `drain` return after "d" instead of waiting for more.
  tx.close();
  EXPECT_EQ(*spawn(rt, drain(rx)).join(), (std::vector<std::string>{"d"})) << "then the rest and the end";
}

TEST(Channel, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  { Receiver<int> gone = std::move(rx); }
  EXPECT_EQ(tx.send(1), (Result<void, ChannelClosed>(platform::base::unexpected(ChannelClosed{}))));
  // True although nobody called `close`: a missing receiver counts too.
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ACancelledReceiveTakesNoItem) {
  Runtime rt(2);
  auto [tx, rx] = channel<int>();
  auto waiting = [&]() -> asio::awaitable<std::optional<int>> { co_return co_await rx.receive(); };
  Task<std::optional<int>> t = spawn(rt, waiting());
  // Cancelling only once the receive is waiting makes sure that a suspended receive is what gets
  // cancelled.
  ASSERT_TRUE(test::until([&] { return rx.waiting() == 1; }));
  t.cancel();
  // Joined before the send, so the cancelled receive is over when 7 arrives and the next one must
  // get it.
  EXPECT_FALSE(t.join().has_value());
  tx.send(7).value();
  auto again = [&]() -> asio::awaitable<std::optional<int>> { co_return co_await rx.receive(); };
  EXPECT_EQ(*spawn(rt, again()).join(), std::optional<int>(7));
}

}  // namespace
}  // namespace platform::rt
