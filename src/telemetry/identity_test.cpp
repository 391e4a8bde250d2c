/*
 * Checks which identifiers are accepted, how a service answer replaces the stored identity, and
 * when the epoch moves. The identity and the epoch are process-wide and the epoch is not set back
 * by a reset, so the tests compare it with a value taken at their start.
 */
#include "src/telemetry/identity.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"

namespace telemetry::identity {
namespace {

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

TEST_F(IdentityTest, IdentifierRule) {
  // Four characters of prefix and 76 letters make 80, the longest accepted; the row with one more
  // makes 81 and fails.
  const std::string long_id = "usr_" + std::string(76, 'a');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"usr_", true},   {"usr_AZaz09_", true},   {long_id, true},    {long_id + "a", false},
      {"usr-1", false}, {"usr_a-b", false},      {"user_1", false},  {"usr", false},
      {"org_1", false}, {"usr_\xc3\xa9", false}, {"usr_a b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_identifier(c.text, "usr_"), c.ok) << c.text;
}

TEST_F(IdentityTest, IdentifyTakesTheThreePartsAndCountsChanges) {
  const std::uint64_t start = EPOCH.load();
  auto body = json::Value::parse(R"({"user":{"id":"usr_1","role":"admin"},"organization":{"id":"org_2"},
                                      "role":"member"})");
  identify(body);
  EXPECT_EQ(current(), (Identity{"usr_1", "org_2", false}));  // only the top-level role counts
  EXPECT_EQ(EPOCH.load(), start + 1);

  identify(body);  // the same answer again changes nothing
  EXPECT_EQ(EPOCH.load(), start + 1);

  body["role"] = "admin";
  identify(body);
  EXPECT_EQ(current(), (Identity{"usr_1", "org_2", true}));
  EXPECT_EQ(EPOCH.load(), start + 2);

  // Unusable identifiers count as absent, so the answer clears them.
  identify(json::Value::parse(R"({"user":{"id":"usr-1"},"organization":{"id":5},"role":"admin"})"));
  // The hyphen and the number 5 each leave their field empty instead of keeping the old value,
  // while the role is judged on its own and stays admin.
  EXPECT_EQ(current(), (Identity{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(EPOCH.load(), start + 3);

  // Bodies of the wrong shape clear the identity without an exception escaping, even where the
  // path leads through a string or an array.
  for (const char* text : {"[]", "\"usr_1\"", "null", R"({"user":"usr_1","organization":[1]})"}) {
    identify(json::Value::parse(text));
    EXPECT_EQ(current(), Identity{}) << text;
  }
}

TEST_F(IdentityTest, ResetAlwaysBumpsTheEpochAndShutsTheGate) {
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(pipeline::install(recorder, platform::base::now_ms() + 60'000, EPOCH.load()));
  // Confirms that the gate is open first; otherwise finding it shut after the reset would prove
  // nothing.
  ASSERT_TRUE(gate::open_for(gate::GATE.open_generation.load()));
  const std::uint64_t before = EPOCH.load();
  reset();  // the identity was already empty
  // Unlike identify, reset raises the epoch without comparing, so a pipeline still being built for
  // the earlier epoch cannot be opened afterwards.
  EXPECT_EQ(EPOCH.load(), before + 1);
  EXPECT_EQ(gate::GATE.open_generation.load(), 0u);
  EXPECT_FALSE(pipeline::PIPELINE.pipeline);
}

}  // namespace
}  // namespace telemetry::identity
