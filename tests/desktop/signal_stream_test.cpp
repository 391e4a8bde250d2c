// The service signal stream against the fake service's WebSocket: what the upgrade carries, which frames become
// events, the keep-alive, reconnecting after a close (one real 1 s back-off), following the organization, and a
// handshake that never completes. Durations other than the real reconnect are injected.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/desktop_api/signals.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = platform::json;
using platform::rt::test::kPromptly;
using platform::rt::test::until;

// The events the stream sends to window "main", in order, with the moment each arrived.
class Seen {
 public:
  signals::EmitToMain emit() {
    return [this](const platform::framework::EventName& event, const json::Value& payload) {
      std::lock_guard lock(mu_);
      std::string text(event.text());
      if (event.text() == "signals-connected") text += payload.get<bool>() ? ":true" : ":false";
      events_.push_back({std::move(text), std::chrono::steady_clock::now()});
      changed_.notify_all();
      return platform::base::Result<void, std::string>();
    };
  }
  // Waits until `n` events arrived (a guard against a hang only); answers the names of all.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kPromptly, [&] { return events_.size() >= n; });
    return names_locked();
  }
  std::chrono::steady_clock::time_point at(std::size_t i) {
    std::lock_guard lock(mu_);
    return events_.at(i).at;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_locked();
  }

 private:
  struct Event {
    std::string name;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<std::string> names_locked() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class SignalStream : public ::testing::Test {
 protected:
  void SetUp() override {
    auto signed_in = service_test::signed_in_app(fake);
    ASSERT_TRUE(signed_in) << signed_in.error();
    app = std::move(signed_in->app);
  }
  void TearDown() override {
    if (task.valid()) {
      task.cancel();
      (void)task.join();
    }
    fake.stop();
  }
  void start(signals::Timing timing) {
    task = platform::rt::spawn(signals::follow(app->account, app->signals, seen.emit(), timing));
  }
  static signals::Timing quick() {
    signals::Timing t;
    t.first_backoff = 50ms;
    t.max_backoff = 200ms;
    t.open_limit = 2s;
    t.ping_every = 1h;
    return t;
  }
  std::vector<fake_service::Received> upgrades() { return fake.received("GET", "/v1/me/signals"); }

  fake_service::FakeService fake;
  std::unique_ptr<lib::AppState> app;
  Seen seen;
  platform::rt::Task<void> task;
};

TEST_F(SignalStream, NothingWithoutAnOrganizationThenTheUpgradeCarriesTheCredentialAndOrganization) {
  start(quick());
  // Signed in, no organization: no connection is attempted and nothing is published.
  EXPECT_FALSE(until([&] { return !upgrades().empty(); }, platform::rt::test::kWindow));
  EXPECT_FALSE(app->signals.connected());
  app->signals.organization.publish(std::string("org_1"));
  ASSERT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  EXPECT_EQ(seen.wait_for(1), std::vector<std::string>{"signals-connected:true"});
  EXPECT_TRUE(app->signals.connected());
  auto got = upgrades();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].refusal, "");
  EXPECT_EQ(got[0].headers["x-quarn-organization"], "org_1");
  EXPECT_TRUE(got[0].headers["authorization"].starts_with("DPoP "));
  EXPECT_FALSE(got[0].headers["dpop"].empty());
}

TEST_F(SignalStream, OnlyFramesNamingTheTopicBecomeEventsAndTheStreamStaysOpen) {
  app->signals.organization.publish(std::string("org_1"));
  start(quick());
  ASSERT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  ASSERT_EQ(seen.wait_for(1).size(), 1u);
  for (const char* frame :
       {R"({"topics":["pull_request_updates","other"]})", "pong", "not json", R"({"topics":["pull-request-updates"]})",
        R"({"topics":["pull_request_updates"]} x)", R"({"topics":["other","pull_request_updates"]})"})
    ASSERT_EQ(fake.send_signal(frame), 1) << frame;
  // Frames arrive in order: once the last one's event is in, the ones between gave nothing.
  EXPECT_EQ(seen.wait_for(3),
            (std::vector<std::string>{"signals-connected:true", "pull-request-updates", "pull-request-updates"}));
  EXPECT_EQ(fake.signal_streams(), 1);
  EXPECT_EQ(upgrades().size(), 1u);
}

TEST_F(SignalStream, KeepAlivePings) {
  app->signals.organization.publish(std::string("org_1"));
  auto timing = quick();
  timing.ping_every = 20ms;
  start(timing);
  ASSERT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  EXPECT_TRUE(until([&] { return fake.signal_pings() >= 3; }));
  EXPECT_EQ(upgrades().size(), 1u);
}

TEST_F(SignalStream, AServerCloseReconnectsOneSecondLater) {
  app->signals.organization.publish(std::string("org_1"));
  start(signals::Timing{});  // the real back-off
  ASSERT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  ASSERT_EQ(seen.wait_for(1).size(), 1u);
  fake.close_signal_streams();
  EXPECT_EQ(seen.wait_for(3),
            (std::vector<std::string>{"signals-connected:true", "signals-connected:false", "signals-connected:true"}));
  EXPECT_GE(seen.at(2) - seen.at(1), 1s);
  EXPECT_EQ(upgrades().size(), 2u);
}

TEST_F(SignalStream, AnOrganizationSwitchReconnectsWithTheNewHeader) {
  app->signals.organization.publish(std::string("org_1"));
  start(quick());
  ASSERT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  ASSERT_EQ(seen.wait_for(1).size(), 1u);
  app->signals.organization.publish(std::string("org_2"));
  EXPECT_EQ(seen.wait_for(3),
            (std::vector<std::string>{"signals-connected:true", "signals-connected:false", "signals-connected:true"}));
  auto got = upgrades();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].headers["x-quarn-organization"], "org_2");
  EXPECT_TRUE(fake.wait_for_signal_streams(1, kPromptly));
  // Leaving the organization ends the stream and publishes false once.
  app->signals.organization.publish(std::nullopt);
  EXPECT_EQ(seen.wait_for(4).back(), "signals-connected:false");
  EXPECT_TRUE(fake.wait_for_signal_streams(0, kPromptly));
}

TEST_F(SignalStream, AHandshakeThatNeverCompletesFailsTheAttempt) {
  fake.stall_signal_upgrades(true);
  app->signals.organization.publish(std::string("org_1"));
  auto timing = quick();
  timing.open_limit = 200ms;
  start(timing);
  // Attempts keep coming, each given up at the opening limit, and nothing is connected.
  EXPECT_TRUE(until([&] { return upgrades().size() >= 3; }));
  EXPECT_FALSE(app->signals.connected());
  EXPECT_TRUE(seen.names().empty());
  fake.stall_signal_upgrades(false);
  EXPECT_EQ(seen.wait_for(1), std::vector<std::string>{"signals-connected:true"});
}

TEST(SignalStreamRules, AddressesAndBackOff) {
  struct Case {
    const char* api;
    std::optional<std::string> stream;
  };
  const Case cases[] = {
      {"https://api.quarnos.dev/v1/me/signals", "wss://api.quarnos.dev/v1/me/signals"},
      {"http://127.0.0.1:8080/v1/me/signals", "ws://127.0.0.1:8080/v1/me/signals"},
      {"http://localhost:8080/v1/me/signals", "ws://localhost:8080/v1/me/signals"},
      {"http://[::1]:8080/v1/me/signals", "ws://[::1]:8080/v1/me/signals"},
      // A token never goes in the clear to another host.
      {"http://api.quarnos.dev/v1/me/signals", std::nullopt},
      {"http://127.0.0.2/v1/me/signals", std::nullopt},
      {"ftp://api.quarnos.dev/v1/me/signals", std::nullopt},
      {"not an address/v1/me/signals", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(signals::stream_address(c.api), c.stream) << c.api;

  signals::Timing t;  // 1 s doubling to 60 s
  std::vector<long> waits;
  auto backoff = t.first_backoff;
  for (int i = 0; i < 8; ++i) {
    auto next = signals::after(backoff, signals::Ended{}, t);
    waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(next.wait).count()));
    backoff = next.backoff;
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
  // A connected session puts it back to 1 s; one its expired credential ended at once keeps it growing.
  EXPECT_EQ(signals::after(backoff, {.connected = true}, t).wait, 1s);
  EXPECT_EQ(signals::after(8s, {.connected = true, .short_by_deadline = true}, t).wait, 8s);
  EXPECT_EQ(signals::after(8s, {.connected = true, .short_by_deadline = true}, t).backoff, 16s);
}

}  // namespace
