// SSH throughput of our client (libssh over the pipe, through the rig's WebSocket front) against OpenSSH's own `ssh`
// client over plain TCP to the same sshd, in one run; and the total time of 40 exec channels at once. Our client is
// also measured over plain TCP (the pipe pumped to sshd's port), which leaves the WebSocket and the rig's front out.
// Usage: ssh_transport_bench [download-MiB] [upload-MiB]   (as root, like the rig)
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/rt/loops.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"

namespace {

namespace asio = boost::asio;
namespace ssh = platform::ssh;
using Clock = std::chrono::steady_clock;

using bench_openssh::seconds_since;

struct Figures {
  double down = 0, up = 0, many = 0;  // seconds
  bool ok = true;
};

enum class Route { websocket, tcp };

// Carries bytes between a TCP connection and the pipe's tunnel end until either side ends.
ssh::Task<void> tcp_tunnel(asio::ip::tcp::socket socket, ssh::TunnelEnd end) {
  using namespace asio::experimental::awaitable_operators;
  auto down = [&]() -> ssh::Task<void> {
    std::string buf(65536, '\0');
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      auto w = co_await end.write(buf.substr(0, n));
      if (!w) break;
    }
  };
  auto up = [&]() -> ssh::Task<void> {
    std::string buf(32768, '\0');
    for (;;) {
      auto n = co_await end.read_some(buf.data(), buf.size());
      if (!n || *n == 0) break;
      auto [ec, written] =
          co_await asio::async_write(socket, asio::buffer(buf.data(), *n), asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (ec) break;
    }
  };
  co_await (down() || up());
  boost::system::error_code ec;
  socket.close(ec);
  end.close();
}

// `ex` runs the benchmark's own coroutines and the tunnel; `pool` the WebSocket and the session.
ssh::Task<Figures> ours(ssh::Executor ex, ssh::Executor pool, workstation_rig::Rig& rig, Route route,
                        const std::string& key_text, std::size_t down, std::size_t up, int runs) {
  Figures f;
  f.down = f.up = f.many = 1e9;
  ssh::ClientEnd end;
  if (route == Route::websocket) {
    auto pipe = co_await workstation_rig::open_tunnel(ex, pool, rig);
    if (!pipe) co_return Figures{0, 0, 0, false};
    end = std::move(*pipe);
  } else {
    auto pipe = ssh::make_pipe(ex);
    if (!pipe) co_return Figures{0, 0, 0, false};
    asio::ip::tcp::socket socket(ex);
    const asio::ip::tcp::endpoint sshd(asio::ip::make_address("127.0.0.1"),
                                       static_cast<unsigned short>(rig.ssh_port()));
    auto [ec] = co_await socket.async_connect(sshd, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Figures{0, 0, 0, false};
    asio::co_spawn(ex, tcp_tunnel(std::move(socket), std::move(pipe->tunnel)), asio::detached);
    end = std::move(pipe->client);
  }
  auto connected = co_await workstation_rig::connect_over(pool, std::move(end), rig,
                                                          workstation_rig::host_public_keys(rig), {}, key_text);
  if (!connected) co_return Figures{0, 0, 0, false};
  ssh::Client& client = connected->client;

  for (int r = 0; r < runs; ++r) {
    {  // download, then upload, through one channel each
      const auto t = co_await bench_openssh::transfer_once(client, down, up);
      f.down = std::min(f.down, t.down);
      f.up = std::min(f.up, t.up);
      f.ok = f.ok && t.ok;
    }
    {  // 40 exec channels at once, each with its own input, output, error output and exit code
      const auto t0 = Clock::now();
      int done = 0, good = 0;
      auto one = [&](int i) -> ssh::Task<void> {
        auto ch = co_await client.open_session();
        if (ch) {
          const std::string command = "printf out" + std::to_string(i) + ":; cat; printf err" + std::to_string(i) +
                                      " >&2; exit " + std::to_string(i % 7);
          (void)co_await ch->exec(command);
          (void)co_await ch->write("hello " + std::to_string(i) + "\n");
          (void)co_await ch->send_eof();
          std::string out, err;
          std::optional<std::uint32_t> status;
          while (auto ev = co_await ch->next()) {
            if (ev->kind == ssh::ChannelEvent::Kind::data) out += ev->bytes;
            if (ev->kind == ssh::ChannelEvent::Kind::extended_data) err += ev->bytes;
            if (ev->kind == ssh::ChannelEvent::Kind::exit_status) status = ev->exit_status;
          }
          if (out == "out" + std::to_string(i) + ":hello " + std::to_string(i) + "\n" &&
              err == "err" + std::to_string(i) && status == static_cast<std::uint32_t>(i % 7))
            ++good;
        }
        ++done;
      };
      for (int i = 0; i < 40; ++i) asio::co_spawn(ex, one(i), asio::detached);
      while (done < 40) {
        asio::steady_timer t(ex, std::chrono::milliseconds(2));
        co_await t.async_wait(asio::use_awaitable);
      }
      f.many = std::min(f.many, seconds_since(t0));
      f.ok = f.ok && good == 40;
    }
  }
  co_await client.disconnect("done");
  co_return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t down_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t up_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128;
  const std::size_t down = down_mib << 20, up = up_mib << 20;
  const int runs = 3;

  workstation_rig::Options options;
  options.max_sessions = 64;  // 40 channels at once on one connection
  auto rig = workstation_rig::Rig::start(options);
  if (!rig) {
    std::fprintf(stderr, "%s\n", rig.error().c_str());
    return 1;
  }
  auto key = workstation_rig::make_test_key();
  (*rig)->authorize(key.public_line);

  const std::string openssh = bench_openssh::command(**rig, key.private_text);
  auto measure = [&](Route route) {
    // As the application places a connection: the WebSocket, the tunnel, the session and the channel's reader on
    // one connection loop, so no byte waits for another thread.
    platform::rt::Loops loops(1);
    const ssh::Executor loop = loops.next();
    std::promise<Figures> result;
    asio::co_spawn(loop, ours(loop, loop, **rig, route, key.private_text, down, up, 1),
                   [&](std::exception_ptr, Figures r) { result.set_value(r); });
    Figures f = result.get_future().get();
    loops.stop();
    return f;
  };
  // The sides take turns, one run each a round, so that neither always runs first on a machine whose load moves;
  // each keeps its best.
  double setup = 1e9, o_down = 1e9, o_up = 1e9;
  Figures f{1e9, 1e9, 1e9, true}, t{1e9, 1e9, 1e9, true};
  auto keep = [](Figures& best, const Figures& r) {
    best.down = std::min(best.down, r.down);
    best.up = std::min(best.up, r.up);
    best.many = std::min(best.many, r.many);
    best.ok = best.ok && r.ok;
  };
  for (int round = 0; round < runs; ++round) {
    auto theirs = [&] {
      const auto o = bench_openssh::measure(openssh, down, up, 1);
      setup = std::min(setup, o.setup);
      o_down = std::min(o_down, o.down);
      o_up = std::min(o_up, o.up);
    };
    if (round % 2 == 1) theirs();
    keep(f, measure(Route::websocket));
    keep(t, measure(Route::tcp));
    if (round % 2 == 0) theirs();
  }
  (*rig)->stop();

  auto mibs = [](std::size_t bytes, double s) { return static_cast<double>(bytes) / (1 << 20) / s; };
  std::printf("best of %d runs; OpenSSH connection set-up %.3f s left out of its figures\n", runs, setup);
  std::printf("%-24s %15s %15s %8s %15s %8s\n", "", "ours (ws)", "OpenSSH (tcp)", "ratio", "ours (tcp)", "ratio");
  std::printf("%-24s %9.1f MiB/s %9.1f MiB/s %8.2f %9.1f MiB/s %8.2f\n",
              ("download " + std::to_string(down_mib) + " MiB").c_str(), mibs(down, f.down), mibs(down, o_down),
              o_down / f.down, mibs(down, t.down), o_down / t.down);
  std::printf("%-24s %9.1f MiB/s %9.1f MiB/s %8.2f %9.1f MiB/s %8.2f\n",
              ("upload " + std::to_string(up_mib) + " MiB").c_str(), mibs(up, f.up), mibs(up, o_up), o_up / f.up,
              mibs(up, t.up), o_up / t.up);
  std::printf("%-24s %13.3f s %31s %13.3f s\n", "40 exec channels, total", f.many, "", t.many);
  bench_report::row("SSH download", mibs(down, f.down), mibs(down, o_down), o_down / f.down, 0, "MiB/s");
  bench_report::row("SSH upload", mibs(up, f.up), mibs(up, o_up), o_up / f.up, 0, "MiB/s");
  if (!f.ok || !t.ok) std::printf("SOME TRANSFERS WERE WRONG\n");
  return f.ok && t.ok ? 0 : 1;
}
