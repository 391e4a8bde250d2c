/*
 * Checks the pipeline from policy to collector: each test signs in, works with policies that by
 * default point at the test collectors, and looks at what arrived or at the state of the gate.
 * Identity, gate and pipeline are process-wide, so the fixture resets the identity before and
 * after each test. With the timers set out of reach, delivery is forced by `drain`, while `close`
 * discards what is still queued.
 */
#include "src/telemetry/apply.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/release.hpp"
#include "src/telemetry/telemetry.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace telemetry::pipeline {
namespace {

using std::chrono::milliseconds;
using telemetry_collectors::Collectors;
namespace analytics = platform::analytics;

// Only sizes, flushes and stops send: no test waits on an interval.
Settings quiet() {
  // Both timers are set to 60 seconds. The other settings keep their defaults, and no test records
  // more than 5 events into a pipeline, well under the `flush_at` of 20.
  Settings s;
  s.flush_interval = milliseconds(60'000);
  s.logs.scheduled_delay = milliseconds(60'000);
  return s;
}

class TelemetryPipeline : public ::testing::Test {
 protected:
  void SetUp() override { identity::reset(); }
  void TearDown() override { identity::reset(); }

  // The expiry is an absolute time, so the default of 60'000 means one minute after the moment of
  // the call.
  policy::Policy policy(std::string env = "test", std::uint64_t ahead_ms = 60'000) const {
    return policy::Policy{collectors.origin(), "phc_token", std::move(env), platform::base::now_ms() + ahead_ms};
  }
  // User and organization are the same on each call, so signing in again with another role changes
  // the role alone.
  void sign_in(const char* role = "member") {
    identity::identify(json::Value{{"user", {{"id", "usr_1"}}}, {"organization", {{"id", "org_1"}}}, {"role", role}});
  }
  // Reads 0 while no generation is open, which the tests use to show that the gate is shut.
  std::uint64_t open_generation() const { return gate::GATE.open_generation.load(); }
  // Stops the open pipeline with the gate still open, so what it holds leaves.
  void drain() { exit_sequence(); }

  // Destroyed only after `TearDown` has run, so the collectors still exist during the final reset.
  Collectors collectors;
};

TEST_F(TelemetryPipeline, ARecordedEventLeavesWithOnlyAllowedKeysAndItsLogRecord) {
  sign_in();
  apply(policy(), identity::EPOCH.load(), quiet());
  ASSERT_NE(open_generation(), 0u);
  events::EventFields f;
  f.workstation_id = events::WorkstationId::parse(std::string("wst_1")).value();
  f.code = events::Code::fixed("api_path_refused");
  // Set so that the filter has something to remove: the expected properties below don't contain
  // it.
  f.status_code = 503;
  record(events::EventKind::security_refusal, f);
  drain();

  auto events = collectors.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "desktop.security_refusal");
  EXPECT_EQ(events[0]["distinct_id"], "usr_1");
  // Compares the whole object, so an extra key would fail as surely as a missing one.
  // `organization_id` was not among the recorded fields; it comes from the sign-in.
  EXPECT_EQ(events[0]["properties"], (json::Value{{"code", "api_path_refused"},
                                                  {"environment", "test"},
                                                  {"organization_id", "org_1"},
                                                  {"release", std::string(RELEASE.get())},
                                                  {"service", "quarn-desktop"},
                                                  {"workstation_id", "wst_1"}}));
  auto batch = collectors.received("/batch");
  EXPECT_EQ(json::Value::parse(batch[0].body)["api_key"], "phc_token");

  auto logs = collectors.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].resource,
            (std::vector<std::pair<std::string, std::string>>{{"service.name", "quarn-desktop"},
                                                              {"deployment.environment.name", "test"},
                                                              {"service.version", std::string(RELEASE.get())}}));
  EXPECT_EQ(logs[0].scope_names, std::vector<std::string>{"quarn-desktop"});
  EXPECT_FALSE(logs[0].scope_version);
  ASSERT_EQ(logs[0].records.size(), 1u);
  const auto& r = logs[0].records[0];
  EXPECT_EQ(r.body, "desktop.security_refusal");
  EXPECT_EQ(r.severity_number, 9u);
  EXPECT_EQ(r.severity_text, "");
  // The log record carries the event's name as its body but none of its fields, and only the
  // observed time is filled in.
  EXPECT_EQ(r.attributes, 0u);
  EXPECT_EQ(r.time_unix_nano, 0u);
  EXPECT_NE(r.observed_time_unix_nano, 0u);
  EXPECT_FALSE(r.has_trace);
  auto logs_request = collectors.received("/i/v1/logs");
  EXPECT_EQ(logs_request[0].headers.at("authorization"), "Bearer phc_token");
}

TEST_F(TelemetryPipeline, AdmitsRewritesWhatLeavesAndDropsOnceTheGateMovedOn) {
  sign_in();
  apply(policy(), identity::EPOCH.load(), quiet());
  const std::uint64_t g = open_generation();
  json::Value images = json::Value::array();
  // 120 images are 20 more than the 100 expected to remain, and the full path shows that
  // `code_file` is cut to the file name.
  for (int i = 0; i < 120; ++i) images.push_back({{"image_addr", "0x1"}, {"code_file", "/usr/lib/x.so"}});
  analytics::Event e;
  e.name = "$exception";
  e.properties = {{"$exception_list", json::Value::array({{{"type", "a"}}, {{"type", "b"}}, {{"type", "c"}}})},
                  {"$debug_images", images},
                  {"status_code", 500},
                  {"$set", {{"email", "x@y"}}},
                  {"count", 2}};
  auto out = admits(e, g, "test");
  ASSERT_TRUE(out);
  // Three exceptions go in and one comes out, with its type replaced by a fixed one.
  EXPECT_EQ(out->properties["$exception_list"].size(), 1u);
  EXPECT_EQ(out->properties["$exception_list"][0]["type"], "QuarnError");
  ASSERT_EQ(out->properties["$debug_images"].size(), 100u);
  EXPECT_EQ(out->properties["$debug_images"][0], (json::Value{{"image_addr", "0x1"}, {"code_file", "x.so"}}));
  EXPECT_FALSE(out->properties.contains("status_code"));
  EXPECT_FALSE(out->properties.contains("$set"));
  EXPECT_EQ(out->properties["count"], 2);
  EXPECT_EQ(out->properties["service"], "quarn-desktop");

  // `admits` takes the event by value, so `e` can be tried again: here under a generation the gate
  // hasn't opened, then under its own after `close`.
  EXPECT_FALSE(admits(e, g + 1, "test"));
  close();
  EXPECT_FALSE(admits(e, g, "test"));
}

TEST_F(TelemetryPipeline, GenerationsFollowThePolicy) {
  sign_in();
  apply(policy("test", 30'000), identity::EPOCH.load(), quiet());
  // The later checks count from this number: if it is 4, the gate should show 4 after the new
  // expiry, 5 after the new environment, 6 after the expired gate and 0 after no policy.
  const std::uint64_t first = open_generation();
  ASSERT_NE(first, 0u);
  // Unchanged but for the expiry: the same pipeline, the gate's expiry moved.
  const auto later = policy("test", 90'000);
  apply(later, identity::EPOCH.load(), quiet());
  EXPECT_EQ(open_generation(), first);
  EXPECT_EQ(gate::GATE.expiry_ms.load(), later.expiry);
  // A new environment: a new pipeline with the next generation.
  apply(policy("staging"), identity::EPOCH.load(), quiet());
  EXPECT_EQ(open_generation(), first + 1);
  // An expired gate is rebuilt, not extended.
  gate::GATE.expiry_ms.store(platform::base::now_ms());
  // Host, token and environment match the pipeline just installed, so the expired gate alone
  // forces the rebuild.
  apply(policy("staging"), identity::EPOCH.load(), quiet());
  EXPECT_EQ(open_generation(), first + 2);
  EXPECT_TRUE(active_events());
  // None: shut.
  apply(std::nullopt, identity::EPOCH.load(), quiet());
  EXPECT_EQ(open_generation(), 0u);
  EXPECT_FALSE(active_events());
}

TEST_F(TelemetryPipeline, AnIdentityChangeWhileApplyingOpensNothing) {
  sign_in();
  const std::uint64_t epoch = identity::EPOCH.load();
  sign_in("admin");  // the role changed after the epoch was read
  // The same policy opens a pipeline in the other tests; the stale epoch is the only difference,
  // and it must keep both the gate shut and `PIPELINE` empty.
  apply(policy(), epoch, quiet());
  EXPECT_EQ(open_generation(), 0u);
  EXPECT_FALSE(PIPELINE.pipeline);
}

TEST_F(TelemetryPipeline, EventsQueuedBeforeCloseNeverArrive) {
  sign_in();
  apply(policy(), identity::EPOCH.load(), quiet());
  // Five events stay below the flush size, so they are still queued when `close` runs.
  for (int i = 0; i < 5; ++i) record_code(events::EventKind::odd_state, "session_refused");
  close();
  // A new pipeline for the same collectors: only its own events arrive.
  apply(policy(), identity::EPOCH.load(), quiet());
  record_code(events::EventKind::save_conflict, "changed_on_disk");
  drain();
  // The two sides are checked separately, since each has its own queue that could have kept
  // something from the closed pipeline.
  auto events = collectors.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "desktop.save_conflict");
  auto logs = collectors.logs();
  ASSERT_EQ(logs.size(), 1u);
  ASSERT_EQ(logs[0].records.size(), 1u);
  EXPECT_EQ(logs[0].records[0].body, "desktop.save_conflict");
}

TEST_F(TelemetryPipeline, AnExpiredGateSendsNothingOfWhatWasQueued) {
  sign_in();
  apply(policy(), identity::EPOCH.load(), quiet());
  record_code(events::EventKind::odd_state, "session_refused");
  // The expiry moves after the event was queued, so this tests the check made at sending rather
  // than the one at recording.
  gate::GATE.expiry_ms.store(platform::base::now_ms());
  drain();
  // Counts requests of either kind, so neither an analytics batch nor a log export may have been
  // sent.
  EXPECT_TRUE(collectors.received().empty());
}

TEST_F(TelemetryPipeline, ABuildThatFailsLeavesTheGateShutWithItsLine) {
  sign_in();
  auto no_token = policy();
  no_token.project_token = "";
  // The generation is arbitrary, because `build` neither opens the gate nor installs what it
  // makes.
  EXPECT_EQ(build(no_token, 7, quiet()).error(), PipelineFailure::events);
  // The client's options are checked before the log side is built.
  auto bad_host = policy();
  bad_host.host = "mailto:x";
  EXPECT_EQ(build(bad_host, 7, quiet()).error(), PipelineFailure::events);
  EXPECT_EQ(display(PipelineFailure::logs),
            "PostHog logs couldn't be set up from the telemetry policy; telemetry is disabled.");
  // `apply` returns nothing: a failed build shows only as a diagnostic line and a gate that stays
  // at 0.
  apply(bad_host, identity::EPOCH.load(), quiet());
  EXPECT_EQ(open_generation(), 0u);
}

TEST_F(TelemetryPipeline, ExitReturnsWithinFiveSecondsAgainstCollectorsThatNeverAnswer) {
  sign_in();
  apply(policy(), identity::EPOCH.load(), quiet());
  for (int i = 0; i < 3; ++i) record_code(events::EventKind::odd_state, "session_refused");
  // The collectors stall only after the events are queued, so the exit sequence itself has to face
  // requests that get no answer.
  collectors.stall();
  // A monotonic clock keeps the measurement independent of changes to the system time.
  const auto started = platform::base::monotonic_now();
  exit_sequence();
  EXPECT_LE(platform::base::elapsed_ms(started), 5000u);
  EXPECT_EQ(open_generation(), 0u);
}

}  // namespace
}  // namespace telemetry::pipeline
