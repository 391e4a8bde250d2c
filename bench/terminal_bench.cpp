// Joining a running terminal: the time from the exec of the terminal command (the runtime script's preamble, lock
// and checks included) to the first screen output, through our SSH client over the rig's WebSocket front, as a
// ratio to OpenSSH's `ssh -tt` running `tmux attach-session` over an open control master to the same sshd.
// Usage: terminal_bench [runs]   (as root, like the rig)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "src/terminals/terminal_runtime.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"

extern char** environ;

namespace {

namespace pssh = platform::ssh;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// Seconds from the exec to the first output of `command` in a new pseudo-terminal channel; -1 on failure.
pssh::Task<double> first_output(pssh::Client client, std::string command) {
  const auto t0 = Clock::now();
  auto channel = co_await client.open_session();
  if (!channel) co_return -1;
  if (!co_await channel->request_pty("xterm-256color", 120, 30)) co_return -1;
  if (!co_await channel->exec(std::move(command))) co_return -1;
  double seconds = -1;
  while (auto event = co_await channel->next()) {
    if (event->kind == pssh::ChannelEvent::Kind::data && !event->bytes.empty()) {
      seconds = bench_openssh::seconds_since(t0);
      break;
    }
    if (event->kind == pssh::ChannelEvent::Kind::close) break;
  }
  (void)co_await channel->close();
  co_return seconds;
}

// Seconds from starting `ssh -tt ... remote` to its first byte of output; -1 on failure.
double openssh_first_output(const std::string& ssh, const std::string& remote) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  std::vector<std::string> args = {"/bin/sh", "-c", "exec " + ssh + " " + remote};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const auto t0 = Clock::now();
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  double seconds = -1;
  if (rc == 0) {
    pollfd p{out[0], POLLIN, 0};
    char byte;
    if (::poll(&p, 1, 10000) > 0 && ::read(out[0], &byte, 1) == 1) seconds = bench_openssh::seconds_since(t0);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(in[1]);
  ::close(out[0]);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  workstation_rig::Options rig_options;
  rig_options.terminal_tools = workstation_rig::TerminalTools::tmux;
  auto rig = workstation_rig::Rig::start(rig_options);
  if (!rig) {
    std::fprintf(stderr, "rig: %s\n", rig.error().c_str());
    return 1;
  }
  auto key = workstation_rig::make_test_key();
  (*rig)->authorize(key.public_line);

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  auto ex = io.get_executor();
  auto connected = workstation_rig::wait_on(
      ex,
      [](pssh::Executor ex, workstation_rig::Rig& rig,
         std::string key_text) -> pssh::Task<pssh::Result<workstation_rig::Connected>> {
        auto pipe = co_await workstation_rig::open_tunnel(ex, ex, rig);
        if (!pipe) co_return platform::base::unexpected(pipe.error());
        co_return co_await workstation_rig::connect_over(
            ex, std::move(*pipe), rig, workstation_rig::host_public_keys(rig), {}, std::move(key_text));
      }(ex, **rig, key.private_text));
  if (!connected) {
    std::fprintf(stderr, "connect: %s\n", connected.error().message.c_str());
    return 1;
  }
  const auto name = *remote::ids::TmuxName::parse("bench");
  const std::string command = remote::terminal_runtime::grouped_terminal_command(name, name, {}, {}, false);
  // The first open creates the terminal; every measured one joins it.
  if (workstation_rig::wait_on(ex, first_output(connected->client, command)) < 0) {
    std::fprintf(stderr, "the terminal didn't start\n");
    return 1;
  }
  // Interleaved with the bare attach through the same client, which shows what the script itself costs.
  std::vector<double> mine, bare;
  for (int r = 0; r < runs; ++r) {
    mine.push_back(workstation_rig::wait_on(ex, first_output(connected->client, command)));
    bare.push_back(
        workstation_rig::wait_on(ex, first_output(connected->client, "tmux attach-session -t =quarn-bench")));
  }

  const std::string base = bench_openssh::command(**rig, key.private_text);
  const std::string control = "-o ControlPath=" + (*rig)->dir() + "/bench/control ";
  const std::string master = "ssh -o ControlMaster=yes " + control + "-fN" + base.substr(3);
  if (std::system(master.c_str()) != 0) {
    std::fprintf(stderr, "the control master didn't start\n");
    return 1;
  }
  const std::string over_master = "ssh -q -tt " + control + base.substr(7);  // "ssh -T " replaced
  std::vector<double> theirs;
  for (int r = 0; r < runs; ++r)
    theirs.push_back(openssh_first_output(over_master, "'tmux attach-session -t =quarn-bench'"));
  (void)std::system(("ssh " + control + "-O exit" + base.substr(3) + " 2>/dev/null").c_str());

  const bool failed = std::count(mine.begin(), mine.end(), -1.0) + std::count(theirs.begin(), theirs.end(), -1.0) +
                          std::count(bare.begin(), bare.end(), -1.0) >
                      0;
  const double ours = median(mine), openssh = median(theirs);
  std::printf(
      "joining a running terminal, exec to first output (median of %d): %.1f ms (OpenSSH ssh -tt over a "
      "control master: %.1f ms) ratio %.2fx (goal <= 2.0)\n",
      runs, ours * 1e3, openssh * 1e3, ours / openssh);
  std::printf("  the bare tmux attach through our client: %.1f ms\n", median(bare) * 1e3);
  bench_report::row("terminal join vs ssh -tt", ours * 1e3, openssh * 1e3, ours / openssh, 2.0, "ms",
                    bench_report::Better::lower);
  if (failed) std::printf("SOME RUNS FAILED\n");
  workstation_rig::wait_on(ex, [](pssh::Client c) -> pssh::Task<int> {
    co_await c.disconnect("done");
    co_return 0;
  }(connected->client));
  work.reset();
  io.stop();
  loop.join();
  return failed ? 1 : 0;
}
