// A command run's output to the interface's window: `cat` of a 64 MiB file on the rig in a command run (the dialled
// connection over the rig's WebSocket front, the pseudo-terminal channel, the pump, the base64 events), its bytes
// counted by the page of a real framework window at the "command-output:" events, as a ratio to OpenSSH's
// `ssh -tt HOST cat FILE` over plain TCP against the same sshd in the same run, taken in turns with ours. Prints
// "BENCH <json>".
// Usage (as root, like the rig):
//   tests/fixtures/desktop/gui-session -- sh -c
//     'exec tests/fixtures/desktop/keyring-session -- env DISPLAY="$DISPLAY" build/bench/command_run_bench [MiB]'
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/framework/framework.hpp"
#include "platform/rt/runtime.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/run.hpp"
#include "src/terminals/command_runs.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/signed_in_app.hpp"

namespace fw = platform::framework;
namespace json = platform::json;

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const std::size_t bytes = mib << 20;
  const std::string file = "bench-command-run";

  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return 1;
  }
  {
    // Letters only: a pseudo-terminal passes them unchanged (no line feeds for it to turn into CR LF).
    std::string block(1 << 20, 'a');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    std::ofstream out((*rig)->home() + "/" + file, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < mib; ++i) out << block;
  }
  ::chmod(((*rig)->home() + "/" + file).c_str(), 0644);

  // OpenSSH first, so the figures of both come from the same machine state.
  auto key = workstation_rig::make_test_key();
  (*rig)->authorize(key.public_line);
  std::string ssh = bench_openssh::command(**rig, key.private_text);
  ssh.replace(ssh.find(" -T "), 4, " -tt ");
  // Measured by the page between our runs, so both sides see the same load of the machine; best of each.
  std::atomic<double> openssh_setup{1e9}, openssh_cat{1e9};
  auto openssh_once = [&] {
    const double setup = bench_openssh::run(ssh, "true", "</dev/null >/dev/null");
    const double cat = bench_openssh::run(ssh, "cat " + file, "</dev/null >/dev/null");
    if (setup > 0 && setup < openssh_setup) openssh_setup = setup;
    if (cat > 0 && cat < openssh_cat) openssh_cat = cat;
  };

  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_on_rig(fake, "ws-bench", **rig);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> state(std::move(signed_in->app));
  const auto workstation = *remote::ids::WorkstationId::parse("ws-bench");

  // When the core handed the output events to the framework: the rate the window's figure is bounded by.
  struct Handed {
    std::atomic<long> events{0};
    std::atomic<std::int64_t> first_ns{0}, last_ns{0};
    static std::int64_t now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
    void note() {
      if (events.fetch_add(1) == 0) first_ns = now();
      last_ns = now();
    }
    void reset() { events = 0; }
    double seconds() const { return double(last_ns.load() - first_ns.load()) / 1e9; }
  } core;
  double core_best = 1e9;

  fw::Context ctx = lib::context();
  ctx.identifier = "dev.quarnos.commandrunbench";
  auto app = *fw::App::build(std::move(ctx));
  app.on_invoke([&](const fw::App& a, fw::Request& r) {
    const auto* args = std::get_if<json::Value>(&r.payload);
    if (r.command == "bench.run") {
      const std::string id = args->value("id", std::string());
      if (id.starts_with("bench-") && core.events > 0) core_best = std::min(core_best, core.seconds());
      core.reset();
      connection::dial::Emit emit = [a, &core](const fw::EventName& event, const json::Value& payload) {
        if (event.text().starts_with("command-output:")) core.note();
        (void)a.emit(event, payload);
      };
      const std::string command = id == "warm" ? "true" : "cat " + file;
      std::thread([&, emit, id, command] {
        remote::commands::Context at{emit, state->account, state->connection, state->outdated_hosts};
        auto started =
            platform::rt::test::run(command_runs::run(at, state->command_runs, workstation, id, command, std::nullopt));
        if (!started) std::fprintf(stderr, "the run: %s\n", started.error().c_str());
      }).detach();
    } else if (r.command == "bench.openssh") {
      std::thread([&openssh_once, responder = r.responder] {
        openssh_once();
        responder.resolve(json::Value());
      }).detach();
      return true;
    } else if (r.command == "bench.report") {
      const double openssh_seconds = openssh_cat - openssh_setup;
      if (core.events > 0) core_best = std::min(core_best, core.seconds());
      const double seconds = args->value("seconds", 0.0);
      const double got = args->value("bytes", 0.0);
      json::Value report = *args;
      report["file_bytes"] = bytes;
      report["window_mib_per_s"] = got / (1 << 20) / seconds;
      report["core_mib_per_s"] = double(bytes) / (1 << 20) / core_best;
      report["openssh_setup_s"] = openssh_setup.load();
      report["openssh_seconds"] = openssh_seconds;
      report["openssh_mib_per_s"] = double(bytes) / (1 << 20) / openssh_seconds;
      report["ratio"] = openssh_seconds / seconds;
      report["all_bytes"] = got == double(bytes);
      std::printf("BENCH %s\n", json::dump(report).c_str());
      bench_report::row("command run output to the window vs ssh -tt cat", got / (1 << 20) / seconds,
                        double(bytes) / (1 << 20) / openssh_seconds, openssh_seconds / seconds, 0.5, "MiB/s");
      std::fflush(stdout);
      a.request_exit(got == double(bytes) ? 0 : 1);
    } else {
      return false;
    }
    r.responder.resolve(json::Value());
    return true;
  });
  int code = app.run(1, argv);
  platform::rt::test::run(state->close_connections());
  platform::rt::runtime().stop();
  return code;
}
