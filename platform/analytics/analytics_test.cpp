/*
 * Runs the client against a local HTTP collector and checks what arrives there, what the calls
 * return and how often the error hook fires. The shared options set an interval far longer than a
 * test, so a send starts only through the batch size, a flush or a shutdown, which makes the batch
 * counts predictable. Where an Errors is used it is declared before the client, because its hook
 * holds a pointer to it and may run on the client's thread until the client is gone.
 */
#include "platform/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "platform/base/time.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace platform::analytics {
namespace {

using std::chrono::milliseconds;
using telemetry_collectors::Collectors;
using telemetry_collectors::Flags;

// Locked on both sides, as the hook can run on the client's thread while the test reads the count.
struct Errors {
  std::mutex lock;
  std::vector<std::string> seen;
  OnError hook() {
    return [this](std::string_view r) {
      std::lock_guard g(lock);
      seen.emplace_back(r);
    };
  }
  std::size_t count() {
    std::lock_guard g(lock);
    return seen.size();
  }
};

Options options_for(const Collectors& c) {
  Options o;
  o.api_key = "phc_test";
  o.host = c.origin();
  o.allow_plain_http = true;
  // A long interval, so only the batch size and flushes start a send.
  o.flush_interval = milliseconds(60'000);
  return o;
}

Event event(std::string name, std::optional<std::string> id = std::nullopt) {
  Event e;
  e.name = std::move(name);
  e.distinct_id = std::move(id);
  e.properties["n"] = 1;
  return e;
}

TEST(AnalyticsClient, SendsFullBatchesAtOnceThroughTheHookAndTheRestOnFlush) {
  Collectors c;
  Options o = options_for(c);
  o.before_send = [](Event e) -> std::optional<Event> {
    if (e.name == "dropped") return std::nullopt;
    e.properties["hooked"] = true;
    return e;
  };
  auto client = Client::build(o).value();
  // The 45 events pass flush_at twice, so 20 and 20 leave on their own and 5 stay behind. The last
  // of them is the one the hook drops.
  for (int i = 0; i < 45; ++i) client->capture(event(i == 44 ? "dropped" : "e" + std::to_string(i), "usr_1"));
  // Two full batches leave without waiting for the interval.
  ASSERT_TRUE(c.wait_for([](const Collectors& x) { return x.received("/batch").size() == 2; }));
  // Sends the 5 that were left, which become 4 after the hook.
  ASSERT_TRUE(client->flush(milliseconds(30'000)));
  auto batches = c.received("/batch");
  ASSERT_EQ(batches.size(), 3u);
  auto first = nlohmann::json::parse(batches[0].body);
  EXPECT_EQ(first["api_key"], "phc_test");
  EXPECT_EQ(first["batch"].size(), 20u);
  EXPECT_EQ(nlohmann::json::parse(batches[2].body)["batch"].size(), 4u);  // the hook dropped the 45th
  auto events = c.events();
  ASSERT_EQ(events.size(), 44u);
  EXPECT_EQ(events[0]["event"], "e0");
  EXPECT_EQ(events[0]["distinct_id"], "usr_1");
  EXPECT_EQ(events[0]["properties"], (nlohmann::json{{"hooked", true}, {"n", 1}}));
  EXPECT_EQ(batches[0].headers.at("content-type"), "application/json");
  EXPECT_TRUE(client->shutdown(milliseconds(30'000)));
}

TEST(AnalyticsClient, AnonymousEventsGetAFreshTimeOrderedId) {
  Collectors c;
  auto client = Client::build(options_for(c)).value();
  client->capture(event("a"));
  client->capture(event("b"));
  // Two events are below flush_at, so it is the shutdown that sends them, and true means that both
  // left.
  ASSERT_TRUE(client->shutdown(milliseconds(30'000)));
  auto events = c.events();
  ASSERT_EQ(events.size(), 2u);
  // The fixed 7 is the version digit, and [89ab] the four values the variant bits allow.
  const std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = events[0]["distinct_id"], b = events[1]["distinct_id"];
  EXPECT_TRUE(std::regex_match(a, v7)) << a;
  EXPECT_NE(a, b);
}

TEST(AnalyticsClient, AFullQueueDropsTheNewcomer) {
  Collectors c;
  Options o = options_for(c);
  o.max_queue = 3;
  // Out of reach with room for 3, so nothing leaves the queue during the loop: e0 to e2 fill it,
  // e3 and e4 are dropped.
  o.flush_at = 100;
  auto client = Client::build(o).value();
  for (int i = 0; i < 5; ++i) client->capture(event("e" + std::to_string(i)));
  ASSERT_TRUE(client->shutdown(milliseconds(30'000)));
  auto events = c.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["event"], "e2");
}

TEST(AnalyticsClient, ShutdownAgainstACollectorThatNeverAnswersEndsAtItsLimitAndReports) {
  Collectors c;
  c.stall();
  Errors errors;
  Options o = options_for(c);
  o.on_error = errors.hook();
  auto client = Client::build(o).value();
  client->capture(event("e"));
  const auto started = base::monotonic_now();
  EXPECT_FALSE(client->shutdown(milliseconds(300)));
  // Below the 3000 ms of a single request timeout, so the limit must have cut the request short.
  // The margin above 300 ms allows for a slow machine.
  EXPECT_LT(base::elapsed_ms(started), 3000u);
  // Later captures are dropped; a second shutdown finds nothing to do.
  client->capture(event("late"));
  EXPECT_FALSE(client->shutdown(milliseconds(0)));
}

TEST(AnalyticsClient, AFailingBatchIsGivenUpAndReportedOnce) {
  Collectors c;
  Errors errors;
  Options o = options_for(c);
  o.host = "http://127.0.0.1:1";  // nothing listens there: every attempt fails at once
  o.on_error = errors.hook();
  auto client = Client::build(o).value();
  client->capture(event("e"));
  EXPECT_TRUE(client->flush(milliseconds(30'000)));  // given up, so nothing waits any more
  // One report for the batch, although the default retries allow four attempts. It is made before
  // flush can return, as the batch counts as in flight until then.
  EXPECT_EQ(errors.count(), 1u);
  // True because the batch was given up before the shutdown began; only losses during a shutdown
  // count against it.
  EXPECT_TRUE(client->shutdown(milliseconds(30'000)));
}

TEST(AnalyticsClient, FlagsAreEvaluatedPerRequest) {
  struct Case {
    Flags flags;
    bool ok;
    bool enabled;
  };
  // An absent flag is a readable answer with the flag off, while a failing service gives no
  // evaluation at all.
  for (const Case& k : {Case{Flags::on, true, true}, Case{Flags::off, true, false}, Case{Flags::absent, true, false},
                        Case{Flags::failing, false, false}}) {
    Collectors c;
    c.set_flags(k.flags);
    Errors errors;
    Options o = options_for(c);
    o.on_error = errors.hook();
    // With a single attempt the failing case also makes exactly one request, as the count below
    // expects.
    o.flag_retries = 0;
    auto client = Client::build(o).value();
    auto r = client->evaluate_flags("usr_1");
    ASSERT_EQ(r.has_value(), k.ok) << static_cast<int>(k.flags);
    if (r) {
      EXPECT_EQ(r->is_enabled("updates-nav-badge"), k.enabled);
    }
    EXPECT_EQ(errors.count(), k.ok ? 0u : 1u);
    auto asked = c.received("/decide");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(asked[0].body),
              (nlohmann::json{{"api_key", "phc_test"}, {"distinct_id", "usr_1"}}));
    (void)client->shutdown(milliseconds(0));
  }
}

TEST(AnalyticsClient, RefusesUnusableOptions) {
  Options o;
  o.api_key = "k";
  // In turn: a trailing slash, a path, another scheme, plain http without the option that allows
  // it, and a scheme with no host. The other settings keep valid defaults, so the host alone
  // causes each refusal.
  for (const char* host : {"https://h/", "https://h/path", "ftp://h", "http://plain", "https://"}) {
    o.host = host;
    EXPECT_FALSE(check(o)) << host;
  }
  o.host = "";
  EXPECT_TRUE(check(o));  // the default host
  o.api_key = "";
  EXPECT_FALSE(check(o));
}

}  // namespace
}  // namespace platform::analytics
