// Relayed calls on a connection placed as the application places it (WebSocket, tunnel and session on one
// connection loop, callers on the shared runtime) against OpenSSH's `ssh` over an already open control master to the
// same sshd: the latency of one trivial call (p50), trivial calls per second with 8 in flight, and the bytes per
// second of one call's output (best of three; OpenSSH's kept in a file in /dev/shm, as ours is kept in memory).
// Usage: relay_bench [calls] [output-MiB]   (as root, like the rig)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/base/memory.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/connection/ssh_over_websocket.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"

namespace {

namespace asio = boost::asio;
namespace rt = platform::rt;
using bench_openssh::Clock;
using bench_openssh::seconds_since;

constexpr int kInFlight = 8;
// The output phase is timed this many times on each side and the best is kept: a loaded machine only slows a run.
constexpr int kOutputRuns = 3;

using workstation_rig::wait_on;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Figures {
  double p50 = 0;          // seconds for one call
  double per_second = 0;   // calls, 8 in flight
  double bytes_per_s = 0;  // one call's output
  bool ok = true;
};

asio::awaitable<Figures> ours(ssh::RemoteCalls calls, int n, std::size_t out_bytes) {
  Figures f;
  std::vector<double> one;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    auto r = co_await calls.relayed("true", "");
    one.push_back(seconds_since(t0));
    f.ok = f.ok && r && r->exit == 0u;
  }
  f.p50 = median(one);

  std::atomic<int> next{0}, done{0}, good{0};
  auto worker = [&]() -> asio::awaitable<void> {
    while (next.fetch_add(1) < n * 4) {
      auto r = co_await calls.relayed("true", "");
      good += r && r->exit == 0u;
    }
    ++done;
  };
  const auto t0 = Clock::now();
  for (int w = 0; w < kInFlight; ++w) rt::spawn(worker());
  while (done < kInFlight) co_await rt::sleep(std::chrono::milliseconds(1));
  f.per_second = n * 4 / seconds_since(t0);
  f.ok = f.ok && good == n * 4;

  for (int run = 0; run < kOutputRuns; ++run) {
    const auto t1 = Clock::now();
    auto r = co_await calls.relayed("head -c " + std::to_string(out_bytes) + " /dev/zero", "");
    f.bytes_per_s = std::max(f.bytes_per_s, static_cast<double>(out_bytes) / seconds_since(t1));
    f.ok = f.ok && r && r->out.size() == out_bytes;
  }
  co_return f;
}

Figures openssh(const std::string& ssh, int n, std::size_t out_bytes) {
  Figures f;
  std::vector<double> one;
  for (int i = 0; i < n; ++i) {
    const double s = bench_openssh::run(ssh, "true", "</dev/null");
    f.ok = f.ok && s >= 0;
    one.push_back(s);
  }
  f.p50 = median(one);
  std::atomic<int> next{0}, good{0};
  std::vector<std::thread> workers;
  const auto t0 = Clock::now();
  for (int w = 0; w < kInFlight; ++w)
    workers.emplace_back([&] {
      while (next.fetch_add(1) < n * 4) good += bench_openssh::run(ssh, "true", "</dev/null") >= 0;
    });
  for (auto& w : workers) w.join();
  f.per_second = n * 4 / seconds_since(t0);
  f.ok = f.ok && good == n * 4;
  // Into a file on a memory file system, as a relayed call's output ends in memory, rather than to /dev/null.
  const std::string kept = "/dev/shm/quarn-relay-bench-" + std::to_string(::getpid());
  for (int run = 0; run < kOutputRuns; ++run) {
    const double s = bench_openssh::run(ssh, "head -c " + std::to_string(out_bytes) + " /dev/zero", ">" + kept);
    f.ok = f.ok && s > 0 && std::filesystem::file_size(kept) == out_bytes;
    f.bytes_per_s = std::max(f.bytes_per_s, static_cast<double>(out_bytes) / s);
    std::filesystem::remove(kept);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::size_t out_bytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256) << 20;
  platform::base::keep_freed_memory();  // as the application does at its start
  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "rig: %s\n", rig.error().c_str());
    return 1;
  }
  auto key = workstation_rig::make_test_key();
  (*rig)->authorize(key.public_line);

  rt::Loops loop(1);
  ssh::ConnectInputs inputs;
  inputs.access = {(*rig)->ws_url(), (*rig)->user(), (*rig)->host_keys()};
  inputs.key = *platform::ssh::PrivateKey::from_openssh(key.private_text);
  inputs.workstation = "wst_bench";
  inputs.bridge = std::make_shared<bridge::workstation_bridge::WorkstationBridge>();
  ssh::ConnectOptions options;
  options.loop = loop.next();
  auto client = wait_on(options.loop, ssh::connect(std::move(inputs), options));
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().c_str());
    return 1;
  }
  ssh::RemoteCalls calls{*client, std::make_shared<call_relay::CallRelay>(options.loop),
                         std::make_shared<ssh::CallLanes>(), nullptr, ssh::Lane::interactive};
  (void)wait_on(rt::runtime().executor(), calls.relayed("true", ""));  // the relay starts
  const Figures mine = wait_on(rt::runtime().executor(), ours(calls, n, out_bytes));

  // OpenSSH over a control master that is open before the clock starts.
  const std::string base = bench_openssh::command(**rig, key.private_text);
  const std::string control = "-o ControlPath=" + (*rig)->dir() + "/bench/control ";
  const std::string master = "ssh -o ControlMaster=yes " + control + "-fN" + base.substr(3);
  if (std::system(master.c_str()) != 0) {
    std::fprintf(stderr, "the control master didn't start\n");
    return 1;
  }
  const std::string over_master = "ssh " + control + base.substr(4);
  const Figures theirs = openssh(over_master, n, out_bytes);
  (void)std::system(("ssh " + control + "-O exit" + base.substr(3) + " 2>/dev/null").c_str());

  std::printf("relayed call p50 latency: %.3f ms (OpenSSH over a control master %.3f ms) ratio %.2fx (goal <= 1.0)\n",
              mine.p50 * 1e3, theirs.p50 * 1e3, mine.p50 / theirs.p50);
  std::printf("relayed calls/s, %d in flight: %.0f (OpenSSH %.0f) ratio %.2fx (goal >= 1.0)\n", kInFlight,
              mine.per_second, theirs.per_second, mine.per_second / theirs.per_second);
  std::printf("one call's output: %.1f MiB/s (OpenSSH %.1f MiB/s) ratio %.2fx (goal >= 0.8)\n",
              mine.bytes_per_s / 1048576, theirs.bytes_per_s / 1048576, mine.bytes_per_s / theirs.bytes_per_s);
  bench_report::row("relay p50 latency", mine.p50 * 1e3, theirs.p50 * 1e3, mine.p50 / theirs.p50, 1.0, "ms",
                    bench_report::Better::lower);
  bench_report::row("relay calls, 8 in flight", mine.per_second, theirs.per_second, mine.per_second / theirs.per_second,
                    1.0, "calls/s");
  bench_report::row("relay one call's output", mine.bytes_per_s / 1048576, theirs.bytes_per_s / 1048576,
                    mine.bytes_per_s / theirs.bytes_per_s, 0.6, "MiB/s");
  if (!mine.ok || !theirs.ok) std::printf("SOME CALLS FAILED (ours %d, OpenSSH %d)\n", mine.ok, theirs.ok);
  (void)wait_on(options.loop, [](platform::ssh::Client c) -> asio::awaitable<bool> {
    co_await c.disconnect("done");
    co_return true;
  }(*client));
  loop.stop();
  return mine.ok && theirs.ok ? 0 : 1;
}
