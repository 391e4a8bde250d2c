// `telemetry::record` with the gate open and the collectors receiving, as a ratio to serialising the same event to
// JSON in memory, in the same run. The caller's cost is what counts: the sending happens on the clients' threads.

#include <chrono>
#include <cstdio>

#include "bench/report.hpp"
#include "platform/base/time.hpp"
#include "platform/json/json.hpp"
#include "src/telemetry/apply.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/telemetry.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace {

using Clock = std::chrono::steady_clock;

telemetry::events::EventFields fields() {
  telemetry::events::EventFields f;
  f.workstation_id = telemetry::events::WorkstationId::parse(std::string("wst_bench1")).value();
  f.duration_ms = 1234;
  f.command = telemetry::events::CommandName::parse(std::string("host_send")).value();
  f.outcome = telemetry::events::Outcome::ok;
  f.code = telemetry::events::Code::fixed("bench");
  return f;
}

// Mean over n calls, with the loop's own overhead included; n must be above zero, as it is the
// divisor. 20,000 calls taking 30 ms in all give 1,500 ns.
template <class F>
double ns_per_call(int n, F&& f) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

}  // namespace

int main() {
  telemetry_collectors::Collectors collectors;
  telemetry::identity::identify(
      platform::json::Value{{"user", {{"id", "usr_bench"}}}, {"organization", {{"id", "org_bench"}}}});
  // EPOCH is read after `identify` has returned, so the policy is applied with the value current
  // once the identity is set.
  telemetry::pipeline::apply(
      telemetry::policy::Policy{collectors.origin(), "phc_bench", "bench", platform::base::now_ms() + 120'000},
      telemetry::identity::EPOCH.load());
  // Built once, outside both lambdas, so neither timing includes parsing the id and the command
  // name.
  const auto f = fields();
  const auto kind = telemetry::events::EventKind::remote_call;

  // The same event as JSON text in memory: its name, distinct id and properties.
  auto serialise = [&] {
    platform::json::Record v = {{"event", telemetry::events::name(kind)}, {"distinct_id", "usr_bench"}};
    platform::json::Record props = telemetry::events::to_json(f);
    props["organization_id"] = "org_bench";
    v["properties"] = std::move(props);
    // The volatile store keeps the optimiser from discarding the serialised text as unused, which
    // would make the baseline look too cheap.
    volatile std::size_t size = platform::json::dump(v).size();
    (void)size;
  };
  auto record = [&] { telemetry::record(kind, f); };

  constexpr int kWarm = 2000, kRounds = 5, kCalls = 20000;
  // Both results are dropped: first-call costs stay out of the measured rounds.
  ns_per_call(kWarm, serialise);
  ns_per_call(kWarm, record);
  double best_json = 1e18, best_record = 1e18, worst_record = 0;
  for (int r = 0; r < kRounds; ++r) {
    // The two take turns within each round, so a slow spell on the machine weighs on both. The
    // minimum is kept because interference only adds time; the two minima may come from different
    // rounds.
    best_json = std::min(best_json, ns_per_call(kCalls, serialise));
    const double rec = ns_per_call(kCalls, record);
    best_record = std::min(best_record, rec);
    worst_record = std::max(worst_record, rec);
  }
  // Called after the last timed round, so its cost enters no figure, and before the collector's
  // events are counted.
  telemetry::pipeline::exit_sequence();
  std::printf("serialise to JSON: %.0f ns/event\n", best_json);
  std::printf("telemetry::record (gate open, collectors receiving): %.0f ns/event (worst round %.0f)\n", best_record,
              worst_record);
  std::printf("ratio: %.2fx (goal: at most 2x)\n", best_record / best_json);
  // `record` runs 2,000 + 5 × 20,000 = 102,000 times in all, the number to read this count
  // against.
  std::printf("events that reached the collector: %zu\n", collectors.events().size());
  bench_report::row("telemetry record vs JSON in memory", best_record, best_json, best_record / best_json, 2,
                    "ns/event", bench_report::Better::lower);
  return 0;
}
