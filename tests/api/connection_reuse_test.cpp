// Signed calls over TLS to the fake service keep their connection: one for a run of calls, a fresh one when the
// server closed the idle one, one each for calls in flight together, and never a request sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/account/api/api.hpp"
#include "src/account/auth/refresh_error.hpp"
#include "src/account/session_key.hpp"
#include "src/shell/app_state.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"

namespace {

namespace rt = platform::rt;
using auth::credential::Credential;
using fake_service::FakeService;
using fake_service::Transport;
using platform::rt::test::run;

constexpr const char* kPath = "/v1/workstations/ws1";

class KeptConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeService>(Transport::tls);
    setenv("QUARN_API_URL", fake->url().c_str(), 1);
    auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/test", .ca_file = fake->ca_file()});
    ASSERT_TRUE(client) << client.error().message;
    auto [tx, rx] = rt::channel<lib::DropNotice>();
    app = std::make_unique<lib::AppState>(std::move(*client), std::move(tx), "bridge-reuse-test.sock");
    // A DPoP-bound session whose key is in the cache: every call carries a proof the fake checks for replay.
    auto fresh = session_key::fresh();
    static std::string stored_key;
    stored_key = fresh.encoded;
    session_key::use_reader(
        []() -> platform::base::Result<std::optional<std::string>, std::string> { return stored_key; });
    session_key::forget_cached();
    ASSERT_TRUE(session_key::current());
    auto s = fake->add_bound_session(fresh.key->signer().public_point());
    run([](lib::AppState& a, Credential c) -> boost::asio::awaitable<int> {
      auto account = co_await a.account.auth.lock();
      account->apply(auth::AccountChange::SignedIn{std::move(c)});
      co_return 0;
    }(*app, Credential(Credential::Desktop{s.session_id, s.access_token, s.access_expires_at, s.refresh_token, true})));
  }
  void TearDown() override {
    session_key::use_reader(nullptr);
    session_key::forget_cached();
  }

  platform::base::Result<api::ApiResponse, api::ApiFailure> get() {
    return run(api::call_with(app->account, "GET", kPath, std::nullopt));
  }

  // Every request the fake received was accepted (a proof sent twice would be refused as replayed).
  void expect_all_accepted() {
    for (const auto& r : fake->received()) EXPECT_EQ(r.refusal, "") << r.method << " " << r.target;
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<lib::AppState> app;
};

TEST_F(KeptConnections, SequentialCallsShareOneConnection) {
  for (int i = 0; i < 100; ++i) {
    auto r = get();
    ASSERT_TRUE(r) << "call " << i << ": " << r.error().text();
    ASSERT_EQ(r->status, 200) << "call " << i;
  }
  EXPECT_EQ(fake->count("GET", kPath), 100);
  EXPECT_EQ(fake->connections(), 1);
  expect_all_accepted();
}

TEST_F(KeptConnections, OneTheServerClosedWhileIdleIsReplacedUnseen) {
  ASSERT_TRUE(get());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fake->close_connections();
    auto r = get();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(fake->connections(), 4);
  EXPECT_EQ(fake->count("GET", kPath), 4);  // none went twice
  expect_all_accepted();
}

TEST_F(KeptConnections, CallsInFlightTogetherEachHaveTheirOwn) {
  // Each answer is held long enough that all four requests are in before the first answer leaves.
  fake->script("GET", kPath, {200, R"({"ok":true})", {}, std::chrono::milliseconds(1000)});
  constexpr int kCalls = 4;
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < kCalls; ++i)
    tasks.push_back(rt::spawn([](lib::AppState& a) -> boost::asio::awaitable<bool> {
      auto r = co_await api::call_with(a.account, "GET", kPath, std::nullopt);
      co_return r && r->status == 200;
    }(*app)));
  for (auto& t : tasks) EXPECT_TRUE(t.join().value_or(false));
  EXPECT_EQ(fake->connections(), kCalls);
  // All four were kept, and the next calls use them rather than new ones.
  fake->script("GET", kPath, {200, R"({"ok":true})", {}, {}});
  for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(get());
  EXPECT_EQ(fake->connections(), kCalls);
  expect_all_accepted();
}

TEST_F(KeptConnections, ARequestTheServerReadIsNotSentAgain) {
  ASSERT_TRUE(get());  // leaves a kept connection, which the next call takes
  fake->clear_received();
  fake->script("GET", kPath, {.status = 200, .body = "{}", .headers = {}, .delay = {}, .hang_up = true});
  auto r = get();
  ASSERT_FALSE(r) << "status " << r->status;
  EXPECT_EQ(r.error(), api::ApiFailure::offline(auth::refresh_error::kTransportText));
  EXPECT_EQ(fake->count("GET", kPath), 1);
  EXPECT_EQ(fake->connections(), 1);
  // The next call gets through on a fresh connection.
  fake->script("GET", kPath, {});
  auto next = get();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(fake->connections(), 2);
  expect_all_accepted();
}

}  // namespace
