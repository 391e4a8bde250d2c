// Session verbs through the dispatcher against relayed `true` calls on the same connection: a discussion command
// (host_rename) runs its arguments' reading, the runner, the agent program (the rig's fake agent) and the reply's
// reading; `true` only the relay (a shell builtin: no program starts). All with 8 in flight on the shared runtime;
// calls per second, best of three rounds taken in turn, and their ratio (goal: at least 0.7). Two more rows place
// the gap: the verb's own line relayed without the core's work around it, and `/bin/true`, a program that does
// nothing.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/verbs_bench [calls-per-round]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/time.hpp"
#include "src/agent/host_call.hpp"
#include "src/connection/ensure.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace json = platform::json;
namespace rt = platform::rt;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

constexpr int kInFlight = 8;
constexpr int kRounds = 3;
const std::string kWs = "ws-verbs-bench";

// Runs `one` n times with kInFlight at once; calls per second, or a negative figure when one failed.
template <class One>
asio::awaitable<double> per_second(int n, One one) {
  std::atomic<int> next{0}, done{0}, good{0};
  auto worker = [&]() -> asio::awaitable<void> {
    while (next.fetch_add(1) < n) good += (co_await one()) ? 1 : 0;
    ++done;
  };
  const auto t0 = Clock::now();
  for (int w = 0; w < kInFlight; ++w) rt::spawn(worker());
  while (done < kInFlight) co_await rt::sleep(std::chrono::milliseconds(1));
  const double rate = n / seconds_since(t0);
  co_return good == n ? rate : -rate;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 400;
  fake_service::FakeService fake;
  auto set_up = service_test::own_rig_signed_in(fake, kWs);
  if (!set_up) return 1;
  auto& rig = set_up->rig;
  std::shared_ptr<lib::AppState> app = set_up->app;
  const auto agent_dir = std::filesystem::path(rig->dir()) / "agent";
  json::Record script;
  script["stdout"] = R"({"discussion":"d-1","state":"idle"})"
                     "\n";
  script["exit"] = 0;
  std::ofstream(agent_dir / "session-rename", std::ios::binary | std::ios::trunc) << json::dump(script);

  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  const auto& test_app = service_test::test_app("dev.quarnos.verbsbench");
  const json::Value payload{{"workstationId", kWs}, {"discussionId", "d-1"}, {"title", "Renamed"}};
  auto rename = [&]() -> asio::awaitable<bool> {
    platform::framework::Request r{"host_rename",
                                   platform::framework::Payload(payload),
                                   {},
                                   "main",
                                   platform::framework::Responder::make([](bool, const std::string&) {})};
    lib::Call call{test_app, std::move(r), managed};
    auto answer = co_await lib::run_command_text(std::move(call));  // the text the page receives
    co_return answer.has_value();
  };

  // The first command dials; the handle then rides the same live connection.
  if (!run(rename())) {
    std::fprintf(stderr, "host_rename failed\n");
    return 1;
  }
  auto calls = run(connection::dial::ensure_connection([](std::string_view, const json::Value&) {}, app->account,
                                                       app->connection, *remote::ids::WorkstationId::parse(kWs)));
  if (!calls) {
    std::fprintf(stderr, "connection: %s\n", calls.error().message.c_str());
    return 1;
  }
  auto relayed_true = [&]() -> asio::awaitable<bool> {
    auto r = co_await calls->relayed("true", "");
    co_return r && r->exit == 0u;
  };

  // The verb's own line relayed bare: what the agent program costs, apart from the core's work around it.
  remote::host_call::HostCommand bare_verb{remote::host_call::HostCommand::Rename{
      *remote::ids::DiscussionId::parse("d-1"), *remote::ids::DiscussionTitle::parse("Renamed")}};
  const std::string bare_line = remote::host_call::host_invocation(bare_verb).command_line();
  auto relayed_line = [&]() -> asio::awaitable<bool> {
    auto r = co_await calls->relayed(bare_line, "");
    co_return r && r->exit == 0u;
  };

  // A program started the same way, with nothing to do: the floor of any agent program.
  auto relayed_program = [&]() -> asio::awaitable<bool> {
    auto r = co_await calls->relayed("/bin/true", "");
    co_return r && r->exit == 0u;
  };

  double verbs = 0, trues = 0, lines = 0, programs = 0;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const double t = run(per_second(n, relayed_true));
    const double v = run(per_second(n, rename));
    const double l = run(per_second(n, relayed_line));
    const double p = run(per_second(n, relayed_program));
    ok = ok && t > 0 && v > 0 && l > 0 && p > 0;
    programs = std::max(programs, std::abs(p));
    trues = std::max(trues, std::abs(t));
    verbs = std::max(verbs, std::abs(v));
    lines = std::max(lines, std::abs(l));
  }
  rig->stop();

  std::printf("%d calls a round, %d in flight, best of %d rounds\n", n, kInFlight, kRounds);
  std::printf("%-34s %10.0f calls/s\n", "relayed `true`", trues);
  std::printf("%-34s %10.0f calls/s\n", "host_rename through the dispatcher", verbs);
  std::printf("%-34s %10.0f calls/s\n", "the verb's line relayed bare", lines);
  std::printf("%-34s %10.0f calls/s\n", "relayed `/bin/true` (a program)", programs);
  std::printf("%-34s %10.2f (goal: at least 0.70)\n", "ratio", verbs / trues);
  std::printf("%-34s %10.2f\n", "ratio to the bare line", verbs / lines);
  bench_report::row("session verbs vs relayed true", verbs, trues, verbs / trues, 0.7, "calls/s");
  bench_report::row("session verbs vs their bare line", verbs, lines, verbs / lines, 0, "calls/s");
  if (!ok) std::printf("SOME CALLS FAILED\n");
  return ok ? 0 : 1;
}
