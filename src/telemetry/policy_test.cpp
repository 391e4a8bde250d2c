/*
 * Checks the policy rules on both sides of each limit, with a fixed time in place of the clock.
 * The cases start from a valid body and change what they need, and the result is compared as a
 * whole variant, so a wrong reason fails as surely as a wrong outcome. Bodies are built as values
 * where possible and parsed from text where the exact form of the JSON matters.
 */
#include "src/telemetry/policy.hpp"

#include <gtest/gtest.h>

namespace telemetry::policy {
namespace {

using R = InvalidPolicy::Reason;
// The JSON texts further down spell out 1800000060000, which is this time plus 60000; changing it
// means changing them too.
constexpr std::uint64_t kNow = 1'800'000'000'000;
const std::string kHost = "https://eu.i.posthog.com";

// The defaults together make a policy that is accepted at kNow, so a case that changes one
// argument shows the effect of that argument alone.
json::Value body(bool enabled = true, std::string host = kHost, std::uint64_t expires = kNow + 60'000,
                 std::string token = "phc_x", std::string env = "production") {
  return {
      {"enabled", enabled}, {"environment", env}, {"expires_at", expires}, {"project_token", token}, {"host", host}};
}

// Goes through the parser because a built object holds one value for a key and could not carry the
// repeated key tested below.
Checked from_text(const std::string& text) {
  auto node = json::parse_document(text);
  EXPECT_TRUE(node) << text;
  return policy_from(*node, kNow);
}

Checked from(const json::Value& v) { return policy_from(json::Node::from(v), kNow); }

TEST(TelemetryPolicy, ChecksRunInOrderAndTheFirstFailureIsTheReason) {
  struct Case {
    const char* what;
    json::Value body;
    std::variant<Policy, Off, InvalidPolicy> expected;
  };
  // One letter and 79 dots make exactly 80 characters, the longest name allowed; a dot is valid
  // anywhere but in first place.
  const std::string eighty = "a" + std::string(79, '.');
  const Case cases[] = {
      {"valid", body(), Policy{kHost, "phc_x", "production", kNow + 60'000}},
      {"disabled, the rest unchecked", body(false, "ftp://nowhere", 0, "", "BAD"), Off{}},
      {"enabled alone", json::Value{{"enabled", false}}, InvalidPolicy{R::format}},
      {"negative expiry",
       [] {
         // The expiry is replaced afterwards because the parameter of body is unsigned and could
         // not carry a negative number.
         auto b = body();
         b["expires_at"] = -1;
         return b;
       }(),
       InvalidPolicy{R::format}},
      {"fractional expiry",
       [] {
         // Passed as an argument, 1.5 would be cut to 1 and the case would test an expired policy
         // instead of a malformed one.
         auto b = body();
         b["expires_at"] = 1.5;
         return b;
       }(),
       InvalidPolicy{R::format}},
      {"not an object", json::Value("policy"), InvalidPolicy{R::format}},
      {"trailing slash", body(true, kHost + "/"), InvalidPolicy{R::host}},
      {"a path", body(true, kHost + "/i"), InvalidPolicy{R::host}},
      {"the US host", body(true, "https://us.i.posthog.com"),
       Policy{"https://us.i.posthog.com", "phc_x", "production", kNow + 60'000}},
      {"expires now", body(true, kHost, kNow), InvalidPolicy{R::expiry}},
      {"two minutes", body(true, kHost, kNow + 120'000), Policy{kHost, "phc_x", "production", kNow + 120'000}},
      {"one past two minutes", body(true, kHost, kNow + 120'001), InvalidPolicy{R::expiry}},
      {"blank token", body(true, kHost, kNow + 1, " \t "), InvalidPolicy{R::token}},
      {"token kept untrimmed", body(true, kHost, kNow + 1, " phc_x "),
       Policy{kHost, " phc_x ", "production", kNow + 1}},
      {"token with CR LF", body(true, kHost, kNow + 1, "phc_x\r\nX-Injected: 1"), InvalidPolicy{R::token}},
      {"token with a control byte", body(true, kHost, kNow + 1, "phc\x01x"), InvalidPolicy{R::token}},
      {"one-letter environment", body(true, kHost, kNow + 1, "t", "a"), Policy{kHost, "t", "a", kNow + 1}},
      {"80-character environment", body(true, kHost, kNow + 1, "t", eighty), Policy{kHost, "t", eighty, kNow + 1}},
      {"81-character environment", body(true, kHost, kNow + 1, "t", eighty + "a"), InvalidPolicy{R::environment}},
      {"empty environment", body(true, kHost, kNow + 1, "t", ""), InvalidPolicy{R::environment}},
      {"environment with a digit first", body(true, kHost, kNow + 1, "t", "1a"), InvalidPolicy{R::environment}},
      {"environment with a capital", body(true, kHost, kNow + 1, "t", "Prod"), InvalidPolicy{R::environment}},
      {"environment with a space", body(true, kHost, kNow + 1, "t", "pr od"), InvalidPolicy{R::environment}},
  };
  // The name of the case is printed on failure, since all the cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(from(c.body), c.expected) << c.what;
}

TEST(TelemetryPolicy, ReadsTheArrayFormAndRefusesRepeatedKeys) {
  // The values have no keys here, so each is known by its place: enabled, environment, expiry,
  // token, host.
  EXPECT_EQ(from_text(R"([true, "prod", 1800000060000, "phc_x", "https://eu.i.posthog.com"])"),
            (Checked{Policy{kHost, "phc_x", "prod", kNow + 60'000}}));
  // The host is left out, and four values are refused as a format failure before the host check is
  // reached.
  EXPECT_EQ(from_text(R"([true, "prod", 1800000060000, "phc_x"])"), (Checked{InvalidPolicy{R::format}}));
  // Both values of the repeated key are the same, which shows that the repeat itself is refused
  // and not a conflict between values.
  EXPECT_EQ(from_text(R"({"enabled": true, "enabled": true, "environment": "prod", "expires_at": 1800000060000,
                          "project_token": "phc_x", "host": "https://eu.i.posthog.com"})"),
            (Checked{InvalidPolicy{R::format}}));
  // Other keys are ignored.
  EXPECT_EQ(from_text(R"({"enabled": true, "environment": "prod", "expires_at": 1800000060000,
                          "project_token": "phc_x", "host": "https://eu.i.posthog.com", "extra": 1})"),
            (Checked{Policy{kHost, "phc_x", "prod", kNow + 60'000}}));
}

TEST(TelemetryPolicy, DisplaysTheReasonWithTheAdvice) {
  // The reason's text comes first, joined to the fixed advice by a semicolon.
  EXPECT_EQ(InvalidPolicy{R::token}.display(),
            "the telemetry policy is enabled without a project token; telemetry is disabled. Check the clock on this "
            "computer and update QuarnOS.");
}

}  // namespace
}  // namespace telemetry::policy
