// Many short exec channels at once on one session, round after round, on a runtime with several threads: every
// channel must see its whole stream and its close, and the client's closes must reach sshd (the next round is
// refused otherwise). A wake-up lost anywhere in the session leaves a channel waiting for good.
#include <atomic>
#include <boost/asio/strand.hpp>
#include <thread>

#include "tests/ssh/support.hpp"

namespace ssh_tests {
namespace {

// One parameter set. The rounds value also sets how long each thread may run the io_context, 30 s
// per round, so 10 rounds allow 300 s.
struct Churn {
  int threads;
  int channels;
  int rounds;
};

class ChannelChurn : public ::testing::TestWithParam<Churn> {};

// Opens the tunnel and then connects over it, handing back the error of whichever step failed. The
// connection itself is given the pool, not the caller's strand, so session work can run on several
// threads.
ssh::Task<ssh::Result<ssh::Client>> connect_to(ssh::Executor ex, ssh::Executor pool, Rig& rig,
                                               const workstation_rig::TestKey& key) {
  auto pipe = co_await workstation_rig::open_tunnel(ex, pool, rig);
  if (!pipe) co_return platform::base::unexpected(pipe.error());
  auto connected = co_await workstation_rig::connect_over(pool, std::move(*pipe), rig,
                                                          workstation_rig::host_public_keys(rig),
                                                          workstation_rig::patient({}), key.private_text);
  if (!connected) co_return platform::base::unexpected(connected.error());
  co_return std::move(connected->client);
}

TEST_P(ChannelChurn, EveryChannelSeesItsCloseRoundAfterRound) {
  const Churn churn = GetParam();
  workstation_rig::Options options;
  // Above the 40 channels of one round but below the 80 of two, so a round can open fully only
  // once enough closes from the round before have reached sshd.
  options.max_sessions = 64;
  auto rig = Rig::start(options);
  ASSERT_TRUE(rig) << rig.error();
  auto key = workstation_rig::make_test_key();
  ASSERT_TRUE((*rig)->authorize(key.public_line));

  asio::io_context io;
  // The test's own coroutines are all spawned here, so done, failures, waiting and stuck need no
  // lock even with four threads.
  ssh::Executor strand = asio::make_strand(io);
  ssh::Executor pool = io.get_executor();
  std::atomic<bool> finished{false};
  std::string stuck;  // the first round that didn't end, and what its channels were waiting for

  auto body = [&]() -> ssh::Task<void> {
    auto client = co_await connect_to(strand, pool, **rig, key);
    CO_ASSERT_TRUE(client);
    for (int round = 0; round < churn.rounds && stuck.empty(); ++round) {
      int done = 0;
      std::vector<std::string> failures;
      std::vector<int> waiting(churn.channels, 1);
      auto one = [&](int i) -> ssh::Task<void> {
        // sshd frees a session a little after its close reached it: until then an open is refused, nothing else.
        auto ch = co_await client->open_session();
        const auto open_deadline = std::chrono::steady_clock::now() + 10s;
        // Only a refusal is retried; another error ends the loop at once. The 10 s limit is
        // shorter than the round's 30 s, so a lasting refusal is reported as a failed open and not
        // as a stuck channel.
        while (!ch && ch.error().kind == ssh::ErrorKind::refused && std::chrono::steady_clock::now() < open_deadline) {
          co_await sleep_for(strand, 20ms);
          ch = co_await client->open_session();
        }
        if (!ch) {
          failures.push_back(std::to_string(i) + ": open: " + ch.error().message);
        } else {
          const std::string n = std::to_string(i);
          // For i = 9 this gives "out9:hello 9\n" on standard output, "err9" on standard error and
          // exit code 2 (9 % 7). cat returns only at end of file, so the error text and the exit
          // code depend on send_eof below.
          const std::string command =
              "printf out" + n + ":; cat; printf err" + n + " >&2; exit " + std::to_string(i % 7);
          if (auto r = co_await ch->exec(command); !r) failures.push_back(n + ": exec: " + r.error().message);
          if (auto r = co_await ch->write("hello " + n + "\n"); !r)
            failures.push_back(n + ": write: " + r.error().message);
          if (auto r = co_await ch->send_eof(); !r) failures.push_back(n + ": eof: " + r.error().message);
          auto o = co_await collect(*ch);
          if (o.out != "out" + n + ":hello " + n + "\n" || o.err != "err" + n ||
              o.exit_status != static_cast<std::uint32_t>(i % 7) || o.kinds.empty() ||
              o.kinds.back() != ssh::ChannelEvent::Kind::close)
            failures.push_back(n + ": wrong output \"" + o.out + "\" \"" + o.err + "\"");
        }
        // Reached after failures too, so a flag still set marks a channel whose coroutine never
        // came back.
        waiting[i] = 0;
        ++done;
      };
      for (int i = 0; i < churn.channels; ++i) asio::co_spawn(strand, one(i), asio::detached);
      // The channels run detached and are counted by polling; awaiting one that lost its wake-up
      // would hang this coroutine as well.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (done < churn.channels && std::chrono::steady_clock::now() < deadline) co_await sleep_for(strand, 2ms);
      if (done < churn.channels) {
        stuck =
            "round " + std::to_string(round) + ": " + std::to_string(churn.channels - done) + " channels never ended:";
        for (int i = 0; i < churn.channels; ++i)
          if (waiting[i]) stuck += " " + std::to_string(i);
        co_return;
      }
      for (const auto& f : failures) ADD_FAILURE() << "round " << round << ": " << f;
      if (!failures.empty()) co_return;
    }
    co_await client->disconnect("done");
  };
  asio::co_spawn(strand, body(), [&](std::exception_ptr e) {
    if (e) ADD_FAILURE() << "the test coroutine threw";
    finished = true;
    // Makes run_for return in the threads even if other work is still pending.
    io.stop();
  });
  std::vector<std::thread> threads;
  // The time limit lets the joins return even when the body never ends; finished is then still
  // false.
  for (int i = 0; i < churn.threads; ++i)
    threads.emplace_back([&] { io.run_for(std::chrono::seconds(30 * churn.rounds)); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(finished.load()) << "the test didn't finish";
  EXPECT_EQ(stuck, "");
}

INSTANTIATE_TEST_SUITE_P(Runtimes, ChannelChurn, ::testing::Values(Churn{1, 40, 10}, Churn{4, 40, 10}),
                         [](const auto& info) { return std::to_string(info.param.threads) + "Threads"; });

}  // namespace
}  // namespace ssh_tests
