// A followed stream from the fake agent to the interface's window: the rig's fake agent prints N lines of 200 bytes
// on its "watch" verb, and the page of a real framework window counts the line events the core emits (the channel,
// the line pump, the line handler and the framework's event path). Prints "BENCH <json>".
// Usage (as root, like the rig; keyring-session drops DISPLAY, so the window takes it back; scripts/bench does this):
//   tests/fixtures/desktop/gui-session -- sh -c
//     'exec tests/fixtures/desktop/keyring-session -- env DISPLAY="$DISPLAY" build/bench/stream_bench [lines]'
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/report.hpp"
#include "platform/framework/framework.hpp"
#include "platform/rt/runtime.hpp"
#include "src/runner/host_streams.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/run.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/signed_in_app.hpp"

namespace fw = platform::framework;
namespace json = platform::json;
namespace hs = remote::host_streams;

int main(int argc, char** argv) {
  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return 1;
  }
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_on_rig(fake, "ws-bench", **rig);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> state(std::move(signed_in->app));
  const auto workstation = *remote::ids::WorkstationId::parse("ws-bench");
  const std::string agent_dir = (*rig)->dir() + "/agent";

  // When the core handed each line to the framework: the rate the window's figure is bounded by.
  struct Handed {
    std::atomic<long> lines{0};
    std::atomic<std::int64_t> first_ns{0}, last_ns{0};
    static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    void note() {
      if (lines.fetch_add(1) == 0) first_ns = now();
      last_ns = now();
    }
    long rate() const {
      const double s = double(last_ns.load() - first_ns.load()) / 1e9;
      return s > 0 ? long(double(lines.load() - 1) / s) : 0;
    }
  } core;

  fw::Context ctx = lib::context();
  ctx.identifier = "dev.quarnos.streambench";
  auto app = *fw::App::build(std::move(ctx));
  app.on_invoke([&](const fw::App& a, fw::Request& r) {
    const auto* args = std::get_if<json::Value>(&r.payload);
    if (r.command == "bench.stream") {
      const long n = args->value("n", 200000L);
      // 200 bytes with the line feed: a sequence and padding.
      std::string text = R"({"sequence":1,"text":")";
      text += std::string(199 - text.size() - 2, 'x') + "\"}";
      json::Value script = {{"repeat", {{"line", text}, {"count", n}}}, {"then", "stay"}};
      std::ofstream(agent_dir + "/stream-watch", std::ios::trunc) << json::dump(script);
      connection::dial::Emit emit = [a, &core](const fw::EventName& event, const json::Value& payload) {
        core.note();
        (void)a.emit(event, payload);
      };
      std::thread([&, emit] {
        remote::commands::Context at{emit, state->account, state->connection, state->outdated_hosts};
        auto opened = platform::rt::test::run(
            hs::open(at, state->host_streams, hs::HostStream{hs::HostStream::Watch{workstation}}, workstation, 0));
        if (!opened) std::fprintf(stderr, "the stream: %s\n", opened.error().c_str());
      }).detach();
    } else if (r.command == "bench.report") {
      json::Value report = *args;
      report["core_lines_per_s"] = core.rate();
      std::printf("BENCH %s\n", json::dump(report).c_str());
      const double lines = report.value("lines_per_s", 0.0);
      bench_report::row("stream lines to a window", lines, 0, lines, 50000, "lines/s");
      std::fflush(stdout);
      a.request_exit(0);
    } else {
      return false;
    }
    r.responder.resolve(json::Value());
    return true;
  });
  (void)argc;
  (void)argv;
  int code = app.run(1, argv);
  platform::rt::test::run(state->close_connections());
  platform::rt::runtime().stop();
  return code;
}
