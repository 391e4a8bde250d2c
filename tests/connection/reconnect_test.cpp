// The reconnect supervisor against the rig: links cut and stalled by the rig, access answered by the fake service,
// the device key in a real Secret Service (run inside keyring-session). What outlives a connection is a stand-in
// terminal the test keeps or lets go; the wake task's clocks and sleep are the test's.
#include "src/connection/reconnect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/connections_state.hpp"
#include "src/connection/ensure.hpp"
#include "src/shell/connection_commands.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace dial = connection::dial;
namespace json = platform::json;
namespace pssh = platform::ssh;
namespace rt = platform::rt;
namespace sup = connection::supervisor;
using namespace std::chrono_literals;
using fake_service::FakeService;
using platform::rt::test::run;
using Steady = std::chrono::steady_clock;

const auto kOne = *remote::ids::WorkstationId::parse("ws-rc-1");
const auto kTwo = *remote::ids::WorkstationId::parse("ws-rc-2");
const std::string kOneText = "ws-rc-1";
const std::string kOneAccess = "/v1/workstations/ws-rc-1/access";

// One rig for the program.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }
using service_test::device_public_line;

// A sleep that ends only when cancelled (a wait only the wake signal ends).
asio::awaitable<void> forever(rt::Clock::duration) { co_await rt::sleep(24h); }

class Reconnect : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeService>();
    auto signed_in = service_test::signed_in_app(*fake);
    ASSERT_TRUE(signed_in) << signed_in.error();
    app = std::move(signed_in->app);
    dropped.emplace(std::move(signed_in->dropped));
    fake->script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
    rig().authorize(device_public_line());
    for (const auto* id : {"ws-rc-1", "ws-rc-2"})
      fake->add_workstation(id, {rig().ws_url(), rig().user(), rig().host_keys()});
    emit = [this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(Steady::now(), std::string(event) + " " + payload.dump());
    };
    hooks.terminals.on = [this](std::string workstation) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> held;
      if (workstation == kOneText && terminal_kept.load()) held.push_back("term-1");
      co_return held;
    };
    hooks.terminals.attach = [this](std::string) -> asio::awaitable<platform::base::Result<void, std::string>> {
      ++reattached;
      co_return platform::base::Result<void, std::string>();
    };
    timing.jitter = [] { return 0.0; };
  }

  void TearDown() override {
    terminal_kept = false;
    if (handle) {
      running.stop();
      run(app->close_connections());
      // A reconnect that waits wakes, finds nothing wanted any more and ends idle.
      ASSERT_TRUE(rt::test::until([&] {
        for (const auto& w : supervising()) run(sup::retry(*handle, w));
        return supervising().empty();
      }));
      std::this_thread::sleep_for(50ms);
    }
    auth::forget();
  }

  void start() {
    handle = std::make_shared<const sup::App>(
        sup::App{emit, app->account, app->connection, hooks, timing, dial::DialHooks{}, nullptr});
    running = sup::start(handle, std::move(*dropped));
  }

  platform::base::Result<ssh::LiveConnection, dial::DialError> ensure(const remote::ids::WorkstationId& id) {
    return run(dial::ensure_live_connection(emit, app->account, app->connection, id));
  }
  std::optional<ssh::LiveConnection> live(const std::string& id) { return run(app->connection.connections.live(id)); }
  std::set<std::string> supervising() {
    return run([](lib::AppState& a) -> asio::awaitable<std::set<std::string>> {
      auto s = co_await a.connection.supervisor.supervising.lock();
      co_return *s;
    }(*app));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& [at, text] : events) out.push_back(text);
    return out;
  }
  void forget_events() {
    std::lock_guard lock(mu);
    events.clear();
  }
  // Whether the reconnect of `id` has ended on a live connection other than `old_serial`.
  bool back(const std::string& id, std::uint64_t old_serial) {
    auto now = live(id);
    return now && now->serial != old_serial && !supervising().contains(id);
  }
  // A command as the dispatcher runs it, from the main window.
  lib::Answer command(std::string name, json::Value payload) {
    platform::framework::Request request{std::move(name),
                                         platform::framework::Payload(std::move(payload)),
                                         {},
                                         "main",
                                         platform::framework::Responder::make([](bool, const std::string&) {})};
    auto managed = std::make_shared<lib::Managed>();
    managed->app_state = std::shared_ptr<lib::AppState>(app.get(), [](lib::AppState*) {});
    return run(lib::run_command(
        lib::Call{service_test::test_app("dev.quarnos.reconnecttest"), std::move(request), std::move(managed)}));
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<lib::AppState> app;
  std::optional<rt::Receiver<lib::DropNotice>> dropped;
  dial::Emit emit;
  sup::Hooks hooks;
  sup::Timing timing;
  sup::Handle handle;
  sup::Running running;
  std::atomic<bool> terminal_kept{false};
  std::atomic<int> reattached{0};
  std::atomic<int> ticks{0}, probes{0};
  std::atomic<long long> wall_ahead_ms{0};
  std::mutex mu;
  std::vector<std::pair<Steady::time_point, std::string>> events;
};

TEST_F(Reconnect, ACutLinkComesBackThroughWaitingAndConnectingAndReattaches) {
  start();
  terminal_kept = true;
  auto first = ensure(kOne);
  ASSERT_TRUE(first) << first.error().message;
  forget_events();
  ASSERT_TRUE(rig().drop());
  ASSERT_TRUE(rt::test::until([&] { return back(kOneText, first->serial); })) << json::dump(json::Value(seen()));
  EXPECT_EQ(reattached.load(), 1);
  // The dial's own connecting and connected, and around them the supervisor's: its connected once when the dial
  // succeeds and once more after re-attaching.
  EXPECT_EQ(
      seen(),
      (std::vector<std::string>{
          R"(connection:state {"attempt":0,"error":"The connection to your workstation dropped.","retry_in_ms":250,"state":"waiting","workstation_id":"ws-rc-1"})",
          R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-rc-1"})",
          R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-rc-1"})",
          R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})",
          R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})",
          R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})",
      }));
}

TEST_F(Reconnect, ALinkNobodyNeedsIsShownIdleAndNotDialled) {
  start();
  auto first = ensure(kOne);
  ASSERT_TRUE(first) << first.error().message;
  forget_events();
  const int dials = fake->count("POST", kOneAccess);
  ASSERT_TRUE(rig().drop());
  ASSERT_TRUE(rt::test::until([&] { return !seen().empty(); }));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(seen(), (std::vector<std::string>{R"(connection:state {"state":"idle","workstation_id":"ws-rc-1"})"}));
  EXPECT_TRUE(supervising().empty());
  EXPECT_FALSE(live(kOneText));
  EXPECT_EQ(fake->count("POST", kOneAccess), dials);
  EXPECT_EQ(reattached.load(), 0);
}

TEST_F(Reconnect, ANoticeOfAnOlderConnectionLeavesTheCurrentOneAlone) {
  start();
  terminal_kept = true;
  auto current = ensure(kOne);
  ASSERT_TRUE(current) << current.error().message;
  forget_events();
  run(sup::dropped(handle, kOneText, current->serial - 1));
  auto still = live(kOneText);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->serial, current->serial);
  EXPECT_FALSE(current->connection.is_closed());
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(supervising().empty());
}

TEST_F(Reconnect, TwoHandOversBeforeTheRequestTaskRunsStartOneReconnect) {
  timing.wait = forever;
  terminal_kept = true;
  run(app->connection.supervisor.request(kOneText));
  run(app->connection.supervisor.request(kOneText));
  start();
  ASSERT_TRUE(rt::test::until([&] { return !seen().empty(); }));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(seen().size(), 1u) << "one reconnect task, waiting";
  EXPECT_EQ(supervising(), (std::set<std::string>{kOneText}));
  // A hand-over while its task runs changes nothing.
  run(app->connection.supervisor.request(kOneText));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(seen().size(), 1u);
}

// The dial failed with a retryable error and the workstation is wanted for that alone: the reconnect waits (here
// for ever), the member's retry makes it dial at once, and the success ends it connected, not idle, although the
// success clears the very failure that kept it wanted.
TEST_F(Reconnect, ARetryCutsALongWaitShortAndTheSuccessEndsConnected) {
  // Without a reconnect, a retry only touches the failure cache.
  ASSERT_TRUE(command("connection_retry", json::Value{{"workstationId", "not checked!"}}).has_value());
  EXPECT_EQ(run([](lib::AppState& a) -> asio::awaitable<std::uint64_t> {
              auto m = co_await a.connection.attempts.memory.lock();
              co_return m->workstations.at("not checked!").generation;
            }(*app)),
            1u);
  EXPECT_FALSE(command("connection_retry", json::Value::object()).has_value());

  timing.wait = forever;
  start();
  fake->script("POST", kOneAccess, {503, R"({"error":{"message":"Busy."}})", {}, {}});
  auto busy = ensure(kOne);
  ASSERT_FALSE(busy);
  ASSERT_TRUE(busy.error().retryable);
  ASSERT_TRUE(rt::test::until([&] { return supervising().contains(kOneText) && seen().size() == 3; }));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(fake->count("POST", kOneAccess), 1) << "still waiting";

  fake->script("POST", kOneAccess,
               {200,
                json::dump(json::Value{
                    {"ssh", {{"url", rig().ws_url()}, {"user", rig().user()}, {"host_keys", rig().host_keys()}}}}),
                {},
                {}});
  auto answered = command("connection_retry", json::Value{{"workstationId", kOneText}});
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->is_null());
  ASSERT_TRUE(rt::test::until([&] { return back(kOneText, 0); }));
  auto shown = seen();
  ASSERT_EQ(shown.size(), 8u) << json::dump(json::Value(shown));
  EXPECT_EQ(
      shown[2],
      R"(connection:state {"attempt":0,"error":"The connection to your workstation dropped.","retry_in_ms":250,"state":"waiting","workstation_id":"ws-rc-1"})");
  EXPECT_EQ(shown[3], R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-rc-1"})");
  EXPECT_EQ(shown[5], R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})");
  EXPECT_EQ(shown[6], R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})");
  EXPECT_EQ(shown[7], R"(connection:state {"state":"connected","workstation_id":"ws-rc-1"})");
}

TEST_F(Reconnect, ANetworkChangeFindsAStalledLinkWithinTheProbeLimit) {
  start();
  auto first = ensure(kOne);
  ASSERT_TRUE(first) << first.error().message;
  // A live link answers: nothing changes.
  ASSERT_TRUE(command("connection_network_changed", json::Value::object()).has_value());
  ASSERT_TRUE(live(kOneText));

  ASSERT_TRUE(rig().stall());
  const auto t0 = Steady::now();
  auto answered = command("connection_network_changed", json::Value::object());
  const auto took = Steady::now() - t0;
  ASSERT_TRUE(rig().resume());
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->is_null());
  EXPECT_FALSE(live(kOneText)) << "the stalled connection is still in the registry";
  EXPECT_GE(took, sup::kProbeLimit - 100ms);
  EXPECT_LT(took, sup::kProbeLimit + 1500ms);
}

TEST_F(Reconnect, TheWakeTaskProbesEveryConnectionOnlyAfterTheWallClockJumpedAhead) {
  const auto wall_base = std::chrono::system_clock::now();
  const auto monotonic_base = Steady::now();
  auto go = std::make_shared<rt::Notify>();
  // Every look at the clocks finds 5 s of monotonic time gone, and the wall clock as far ahead as the test says.
  timing.monotonic = [this, monotonic_base] { return monotonic_base + ticks.load() * 5s; };
  timing.wall = [this, wall_base] {
    return wall_base + ticks.load() * 5s + std::chrono::milliseconds(wall_ahead_ms.load());
  };
  timing.tick = [this, go](rt::Clock::duration) -> asio::awaitable<void> {
    co_await go->wait();
    ++ticks;
  };
  timing.probe = [this](pssh::Client) -> asio::awaitable<bool> {
    ++probes;
    co_return true;
  };
  ASSERT_TRUE(ensure(kOne));
  ASSERT_TRUE(ensure(kTwo));
  start();
  struct Case {
    const char* what;
    std::chrono::milliseconds jump;
    int probed;
  };
  const Case cases[] = {
      {"no sleep", 0ms, 0},     {"21 s slept", 21s, 2},           {"exactly 20 s", 20s, 0},
      {"20.001 s", 20001ms, 2}, {"wall clock set back", -60s, 0}, {"10 minutes slept", 10min, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = probes.load();
    const int tick = ticks.load();
    wall_ahead_ms += c.jump.count();
    go->notify_one();
    // The probes of one look end before the next sleep begins: the second tick's wake-up is taken only then.
    ASSERT_TRUE(rt::test::until([&] { return ticks.load() == tick + 1; }));
    go->notify_one();
    ASSERT_TRUE(rt::test::until([&] { return ticks.load() == tick + 2; }));
    EXPECT_EQ(probes.load() - before, c.probed);
  }
}

// ---- soak --------------------------------------------------------------------------------------------------------

// What a call may end with while its link is cut under it: the relay's own closing text (with what the agent
// said on its way out), the SSH client's text when the relay's channel can't be opened on a session that just
// ended, or a dial that fails while the link is down.
bool known_failure(const std::string& text) {
  return text.starts_with(ssh::kClosedBeforeAnswer) || text == "the SSH session has ended" ||
         text.starts_with("dial: ") || text.starts_with("killed: ");
}

// One relayed call on the workstation's connection (dialled if need be): its output, or what it failed with.
asio::awaitable<std::string> call_once(lib::AppState& app, dial::Emit emit, int n) {
  auto calls = co_await dial::ensure_connection(emit, app.account, app.connection, kOne);
  if (!calls) co_return "dial: " + calls.error().message;
  std::string command = "echo " + std::to_string(n);
  auto answer = co_await calls->relayed(std::move(command), "");
  if (!answer) co_return std::move(answer).error();
  // The workstation's side of a cut link may end the command before it wrote.
  if (!answer->exit) co_return "killed: by a signal";
  if (*answer->exit != 0) co_return "killed: exit " + std::to_string(*answer->exit);
  if (answer->out.empty()) co_return "no output, exit 0, standard error: " + answer->err;
  co_return answer->out;
}

TEST_F(Reconnect, SoakTwoHundredCutsWhileCallsRunEndConnected) {
  timing.jitter = {};  // the real back-off
  start();
  terminal_kept = true;
  auto first = ensure(kOne);
  ASSERT_TRUE(first) << first.error().message;
  std::uint64_t serial = first->serial;
  std::mt19937 random(12345);
  std::vector<double> return_ms;
  std::map<std::string, int> failures;
  int answered = 0;
  // Relayed calls that answered exit 0 without their output: the relay lost it (the agent sends the exit code
  // only after the command's output has ended).
  int silent = 0;
  // No deadline for the whole soak: a slow machine takes longer per round, which is no fault; each return has a
  // guard against a hang instead. A loaded machine can fail a dial or two and wait out their back-off: minutes guard
  // a hang, not the return. A call made while the link is down waits for that return, so its own guard is longer.
  constexpr auto kReturnGuard = 3min;
  constexpr auto kCallGuard = kReturnGuard + 1min;
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> calling{true};
    std::vector<std::thread> callers;
    std::mutex results_mu;
    for (int c = 0; c < 3; ++c) {
      callers.emplace_back([&, c] {
        for (int n = c * 1000; calling.load(); ++n) {
          auto raced = run(rt::timeout(kCallGuard, call_once(*app, emit, n)));
          std::lock_guard lock(results_mu);
          if (!raced) {
            ++failures["a call hung"];
          } else if (*raced == std::to_string(n) + "\n") {
            ++answered;
          } else if (raced->starts_with("no output, exit 0")) {
            ++silent;
          } else if (!known_failure(*raced)) {
            ++failures[*raced];
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(random)));
    ASSERT_TRUE(rig().drop());
    const auto returned = Steady::now();  // the rig takes new links again at once
    const bool came_back = rt::test::until([&] { return back(kOneText, serial); }, kReturnGuard);
    const auto took = Steady::now() - returned;
    calling = false;
    for (auto& t : callers) t.join();
    ASSERT_TRUE(came_back) << "round " << round << " didn't come back";
    return_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    serial = live(kOneText)->serial;
  }
  std::sort(return_ms.begin(), return_ms.end());
  const double median = return_ms[return_ms.size() / 2];
  std::cout << "reconnect soak: " << return_ms.size() << " cuts, " << answered << " calls answered, median return "
            << median << " ms, slowest " << return_ms.back() << " ms, " << silent << " exited 0 without output\n";
  for (const auto& [text, count] : failures) ADD_FAILURE() << count << " x " << text;
  EXPECT_EQ(silent, 0) << "a relayed call lost its output";
  EXPECT_GT(answered, 0);
  EXPECT_LT(median, 3000.0) << "the goal is under a second";
  auto last = live(kOneText);
  ASSERT_TRUE(last);
  EXPECT_EQ(run(call_once(*app, emit, 7)), "7\n");
  EXPECT_TRUE(supervising().empty());
}

}  // namespace
