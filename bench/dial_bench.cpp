// A workstation dial and bulk transfer through the dialled connection, against OpenSSH's own client over plain
// TCP to the same sshd of the rig. The dial is timed from the access request (to the fake service) to the signed-in
// session, against `ssh -o BatchMode=yes ... true`; transfers go through one channel, read on the connection's loop.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/dial_bench [dials] [download-MiB] [upload-MiB]
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "platform/json/json.hpp"
#include "src/connection/dialer.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace dial = connection::dial;
namespace pssh = platform::ssh;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

// Takes the vector by value, so sorting leaves the caller's samples in order. With an even count
// it returns the upper of the two middle values, not their mean: for 10 samples that is index 5,
// the sixth smallest. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// On the connection's loop, as a reader of bulk data should run.
asio::awaitable<bench_openssh::Transfer> transfer(pssh::Client client, std::size_t down, std::size_t up, int runs) {
  bench_openssh::Transfer best;
  for (int r = 0; r < runs; ++r) {
    const auto t = co_await bench_openssh::transfer_once(client, down, up);
    // The two directions keep their minima separately, so the reported download and upload may
    // come from different runs.
    best.down = std::min(best.down, t.down);
    best.up = std::min(best.up, t.up);
    // One bad run marks the whole result bad, even if its time isn't the one kept; main turns that
    // into the exit code.
    best.ok = best.ok && t.ok;
  }
  co_return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int dials = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::size_t down_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const std::size_t up_mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 128;
  // MiB to bytes: 256 << 20 is 268,435,456.
  const std::size_t down = down_mib << 20, up = up_mib << 20;
  const int runs = 3;

  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return 1;
  }
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_app(fake);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  auto& app = *signed_in->app;
  auto key = device_key::load_or_create();
  // A failed key load becomes an error in `line`, so the one check below covers both steps, and
  // `*key` may be dereferenced from there on.
  auto line = key ? device_key::public_key(*key) : platform::base::unexpected(std::string("no device key"));
  if (!line) {
    std::fprintf(stderr, "the device key: %s\n", line.error().c_str());
    return 1;
  }
  (*rig)->authorize(*line);
  // The same id is spelled out in the scripted access path below; the two have to change together.
  const auto workstation = *remote::ids::WorkstationId::parse("ws-bench");
  platform::json::Value ssh = platform::json::Value::object();
  ssh["url"] = (*rig)->ws_url();
  ssh["user"] = (*rig)->user();
  ssh["host_keys"] = platform::json::Value::array();
  for (const auto& k : (*rig)->host_keys()) ssh["host_keys"].push_back(k);
  platform::json::Value body = platform::json::Value::object();
  body["ssh"] = std::move(ssh);
  // Both replies must be scripted before the first dial, which asks the fake service for them.
  fake.script("POST", "/v1/workstations/ws-bench/access", {200, platform::json::dump(body), {}, {}});
  fake.script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});

  // The first dial registers the device key; the timed ones start at the access request.
  auto first = run(dial::dial(app.account, app.connection, workstation));
  if (!first) {
    std::fprintf(stderr, "dial: %s\n", first.error().message.c_str());
    return 1;
  }
  std::vector<double> ours;
  for (int i = 0; i < dials; ++i) {
    dial::DialTimings timings;
    const auto t0 = Clock::now();
    auto live = run(dial::dial_once(app.account, app.connection, workstation, *key, timings, dial::DialHooks{}));
    // Taken before the result is checked and before the disconnect, so closing the session isn't
    // part of the figure. A failed dial ends the program, so its time never reaches the median.
    ours.push_back(seconds_since(t0));
    if (!live) {
      std::fprintf(stderr, "dial: %s\n", live.error().error.message.c_str());
      return 1;
    }
    run(live->connection.disconnect("done"));
  }

  // OpenSSH signs in with the same device key as our dials, so both sides do the same kind of
  // authentication.
  const std::string openssh = bench_openssh::command(**rig, platform::crypto::openssh_private_key_text(*key));
  std::vector<double> theirs;
  for (int i = 0; i < dials; ++i) theirs.push_back(bench_openssh::run(openssh, "true", "</dev/null"));
  const auto o = bench_openssh::measure(openssh, down, up, runs);

  // The coroutine runs on the executor of the first dial's connection, kept open since before the
  // timed dials, while this thread blocks in `get()`.
  auto done = asio::co_spawn(first->executor, transfer(first->connection, down, up, runs), asio::use_future);
  const auto b = done.get();
  run(first->connection.disconnect("done"));
  (*rig)->stop();

  auto mibs = [](std::size_t bytes, double s) { return static_cast<double>(bytes) / (1 << 20) / s; };
  std::printf("%d dials, median (best); transfers best of %d, OpenSSH's set-up (%.3f s) left out of its figures\n",
              dials, runs, o.setup);
  std::printf("%-24s %18s %18s %8s\n", "", "ours (ws)", "OpenSSH (tcp)", "ratio");
  // Times in ms, so the ratio is ours over theirs and below 1 means we are faster: 50 ms against
  // 100 ms prints 0.50.
  std::printf("%-24s %9.1f (%5.1f) ms %9.1f (%5.1f) ms %8.2f\n", "dial to signed-in", median(ours) * 1e3,
              *std::min_element(ours.begin(), ours.end()) * 1e3, median(theirs) * 1e3,
              *std::min_element(theirs.begin(), theirs.end()) * 1e3, median(ours) / median(theirs));
  // Here the ratio is their time over ours, which equals our rate over theirs because the byte
  // counts match: 0.4 s against our 0.5 s gives 0.80, and above 1 means we are faster.
  std::printf("%-24s %12.1f MiB/s %12.1f MiB/s %8.2f\n", ("download " + std::to_string(down_mib) + " MiB").c_str(),
              mibs(down, b.down), mibs(down, o.down), o.down / b.down);
  std::printf("%-24s %12.1f MiB/s %12.1f MiB/s %8.2f\n", ("upload " + std::to_string(up_mib) + " MiB").c_str(),
              mibs(up, b.up), mibs(up, o.up), o.up / b.up);
  // The 0 sits where the other benches pass their goal; none is set for these three rows.
  bench_report::row("dial to signed-in", median(ours) * 1e3, median(theirs) * 1e3, median(ours) / median(theirs), 0,
                    "ms", bench_report::Better::lower);
  bench_report::row("dialled download", mibs(down, b.down), mibs(down, o.down), o.down / b.down, 0, "MiB/s");
  bench_report::row("dialled upload", mibs(up, b.up), mibs(up, o.up), o.up / b.up, 0, "MiB/s");
  // Wrong transfers still print their figures and rows; only this line and the exit code tell that
  // they can't be relied on.
  if (!b.ok) std::printf("SOME TRANSFERS WERE WRONG\n");
  return b.ok ? 0 : 1;
}
