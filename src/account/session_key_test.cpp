#include "src/account/session_key.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"

namespace {

namespace base = platform::base;
namespace crypto = platform::crypto;
namespace rt = platform::rt;

using Loaded = base::Result<session_key::SharedSessionKey, std::string>;

// A secret store that answers only when the test lets it, as a keyring does while it prompts for its password.
struct SlowStore {
  std::mutex mu;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> reads{0};
  std::string value;

  static SlowStore& the() {
    static SlowStore s;
    return s;
  }
  static base::Result<std::optional<std::string>, std::string> read() {
    SlowStore& s = the();
    ++s.reads;
    std::unique_lock lock(s.mu);
    s.opened.wait(lock, [&] { return s.open; });
    return std::optional<std::string>(s.value);
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    opened.notify_all();
  }
};

class SessionKeyCache : public ::testing::Test {
 protected:
  void SetUp() override {
    SlowStore& store = SlowStore::the();
    store.open = false;
    store.reads = 0;
    session_key::forget_cached();
    session_key::use_reader(&SlowStore::read);
  }
  void TearDown() override {
    SlowStore::the().release();  // a failed check mustn't leave a blocking thread parked
    session_key::use_reader(nullptr);
    session_key::forget_cached();
  }
};

TEST_F(SessionKeyCache, OverlappingFirstUsesShareOneReadWithoutHoldingARuntimeThread) {
  SlowStore& store = SlowStore::the();
  const auto stored = crypto::P256PrivateKey::generate();
  store.value = base::base64_encode(stored.scalar());
  // One runtime thread: anything that blocks it stops every other task.
  rt::Runtime runtime(1, 4);

  auto first = rt::spawn(runtime, session_key::load());
  ASSERT_TRUE(rt::test::until([&] { return store.reads == 1; }));
  auto second = rt::spawn(runtime, session_key::load());
  auto other = rt::spawn(runtime, []() -> boost::asio::awaitable<int> { co_return 7; }());
  EXPECT_TRUE(rt::test::until([&] { return other.done(); })) << "a task on the runtime waited for the secret store";
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());

  store.release();
  auto a = first.join();
  auto b = second.join();
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(b && *b);
  ASSERT_NE(**a, nullptr);
  EXPECT_EQ(**a, **b);  // the same key object: one read, shared
  EXPECT_EQ((**a)->signer().public_point(), stored.public_point());
  EXPECT_EQ(store.reads, 1);

  // Cached: answered at once, by both forms, without the store.
  EXPECT_EQ(session_key::cached(), **a);
  auto again = rt::spawn(runtime, session_key::load()).join();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **a);
  EXPECT_EQ(session_key::current().value(), **a);
  EXPECT_EQ(store.reads, 1);
  runtime.stop();
}

TEST_F(SessionKeyCache, AReadBegunBeforeAForgetDoesNotRefillTheCache) {
  // A sign-out removes the stored key and then empties the cache while a first use may still be reading it.
  SlowStore& store = SlowStore::the();
  store.value = base::base64_encode(crypto::P256PrivateKey::generate().scalar());
  rt::Runtime runtime(1, 4);
  auto reading = rt::spawn(runtime, session_key::load());
  ASSERT_TRUE(rt::test::until([&] { return store.reads == 1; }));
  // Emptying the cache doesn't wait for the read either (a thread of its own, so a wait shows as a failure).
  std::atomic<bool> forgot = false;
  std::thread forgetting([&] {
    session_key::forget_cached();
    forgot = true;
  });
  EXPECT_TRUE(rt::test::until([&] { return forgot.load(); }));
  store.release();
  forgetting.join();
  auto read = reading.join();
  ASSERT_TRUE(read && *read && **read);
  EXPECT_EQ(session_key::cached(), nullptr);
  runtime.stop();
}

TEST_F(SessionKeyCache, UnreadableStoredValuesKeepTheirTexts) {
  struct Case {
    std::string stored;
    std::string text;
  } cases[] = {
      {"not base64!", std::string(session_key::kUnreadable) + "it isn't padded standard base64"},
      {base::base64_encode(std::string(31, '\x01')), std::string(session_key::kUnreadable)},
  };
  SlowStore& store = SlowStore::the();
  store.release();
  for (const auto& c : cases) {
    store.value = c.stored;
    auto key = rt::test::run(session_key::load());
    ASSERT_FALSE(key) << c.stored;
    EXPECT_TRUE(key.error().starts_with(c.text)) << key.error();
    EXPECT_EQ(session_key::cached(), nullptr);
  }
}

}  // namespace
