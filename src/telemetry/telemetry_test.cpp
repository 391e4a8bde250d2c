/*
 * Sends reports and recorded events through an installed pipeline into a recorder, then checks the
 * captures by name, distinct id and properties dumped as JSON. The fixture resets the identity
 * before and after each test, because the identity and the gate are process-wide and would
 * otherwise carry over. A test first opens the gate with an expiry and the current identity epoch,
 * then reports, then reads the recorder back. The last test builds an event directly and needs no
 * pipeline.
 */
#include "src/telemetry/telemetry.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"

namespace telemetry {
namespace {

using events::EventKind;

class Recording : public ::testing::Test {
 protected:
  void SetUp() override { identity::reset(); }
  void TearDown() override { identity::reset(); }
  // Opens the gate for a pipeline whose client is the recorder.
  void open(std::uint64_t expiry_ms = platform::base::now_ms() + 60'000) {
    // The epoch is read at the call, so the install matches the identity current at that moment. A
    // failed ASSERT_TRUE returns from this helper only, not from the test that called it.
    ASSERT_TRUE(pipeline::install(recorder, expiry_ms, identity::EPOCH.load()));
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

events::EventRequest request(const char* text) {
  auto value = json::Value::parse(text);
  return json::read<events::EventRequest>(json::Node::from(value)).value();
}

TEST_F(Recording, EventBecomesOneCaptureWithItsProperties) {
  open();
  ASSERT_TRUE(telemetry_event(request(
      R"({"kind":"remote_call","workstation_id":"wst_7","duration_ms":12,"command":"host_send","outcome":"error",
          "failure":"timed_out"})")));
  auto got = recorder->events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name(), "desktop.remote_call");
  EXPECT_EQ(got[0].distinct_id(), std::nullopt);  // nobody signed in: anonymous
  // The kind becomes the event's name and is left out of the properties; the keys come out in
  // alphabetical order, not in the order sent.
  EXPECT_EQ(json::dump(got[0].properties()),
            R"({"command":"host_send","duration_ms":12,"failure":"timed_out","outcome":"error",)"
            R"("workstation_id":"wst_7"})");

  // Identifying takes effect without a new install: the user id becomes the distinct id and the
  // organization id is added to the properties.
  identity::identify(json::Value::parse(R"({"user":{"id":"usr_9"},"organization":{"id":"org_3"}})"));
  // Without this the first capture would still be there and the size checked below would be 2.
  recorder->clear();
  events::EventFields core;
  core.status_code = 502;
  core.connection_failure = events::ConnectionFailure::access_refused;
  core.count = 3;
  record(EventKind::connection_failed, core);
  got = recorder->events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].distinct_id(), "usr_9");
  EXPECT_EQ(json::dump(got[0].properties()),
            R"({"count":3,"failure":"access_refused","organization_id":"org_3","status_code":502})");
}

TEST_F(Recording, RefusedReportRecordsNothing) {
  open();
  EXPECT_EQ(telemetry_event(request(R"({"kind":"lane_wait"})")).error(), "Invalid fields for desktop.lane_wait");
  // One millisecond over 24 hours: 24 * 60 * 60 * 1000 = 86,400,000.
  EXPECT_EQ(telemetry_event(request(R"({"kind":"started","duration_ms":86400001})")).error(), "Invalid duration");
  EXPECT_TRUE(recorder->events().empty());
}

TEST_F(Recording, ShutExpiredOrStaleGateDropsEvents) {
  // The report succeeds in every state of the gate, so only the recorder's contents tell whether
  // an event was dropped.
  const auto report = [] { return telemetry_event(request(R"({"kind":"started","duration_ms":5})")); };
  // No pipeline at all: telemetry off is no failure.
  EXPECT_TRUE(report());

  // install() still returns true for an expiry one millisecond in the past, yet the event doesn't
  // reach the recorder.
  open(platform::base::now_ms() - 1);  // expired
  EXPECT_TRUE(report());
  EXPECT_TRUE(recorder->events().empty());

  open();
  pipeline::close();
  EXPECT_TRUE(report());
  EXPECT_TRUE(recorder->events().empty());

  // An identity change between reading the epoch and installing keeps the gate shut.
  const std::uint64_t stale = identity::EPOCH.load();
  identity::identify(json::Value::parse(R"({"user":{"id":"usr_1"}})"));
  EXPECT_FALSE(pipeline::install(recorder, platform::base::now_ms() + 60'000, stale));
  EXPECT_TRUE(report());
  EXPECT_TRUE(recorder->events().empty());

  // The four reports dropped above were not queued for later, so exactly one event arrives after
  // reopening.
  open();
  EXPECT_TRUE(report());
  EXPECT_EQ(recorder->events().size(), 1u);
}

TEST_F(Recording, GenerationsAreNeverReused) {
  open();
  const std::uint64_t first = gate::GATE.open_generation.load();
  // Installing again without a close in between retires the first generation. Zero doesn't count
  // as open even while a generation is.
  open();
  const std::uint64_t second = gate::GATE.open_generation.load();
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_FALSE(gate::open_for(first));
  EXPECT_TRUE(gate::open_for(second));
  EXPECT_FALSE(gate::open_for(0));
}

TEST_F(Recording, CodeEvents) {
  open();
  // The first two helpers fix the event kind themselves and put their argument under "code".
  record_security_refusal("api_path_refused");
  record_odd_state("session_refused");
  record_code(EventKind::save_conflict, "Not A Code");  // an invalid built-in word: the event goes without it
  auto got = recorder->events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name(), "desktop.security_refusal");
  EXPECT_EQ(json::dump(got[0].properties()), R"({"code":"api_path_refused"})");
  EXPECT_EQ(got[1].name(), "desktop.odd_state");
  EXPECT_EQ(json::dump(got[1].properties()), R"({"code":"session_refused"})");
  EXPECT_EQ(json::dump(got[2].properties()), "{}");
}

TEST(AnalyticsEvent, RefusesTextThatIsNotUtf8) {
  pipeline::AnalyticsEvent event("e", std::nullopt);
  // The byte 0xff can't occur in UTF-8. The refused insert leaves the key unset, so the next
  // insert under "k" supplies the only property.
  EXPECT_FALSE(event.insert("k", json::Value("bad \xff text")));
  EXPECT_TRUE(event.insert("k", json::Value("fine")));
  EXPECT_EQ(json::dump(event.properties()), R"({"k":"fine"})");
}

}  // namespace
}  // namespace telemetry
