// The policy follower against the fake service and the loopback collectors, at the loopback origin test builds
// accept: the gate opens after "/v1/me", follows the service's answers, and a sign-out during a fetch opens nothing.

#include "src/telemetry_follower/follower.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/account/api/api.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/release.hpp"
#include "src/telemetry/telemetry.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"
#include "tests/support/signed_in_app.hpp"

namespace telemetry::follower {
namespace {

using fake_service::FakeService;
using fake_service::Reply;
using std::chrono::milliseconds;
using telemetry_collectors::Collectors;
namespace rt = platform::rt;
namespace json = platform::json;

constexpr const char* kPath = "/v1/me/telemetry-policy";

Settings quiet() {
  Settings s;
  s.interval = std::chrono::hours(1);
  s.pipeline.flush_interval = milliseconds(60'000);
  s.pipeline.logs.scheduled_delay = milliseconds(60'000);
  return s;
}

class TelemetryFollower : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeService>();
    fake->script("GET", "/v1/me",
                 Reply{200, R"({"user":{"id":"usr_1"},"organization":{"id":"org_1"},"role":"admin"})", {}, {}});
    answer_policy(policy_body());
    auto signed_in = service_test::signed_in_app(*fake);
    ASSERT_TRUE(signed_in) << signed_in.error();
    app.emplace(std::move(*signed_in));
  }
  void TearDown() override {
    pipeline::exit_sequence();
    identity::reset();
  }

  json::Value policy_body(std::string env = "test", std::string token = "phc_token") const {
    return {{"enabled", true},
            {"environment", env},
            {"expires_at", platform::base::now_ms() + 60'000},
            {"project_token", token},
            {"host", collectors.origin()}};
  }
  void answer_policy(const json::Value& body, unsigned status = 200) {
    fake->script("GET", kPath, Reply{status, body.dump(), {}, {}});
  }
  void get_me() {
    auto me = rt::test::run(api::call_with(app->app->account, "GET", "/v1/me", std::nullopt));
    ASSERT_TRUE(me);
    ASSERT_EQ(me->status, 200);
  }
  void refresh_now() { rt::test::run(refresh(app->app->account, quiet())); }
  std::uint64_t open_generation() const { return gate::GATE.open_generation.load(); }

  Collectors collectors{QUARN_TELEMETRY_LOOPBACK_PORT};
  std::unique_ptr<FakeService> fake;
  std::optional<service_test::SignedInApp> app;
};

TEST_F(TelemetryFollower, AfterMeTheGateOpensAndBothKindsOfEventArriveWithOnlyAllowedKeys) {
  refresh_now();  // nobody identified yet: no request, nothing opens
  EXPECT_EQ(fake->count("GET", kPath), 0);
  EXPECT_EQ(open_generation(), 0u);

  get_me();
  refresh_now();
  ASSERT_NE(open_generation(), 0u);
  auto asked = fake->received("GET", kPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].refusal, "");

  events::EventRequest request;
  request.kind = events::EventKind::started;
  request.duration_ms = 40;
  ASSERT_TRUE(telemetry_event(request));
  events::EventFields f;
  f.code = events::Code::fixed("api_path_refused");
  f.status_code = 404;
  record(events::EventKind::security_refusal, f);
  pipeline::exit_sequence();

  auto events = collectors.events();
  ASSERT_EQ(events.size(), 2u);
  const json::Value common = {{"environment", "test"},
                              {"organization_id", "org_1"},
                              {"release", std::string(RELEASE.get())},
                              {"service", "quarn-desktop"}};
  json::Value started = common;
  started["duration_ms"] = 40;
  json::Value refusal = common;
  refusal["code"] = "api_path_refused";
  EXPECT_EQ(events[0]["event"], "desktop.started");
  EXPECT_EQ(events[0]["properties"], started);
  EXPECT_EQ(events[1]["event"], "desktop.security_refusal");
  EXPECT_EQ(events[1]["properties"], refusal);
  EXPECT_EQ(events[1]["distinct_id"], "usr_1");

  auto logs = collectors.logs();
  std::vector<std::string> bodies;
  for (auto& l : logs)
    for (auto& r : l.records) bodies.push_back(r.body.value_or(""));
  EXPECT_EQ(bodies, (std::vector<std::string>{"desktop.started", "desktop.security_refusal"}));
}

TEST_F(TelemetryFollower, TheServiceAnswersDecide) {
  get_me();
  refresh_now();
  const std::uint64_t first = open_generation();
  ASSERT_NE(first, 0u);

  // The same policy again, later expiry: the same generation.
  answer_policy(policy_body());
  refresh_now();
  EXPECT_EQ(open_generation(), first);
  // A new environment: the next generation.
  answer_policy(policy_body("staging"));
  refresh_now();
  EXPECT_EQ(open_generation(), first + 1);
  // A 500 keeps the gate until the policy's own expiry.
  answer_policy(json::Value::object(), 500);
  refresh_now();
  EXPECT_EQ(open_generation(), first + 1);
  // A 403 shuts it at once.
  answer_policy(json::Value::object(), 403);
  refresh_now();
  EXPECT_EQ(open_generation(), 0u);
  // A 401 is answered by a session refresh and the request sent again: it opens.
  answer_policy(policy_body());
  fake->reject_next("GET", kPath, 1);
  refresh_now();
  EXPECT_NE(open_generation(), 0u);
  EXPECT_EQ(fake->count("GET", kPath), 7);
  // A token with CR LF opens nothing.
  answer_policy(policy_body("test", "phc_x\r\nX-Injected: 1"));
  refresh_now();
  EXPECT_EQ(open_generation(), 0u);
  pipeline::exit_sequence();
  for (auto& r : collectors.received()) EXPECT_EQ(r.headers.count("x-injected"), 0u);
}

TEST_F(TelemetryFollower, ASignOutDuringAFetchOpensNothing) {
  get_me();
  auto held = fake->hold("GET", kPath);
  auto step = rt::spawn(refresh(app->app->account, quiet()));
  ASSERT_TRUE(rt::test::until([&] { return held->held() == 1; }));
  identity::reset();
  held->release();
  ASSERT_TRUE(step.join());
  EXPECT_EQ(open_generation(), 0u);
  EXPECT_FALSE(pipeline::PIPELINE.pipeline);
}

TEST_F(TelemetryFollower, FollowFetchesAtOnceAndAgainOnEveryIdentityChange) {
  get_me();
  auto task = rt::spawn(follow(app->app->account, quiet()));
  // The first fetch, then one for the wake that the identity's changes left while nobody waited (one stored wake
  // however many changes); the interval is an hour, so nothing more comes by itself.
  ASSERT_TRUE(rt::test::until([&] { return fake->count("GET", kPath) == 2 && open_generation() != 0; }));
  // A role change is an identity change: the follower wakes and fetches for the new identity.
  fake->script("GET", "/v1/me",
               Reply{200, R"({"user":{"id":"usr_1"},"organization":{"id":"org_1"},"role":"member"})", {}, {}});
  get_me();
  ASSERT_TRUE(rt::test::until([&] { return fake->count("GET", kPath) == 3; }));
  task.cancel();
  (void)task.join();
}

}  // namespace
}  // namespace telemetry::follower
