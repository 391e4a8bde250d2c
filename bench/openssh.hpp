#pragma once
// OpenSSH's own client against the rig's sshd over plain TCP, the yardstick of the SSH benchmarks: the same key
// from a file, the rig's host keys as its known hosts.

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/workstation/rig_client.hpp"

namespace bench_openssh {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The `ssh` command line that signs in as the rig's user with `private_key_text`.
inline std::string command(const workstation_rig::Rig& rig, const std::string& private_key_text) {
  const std::string dir = rig.dir() + "/bench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/key") << private_key_text;
  ::chmod((dir + "/key").c_str(), 0600);
  {
    std::ofstream kh(dir + "/known_hosts");
    for (const auto& l : rig.host_keys()) kh << "[127.0.0.1]:" << rig.ssh_port() << " " << l << "\n";
  }
  return "ssh -T -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + dir + "/known_hosts -i " +
         dir + "/key -p " + std::to_string(rig.ssh_port()) + " " + rig.user() + "@127.0.0.1";
}

// Seconds `ssh ... 'remote' redirect` took; -1 when it failed.
inline double run(const std::string& ssh, const std::string& remote, const std::string& redirect) {
  const std::string cmd = ssh + " '" + remote + "' " + redirect;
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(t0);
}

struct Figures {
  double setup = 1e9;  // `ssh ... true`: connection set-up, sign-in and one exec
  double down = 1e9;   // bulk download, set-up left out
  double up = 1e9;     // bulk upload, set-up left out
};

// Best of `runs` of each.
inline Figures measure(const std::string& ssh, std::size_t down_bytes, std::size_t up_bytes, int runs) {
  Figures f;
  const std::string feed = "head -c " + std::to_string(up_bytes) + " /dev/zero |";
  for (int r = 0; r < runs; ++r) {
    f.setup = std::min(f.setup, run(ssh, "true", "</dev/null"));
    f.down = std::min(f.down, run(ssh, "head -c " + std::to_string(down_bytes) + " /dev/zero", ">/dev/null"));
    f.up = std::min(f.up, run(feed + " " + ssh, "wc -c", ">/dev/null"));
  }
  f.down -= f.setup;
  f.up -= f.setup;
  return f;
}

// Our side of the same transfers, through one channel each: seconds of a download of `down` bytes (`head -c` of
// /dev/zero) and of an upload of `up` bytes (`wc -c` on standard input); false in `ok` when a byte went missing.
struct Transfer {
  double down = 1e9, up = 1e9;
  bool ok = true;
};
inline boost::asio::awaitable<Transfer> transfer_once(platform::ssh::Client& client, std::size_t down, std::size_t up) {
  namespace ssh = platform::ssh;
  Transfer t;
  {
    auto ch = co_await client.open_session();
    if (!ch) co_return Transfer{0, 0, false};
    const auto t0 = Clock::now();
    const std::string command = "head -c " + std::to_string(down) + " /dev/zero";
    (void)co_await ch->exec(command);
    std::size_t got = 0;
    while (auto ev = co_await ch->next())
      if (ev->kind == ssh::ChannelEvent::Kind::data) got += ev->bytes.size();
    t.down = seconds_since(t0);
    t.ok = got == down;
  }
  {
    auto ch = co_await client.open_session();
    if (!ch) co_return Transfer{0, 0, false};
    const auto t0 = Clock::now();
    (void)co_await ch->exec("wc -c");
    const std::string chunk(1 << 20, 'u');
    for (std::size_t sent = 0; sent < up; sent += chunk.size()) (void)co_await ch->write(chunk);
    (void)co_await ch->send_eof();
    std::string out;
    while (auto ev = co_await ch->next())
      if (ev->kind == ssh::ChannelEvent::Kind::data) out += ev->bytes;
    t.up = seconds_since(t0);
    t.ok = t.ok && out == std::to_string(up) + "\n";
  }
  co_return t;
}

}  // namespace bench_openssh
