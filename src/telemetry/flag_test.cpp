/*
 * Runs the flag question against a local collector and counts the requests that reach it, so that
 * a refusal made before the network can be told from a "false" that was answered. Identity, gate
 * and pipeline are process-wide, so the fixture resets them around each test; the reset also
 * closes the pipeline while the collector still exists.
 */
#include "src/telemetry/flag.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/apply.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace telemetry {
namespace {

namespace json = platform::json;

using telemetry_collectors::Collectors;
using telemetry_collectors::Flags;

class FeatureFlag : public ::testing::Test {
 protected:
  void SetUp() override { identity::reset(); }
  void TearDown() override { identity::reset(); }
  void open(const char* role) {
    // Identify comes first because a changed identity raises the epoch, and the pipeline below
    // must be given the epoch of the identity it serves.
    identity::identify(json::Value{{"user", {{"id", "usr_1"}}}, {"role", role}});
    pipeline::Settings s;
    s.flush_interval = std::chrono::milliseconds(60'000);
    s.flag_retries = 0;
    pipeline::apply(policy::Policy{collectors.origin(), "phc_token", "test", platform::base::now_ms() + 60'000},
                    identity::EPOCH.load(), s);
  }
  Collectors collectors;
};

TEST_F(FeatureFlag, AnAdministratorIsAskedOncePerCall) {
  open("admin");
  EXPECT_TRUE(telemetry_flag("updates-nav-badge"));
  EXPECT_TRUE(telemetry_flag("updates-nav-badge"));
  // Two calls make two requests, so an answer is not remembered between calls.
  EXPECT_EQ(collectors.flag_requests(), 2u);
  auto asked = collectors.received("/decide");
  EXPECT_EQ(json::Value::parse(asked[0].body)["distinct_id"], "usr_1");

  struct Case {
    Flags flags;
    bool answer;
  };
  for (const Case& c : {Case{Flags::off, false}, Case{Flags::absent, false}, Case{Flags::failing, false}}) {
    collectors.set_flags(c.flags);
    EXPECT_EQ(telemetry_flag("updates-nav-badge"), c.answer) << static_cast<int>(c.flags);
  }
}

TEST_F(FeatureFlag, NoRequestUnlessTheKeyTheGateAndTheAdministratorAllHold) {
  open("admin");
  for (const char* key : {"updates-nav-badge ", "UPDATES-NAV-BADGE", "other"}) EXPECT_FALSE(telemetry_flag(key)) << key;
  // An expiry equal to the present already counts as shut, since the clock must be strictly before
  // it.
  gate::GATE.expiry_ms.store(platform::base::now_ms());  // expired
  EXPECT_FALSE(telemetry_flag("updates-nav-badge"));
  // Opening again renews the expiry, which leaves the role as the only obstacle.
  open("member");
  EXPECT_FALSE(telemetry_flag("updates-nav-badge"));
  pipeline::close();
  identity::identify(json::Value{{"user", {{"id", "usr_1"}}}, {"role", "admin"}});
  EXPECT_FALSE(telemetry_flag("updates-nav-badge"));  // no pipeline
  EXPECT_EQ(collectors.flag_requests(), 0u);
}

}  // namespace
}  // namespace telemetry
