// A file dropped on a terminal (`terminal_upload` through the dispatcher: the name, the registry look-up, the
// file-transfer check, the exec channel and `cat` into the uploads folder) against OpenSSH's own client over TCP
// storing the same bytes with `ssh HOST 'cat > FILE' < FILE`, on the same sshd in the same run. The SSH library's
// raw upload on the app's dialled connection (the bytes written to `wc -c` on one channel, as ssh_transport_bench
// measures it) is timed beside them: its ratio to OpenSSH sets the lower goal where the transport itself is slower.
// The three take turns; best times are reported.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/terminal_upload_bench [runs] [MiB]
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "src/account/device_key.hpp"
#include "src/connection/ensure.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = platform::json;
namespace fw = platform::framework;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

constexpr const char* kWs = "ws-upload-bench";
constexpr const char* kTerminal = "term-upload-bench";

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  const std::size_t size = mib << 20;

  fake_service::FakeService fake;
  auto set_up = service_test::own_rig_signed_in(fake, kWs);
  if (!set_up) return 1;
  auto& rig = set_up->rig;
  std::shared_ptr<lib::AppState> app = set_up->app;
  service_test::allow_file_transfer(fake, kWs);
  run(app->terminals.register_terminal(
      kTerminal,
      terminals::TerminalSpec{"main", kWs, *remote::ids::TmuxName::parse("bench"), {}, {}, {}, 80, 24, false}));

  const auto workstation = *remote::ids::WorkstationId::parse(kWs);
  auto live = run(connection::dial::ensure_live_connection([](std::string_view, const json::Value&) {}, app->account,
                                                           app->connection, workstation));
  if (!live) {
    std::fprintf(stderr, "dial: %s\n", live.error().message.c_str());
    return 1;
  }

  // The same bytes for both clients: random, so nothing on the way can shrink them.
  const std::string body = platform::crypto::random_bytes(size);
  const fs::path local = fs::path(rig->dir()) / "bench-upload.bin";
  std::ofstream(local, std::ios::binary) << body;
  const fs::path uploads = fs::path(rig->home()) / ".quarn" / "uploads";
  const fs::path theirs_file = fs::path(rig->home()) / "bench-openssh.bin";

  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  auto ours = [&]() -> std::optional<double> {
    std::map<std::string, std::string> headers{{"x-file-name", "bench.bin"}, {"x-terminal-id", kTerminal}};
    // The request holds its own copy of the bytes, as the bridge hands them over: made before the clock starts.
    fw::Request r{"terminal_upload", fw::Payload(body), std::move(headers), "main",
                  fw::Responder::make([](bool, const std::string&) {})};
    lib::Call call{service_test::test_app("dev.quarnos.uploadbench"), std::move(r), managed};
    const auto t0 = Clock::now();
    auto answer = run(lib::run_command(std::move(call)));
    const double s = seconds_since(t0);
    if (!answer || !answer->is_string()) {
      std::fprintf(stderr, "upload: %s\n", json::dump(answer ? *answer : answer.error()).c_str());
      return std::nullopt;
    }
    const fs::path stored = uploads / fs::path(answer->get<std::string>()).filename();
    std::error_code ec;
    const bool whole = fs::file_size(stored, ec) == size;
    fs::remove(stored, ec);
    if (!whole) return std::nullopt;
    return s;
  };
  auto raw = [&]() -> std::optional<double> {
    auto client = live->connection;
    auto done = asio::co_spawn(live->executor, bench_openssh::transfer_once(client, 0, size), asio::use_future);
    const auto t = done.get();
    if (!t.ok) return std::nullopt;
    return t.up;
  };
  auto key = device_key::load_or_create();
  if (!key) {
    std::fprintf(stderr, "the device key: %s\n", key.error().c_str());
    return 1;
  }
  const std::string ssh = bench_openssh::command(*rig, platform::crypto::openssh_private_key_text(*key));
  double setup = 1e9;
  auto openssh = [&]() -> std::optional<double> {
    setup = std::min(setup, bench_openssh::run(ssh, "true", "</dev/null"));
    const double s = bench_openssh::run(ssh, "cat > " + theirs_file.string(), "<" + local.string());
    std::error_code ec;
    const bool whole = s > 0 && fs::file_size(theirs_file, ec) == size;
    fs::remove(theirs_file, ec);
    if (!whole) return std::nullopt;
    return s;
  };

  bool ok = ours().has_value();  // the first upload makes the folder and opens the call relay
  double best_ours = 1e9, best_raw = 1e9, best_openssh = 1e9;
  for (int i = 0; i < runs && ok; ++i) {
    // Taking turns at going first, so that a loaded machine weighs on all alike.
    std::optional<double> a, b, c;
    if (i % 2 == 0) {
      a = ours();
      b = raw();
      c = openssh();
    } else {
      c = openssh();
      b = raw();
      a = ours();
    }
    ok = a && b && c;
    if (!ok) break;
    best_ours = std::min(best_ours, *a);
    best_raw = std::min(best_raw, *b);
    best_openssh = std::min(best_openssh, *c);
  }
  std::error_code ec;
  fs::remove(local, ec);
  run(live->connection.disconnect("done"));
  rig->stop();
  if (!ok) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }

  // OpenSSH's connection set-up and sign-in are left out of its time: ours runs on a connection already up.
  const double openssh_transfer = best_openssh - setup;
  auto mibs = [&](double s) { return static_cast<double>(size) / (1 << 20) / s; };
  const double ratio = mibs(best_ours) / mibs(openssh_transfer);
  const double library = mibs(best_raw) / mibs(openssh_transfer);
  const double goal = std::min(0.5, 0.8 * library);
  std::printf("best of %d runs of %zu MiB; OpenSSH set-up %.3f s left out of its figure\n", runs, mib, setup);
  std::printf("%-34s %10.1f MiB/s\n", "terminal_upload (command)", mibs(best_ours));
  std::printf("%-34s %10.1f MiB/s\n", "OpenSSH over TCP (cat > FILE)", mibs(openssh_transfer));
  std::printf("%-34s %10.1f MiB/s\n", "SSH library raw upload (wc -c)", mibs(best_raw));
  std::printf("%-34s %10.2f\n", "SSH library ratio to OpenSSH", library);
  std::printf("%-34s %10.2f (goal >= %.2f)\n", "terminal_upload ratio to OpenSSH", ratio, goal);
  bench_report::row("terminal upload vs OpenSSH", mibs(best_ours), mibs(openssh_transfer), ratio, goal, "MiB/s");
  return 0;
}
