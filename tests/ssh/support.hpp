#pragma once
// What the SSH tests share: one rig per test program, a connection through the rig's WebSocket front, and a
// command run that collects everything a channel says.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/fixtures/workstation/rig_client.hpp"

namespace ssh_tests {

namespace asio = boost::asio;
namespace ssh = platform::ssh;
using namespace std::chrono_literals;
using workstation_rig::RecordingHandler;
using workstation_rig::Rig;

// In a coroutine: fail the test and leave it.
#define CO_ASSERT_TRUE(cond)                        \
  if (!(cond)) {                                    \
    ADD_FAILURE() << "expected to hold: " << #cond; \
    co_return;                                      \
  }

// One rig and one authorized device key for the whole test program.
struct Shared {
  std::unique_ptr<Rig> rig;
  workstation_rig::TestKey key;
  std::vector<ssh::PublicKey> host_keys;
};
inline Shared& shared() {
  static Shared s = [] {
    Shared s;
    auto rig = Rig::start();
    if (!rig) {
      ADD_FAILURE() << rig.error();
      return s;
    }
    s.rig = std::move(*rig);
    s.key = workstation_rig::make_test_key();
    s.rig->authorize(s.key.public_line);
    s.host_keys = workstation_rig::host_public_keys(*s.rig);
    return s;
  }();
  return s;
}

// Runs a test coroutine on a fresh single-threaded io_context; fails the test when it doesn't end in time.
template <class F>
void run(F body, std::chrono::seconds limit = 60s) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, body(io.get_executor()), [&](std::exception_ptr e) {
    done = true;
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        ADD_FAILURE() << "exception: " << x.what();
      }
    }
    io.stop();
  });
  io.run_for(limit);
  EXPECT_TRUE(done) << "the test coroutine didn't finish in " << limit.count() << " s";
}

inline ssh::Task<void> sleep_for(ssh::Executor ex, std::chrono::milliseconds d) {
  asio::steady_timer t(ex, d);
  co_await t.async_wait(asio::use_awaitable);
}

using Session = workstation_rig::Connected;

// WebSocket to the front, tunnel, key exchange with the given pins; signs in with `key` unless it is empty.
inline ssh::Task<ssh::Result<Session>> connect(ssh::Executor ex, std::vector<ssh::PublicKey> pins,
                                               ssh::Settings settings, std::optional<std::string> key_text) {
  auto& s = shared();
  auto pipe = co_await workstation_rig::open_tunnel(ex, ex, *s.rig);
  if (!pipe) co_return platform::base::unexpected(pipe.error());
  co_return co_await workstation_rig::connect_over(ex, std::move(*pipe), *s.rig, std::move(pins), settings,
                                                   std::move(key_text));
}

inline ssh::Task<ssh::Result<Session>> connect(ssh::Executor ex, ssh::Settings settings = {}) {
  auto& s = shared();
  co_return co_await connect(ex, s.host_keys, settings, s.key.private_text);
}

struct Output {
  std::string out, err;
  std::optional<std::uint32_t> exit_status;
  std::optional<std::string> exit_signal;
  std::vector<ssh::ChannelEvent::Kind> kinds;  // every message but data, in order
};

// Reads a channel to the end of its message stream.
inline ssh::Task<Output> collect(ssh::Channel channel) {
  Output o;
  while (auto ev = co_await channel.next()) {
    switch (ev->kind) {
      case ssh::ChannelEvent::Kind::data:
        o.out += ev->bytes;
        break;
      case ssh::ChannelEvent::Kind::extended_data:
        o.err += ev->bytes;
        break;
      case ssh::ChannelEvent::Kind::exit_status:
        o.exit_status = ev->exit_status;
        o.kinds.push_back(ev->kind);
        break;
      case ssh::ChannelEvent::Kind::exit_signal:
        o.exit_signal = ev->signal;
        o.kinds.push_back(ev->kind);
        break;
      default:
        o.kinds.push_back(ev->kind);
    }
  }
  co_return o;
}

// Exec with input on standard input (then end of file), collected to the end.
inline ssh::Task<ssh::Result<Output>> run_command(ssh::Client& client, std::string command, std::string input = "") {
  auto channel = co_await client.open_session();
  if (!channel) co_return platform::base::unexpected(channel.error());
  if (auto r = co_await channel->exec(command); !r) co_return platform::base::unexpected(r.error());
  if (!input.empty())
    if (auto r = co_await channel->write(std::move(input)); !r) co_return platform::base::unexpected(r.error());
  if (auto r = co_await channel->send_eof(); !r) co_return platform::base::unexpected(r.error());
  co_return co_await collect(*channel);
}

}  // namespace ssh_tests
