// Relayed calls through the rig's fake agent, on a connection placed as the application places it: WebSocket,
// tunnel and session on one connection loop (ssh::connect), the relay's tasks on that loop too, and the callers on
// the shared runtime.
#include "src/connection/remote_calls.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/ssh_over_websocket.hpp"
#include "tests/ssh/support.hpp"

namespace ssh_tests {
namespace {

namespace rt = platform::rt;
using Json = nlohmann::ordered_json;
using Result = platform::base::Result<::ssh::CallOutput, std::string>;

// Runs `a` on `ex` and waits for it from the test's thread.
using workstation_rig::wait_on;

// Readable in a failure message.
std::string shown(const Result& r) {
  if (!r) return "failed: " + r.error();
  return "out " + r->out + " err " + r->err + " exit " + (r->exit ? std::to_string(*r->exit) : "none");
}

std::vector<Json> agent_log() {
  std::vector<Json> log;
  for (const auto& line : shared().rig->agent_log()) log.push_back(Json::parse(line));
  return log;
}
std::size_t relays_started() {
  std::size_t n = 0;
  for (const auto& e : agent_log()) n += e == Json::parse(R"({"argv":["call-relay"]})");
  return n;
}
// The call number the agent logged for the start frame of `command`.
std::optional<std::uint64_t> call_number(const std::string& command) {
  for (const auto& e : agent_log())
    if (e.contains("frame") && e["frame"]["command"] == command) return e["frame"]["id"].get<std::uint64_t>();
  return std::nullopt;
}
bool cancel_logged(std::uint64_t id) {
  const auto want = Json{{"cancel", id}};
  for (const auto& e : agent_log())
    if (e == want) return true;
  return false;
}

// One connection for the test: the application's transport, with its own relay and lanes.
class RemoteCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared().rig);
    auto& s = shared();
    ::ssh::ConnectInputs inputs;
    inputs.access = {s.rig->ws_url(), s.rig->user(), s.rig->host_keys()};
    auto key = ssh::PrivateKey::from_openssh(s.key.private_text);
    ASSERT_TRUE(key);
    inputs.key = *key;
    inputs.workstation = "wst_test";
    inputs.bridge = std::make_shared<bridge::workstation_bridge::WorkstationBridge>();
    ::ssh::ConnectOptions options;
    options.loop = loop_.next();
    options.settings = workstation_rig::patient(::ssh::connection_settings());
    auto client = wait_on(options.loop, ::ssh::connect(std::move(inputs), options));
    ASSERT_TRUE(client) << client.error();
    calls_.connection = *client;
    calls_.relay = std::make_shared<call_relay::CallRelay>(options.loop);
    calls_.lanes = std::make_shared<::ssh::CallLanes>();
  }
  void TearDown() override {
    if (calls_.connection.valid()) {
      auto c = calls_.connection;
      wait_on(loop_.next(), [](ssh::Client c) -> asio::awaitable<bool> {
        co_await c.disconnect("done");
        co_return true;
      }(c));
    }
  }

  // Calls from the shared runtime, as command handlers make them.
  Result call(const ::ssh::RemoteCalls& calls, std::string command, std::string input = "") {
    return wait_on(rt::runtime().executor(), calls.relayed(std::move(command), std::move(input)));
  }
  Result call(std::string command, std::string input = "") {
    return call(calls_, std::move(command), std::move(input));
  }

  rt::Loops loop_{1};
  ::ssh::RemoteCalls calls_;
};

TEST_F(RemoteCallsTest, ConcurrentCallsShareOneRelayAndGetTheirOwnOutput) {
  const auto relays_before = relays_started();
  constexpr int kCalls = 20;
  auto one = [this](int i) -> asio::awaitable<bool> {
    const std::string n = std::to_string(i);
    // Output on both streams in several turns, a big stretch in several chunks, the input back, an exit code.
    const std::string command = "for t in 1 2 3; do printf 'o" + n + ".%s ' $t; printf 'e" + n +
                                ".%s ' $t >&2; sleep 0.05; done; head -c " + std::to_string(100000 + i * 7919) +
                                " /dev/zero | tr '\\0' '" + std::string(1, static_cast<char>('a' + i)) +
                                "'; cat; exit " + std::to_string(i % 5);
    const std::string input = "input of call " + n + std::string(static_cast<std::size_t>(i) * 3001, 'i');
    auto r = co_await calls_.relayed(command, input);
    if (!r) {
      ADD_FAILURE() << "call " << i << ": " << r.error();
      co_return false;
    }
    const std::string want_out = "o" + n + ".1 o" + n + ".2 o" + n + ".3 " +
                                 std::string(100000 + static_cast<std::size_t>(i) * 7919, static_cast<char>('a' + i)) +
                                 input;
    EXPECT_EQ(r->out.size(), want_out.size()) << "call " << i;
    EXPECT_TRUE(r->out == want_out) << "call " << i;
    EXPECT_EQ(r->err, "e" + n + ".1 e" + n + ".2 e" + n + ".3 ") << "call " << i;
    EXPECT_EQ(r->exit, static_cast<std::uint32_t>(i % 5)) << "call " << i;
    co_return true;
  };
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < kCalls; ++i) tasks.push_back(rt::spawn(one(i)));
  for (auto& t : tasks) EXPECT_TRUE(t.join());
  EXPECT_EQ(relays_started(), relays_before + 1);

  // How a command ends: a nonzero exit is an answer, a signal leaves the exit code out.
  struct Case {
    std::string command;
    ::ssh::CallOutput want;
  };
  const Case cases[] = {
      {"printf a; printf b >&2; exit 7", {"a", "b", 7u}},
      {"kill -9 $$", {"", "", std::nullopt}},
      {"true", {"", "", 0u}},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command), Result(c.want)) << c.command;
}

TEST_F(RemoteCallsTest, ACancelAndAnIdleTimeOutSendTheCancelFrame) {
  auto signal = std::make_shared<::ssh::CancelSignal>();
  ::ssh::RemoteCalls cancellable = calls_;
  cancellable.cancel = signal;
  auto fire = [](std::shared_ptr<::ssh::CancelSignal> s) -> asio::awaitable<bool> {
    co_await rt::sleep(300ms);
    s->fire();
    co_return true;
  };
  rt::spawn(fire(signal));
  EXPECT_EQ(call(cancellable, "sleep 30; echo cancel-me"),
            Result(platform::base::unexpected(std::string(::ssh::kCallCancelled))));

  ::ssh::RemoteCalls impatient = calls_;
  impatient.idle_limit = 400ms;
  EXPECT_EQ(call(impatient, "sleep 30; echo silent"),
            Result(platform::base::unexpected(std::string(::ssh::kTookTooLong))));
  // Each chunk re-arms the limit: a command that keeps talking (every 50 ms, far inside the limit) runs past it. It
  // talks until the test has seen twice the limit go by, so that it outlives the limit however slow the machine.
  ::ssh::RemoteCalls patient = calls_;
  patient.idle_limit = 2s;
  const std::string gate = "/tmp/talkative-gate-" + std::to_string(::getpid());
  ASSERT_TRUE(call("rm -f " + gate));
  const auto started = std::chrono::steady_clock::now();
  auto talkative =
      rt::spawn(patient.relayed("until [ -e " + gate + " ]; do echo talking; sleep 0.05; done; echo done", ""));
  std::this_thread::sleep_until(started + 2 * patient.idle_limit);
  ASSERT_TRUE(call("touch " + gate));
  const auto joined = talkative.join();
  ASSERT_TRUE(joined);
  const Result& talked = *joined;
  ASSERT_TRUE(talked) << talked.error();
  EXPECT_TRUE(talked->out.starts_with("talking\n") && talked->out.ends_with("talking\ndone\n")) << talked->out;

  const auto cancelled_id = call_number("sleep 30; echo cancel-me");
  const auto silent_id = call_number("sleep 30; echo silent");
  ASSERT_TRUE(cancelled_id && silent_id);
  EXPECT_TRUE(rt::test::until([&] { return cancel_logged(*cancelled_id) && cancel_logged(*silent_id); }));

  // A cancel while the call waits for its lane ends it before anything is sent.
  ::ssh::RemoteCalls no_lane = cancellable;
  no_lane.lanes = std::make_shared<::ssh::CallLanes>(0, 0);
  EXPECT_EQ(call(no_lane, "echo never-sent"), Result(platform::base::unexpected(std::string(::ssh::kCallCancelled))));
  EXPECT_FALSE(call_number("echo never-sent"));
}

TEST_F(RemoteCallsTest, AWatcherSeesStandardOutputGrowWhileTheCallGoesOn) {
  const std::string gate = "/tmp/watched-gate-" + std::to_string(::getpid());
  ASSERT_TRUE(call("rm -f " + gate));
  std::mutex mutex;
  std::vector<std::string> seen;  // each text shown, copied: the view is valid only while shown
  ::ssh::OutputWatcher watch = [&](std::string_view so_far) {
    std::lock_guard lock(mutex);
    seen.emplace_back(so_far);
  };
  // The command goes on only once its first output was shown: a watcher shown nothing before the end would hold
  // the call until the test gives up waiting.
  auto watched = rt::spawn(calls_.relayed("printf 'first '; printf 'err' >&2; until [ -e " + gate +
                                              " ]; do sleep 0.02; done; head -c 300000 /dev/zero | tr '\\0' x; exit 3",
                                          "", watch));
  const bool shown_before_the_end = rt::test::until([&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  });
  ASSERT_TRUE(call("touch " + gate));
  const auto joined = watched.join();
  EXPECT_TRUE(shown_before_the_end);
  ASSERT_TRUE(joined);
  const Result& r = *joined;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "first " + std::string(300000, 'x'));
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit, 3u);
  // Standard output only, each text the one before and more of it.
  std::lock_guard lock(mutex);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(r->out.starts_with(seen[i])) << i;
    EXPECT_GT(seen[i].size(), i > 0 ? seen[i - 1].size() : 0) << i;
  }
}

TEST_F(RemoteCallsTest, AMalformedReplyFailsEveryWaitingCallAndTheNextCallStartsANewRelay) {
  struct Case {
    std::string reply;
    std::string failure;
  };
  const Case cases[] = {
      {"{\"id\":1,\"exit\":0,\"signaled\":true}\n", std::string(call_relay::kUnreadable)},
      {"{\"id\":1,\"stream\":\"stdout\"}\n", std::string(call_relay::kUnreadable)},
      {"{\"id\":1,\"exit\":0,\"code\":1}\n",
       std::string(call_relay::kUnreadableBecause) +
           "unknown field `code`, expected one of `id`, `stream`, `bytes`, `exit`, `signaled`, `failure`"},
      {"not json\n", std::string(call_relay::kUnreadableBecause) + "expected value at line 1 column 2"},
  };
  // The waiting calls wait on a file that only appears once the test is over, so that however long the broken reply
  // takes to come, they are still waiting for it; then their processes on the workstation end.
  const std::string gate = "/tmp/malformed-gate-" + std::to_string(::getpid());
  std::filesystem::remove(gate);
  struct Release {
    std::string path;
    ~Release() { std::ofstream{path}; }
  } release{gate};
  auto waiting_line = [&](int i) {
    return "until [ -e " + gate + " ]; do sleep 1; done; echo waiting " + std::to_string(i);
  };
  // Silent until the broken reply comes, however late: the idle limit is not what this test is about.
  ::ssh::RemoteCalls silent = calls_;
  silent.idle_limit = std::chrono::minutes(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto waiting = [&silent](std::string line) -> asio::awaitable<Result> {
      co_return co_await silent.relayed(std::move(line), "");
    };
    std::vector<rt::Task<Result>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(rt::spawn(waiting(waiting_line(i))));
    ASSERT_TRUE(rt::test::until([&] { return call_number(waiting_line(2)).has_value(); }));
    const auto broken = call("#raw-reply:" + platform::base::base64_encode(c.reply));
    EXPECT_EQ(shown(broken), "failed: " + c.failure);
    for (auto& w : waiters) {
      auto r = w.join();
      ASSERT_TRUE(r);
      EXPECT_EQ(shown(*r), "failed: " + c.failure);
    }
    const auto relays_before = relays_started();
    auto next = call("echo again");
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->out, "again\n");
    EXPECT_EQ(relays_started(), relays_before + 1);
  }
}

TEST_F(RemoteCallsTest, InputsUpTo16MiBPassAndLargerOnesNeverReachTheWorkstation) {
  const auto relays_before = relays_started();
  EXPECT_EQ(call("wc -c", std::string(::ssh::kMaxInput + 1, 'x')),
            Result(platform::base::unexpected(std::string(::ssh::kInputTooLarge))));
  EXPECT_EQ(relays_started(), relays_before);  // no relay was started for it
  EXPECT_EQ(call("wc -c", std::string(::ssh::kMaxInput, 'x')), Result(::ssh::CallOutput{"16777216\n", "", 0u}));
  EXPECT_EQ(call("echo \xff"), Result(platform::base::unexpected(std::string(call_relay::kCommandNotUtf8))));
}

TEST_F(RemoteCallsTest, TheNinthInteractiveCallWaitsWhileBackgroundCallsGoOn) {
  std::atomic<int> order{0};
  std::array<std::atomic<int>, 10> finished_at{};
  auto timed = [&](::ssh::RemoteCalls calls, std::string command, int slot) -> asio::awaitable<bool> {
    auto r = co_await calls.relayed(std::move(command), "");
    finished_at[static_cast<std::size_t>(slot)] = ++order;
    co_return r.has_value();
  };
  std::vector<rt::Task<bool>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(rt::spawn(timed(calls_, "sleep 1.5", i)));
  ASSERT_TRUE(rt::test::until([&] { return calls_.lanes->interactive.available() == 0; }));
  tasks.push_back(rt::spawn(timed(calls_, "true", 8)));
  ::ssh::RemoteCalls background = calls_;
  background.lane = ::ssh::Lane::background;
  tasks.push_back(rt::spawn(timed(background, "true", 9)));
  for (auto& t : tasks) {
    auto r = t.join();
    EXPECT_TRUE(r && *r);
  }
  EXPECT_EQ(finished_at[9], 1);  // the background call went first
  int first_of_eight = 100;
  for (int i = 0; i < 8; ++i)
    first_of_eight = std::min(first_of_eight, finished_at[static_cast<std::size_t>(i)].load());
  EXPECT_GT(finished_at[8], first_of_eight);  // the ninth waited for one of the eight
}

}  // namespace
}  // namespace ssh_tests
