// Command runs end to end on the rig's real sshd: output and exit statuses of real commands in a pseudo-terminal,
// the command as bash receives it, stopping, a cut link, sign-out, and a run started again under its identifier.
#include "src/terminals/command_runs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/rt/test_support.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace json = platform::json;
namespace rt = platform::rt;
using platform::rt::test::run;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto kWorkstation = *remote::ids::WorkstationId::parse("ws-runs-1");
constexpr const char* kAppId = "dev.quarnos.commandruns";

workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }

class CommandRuns : public service_test::RigTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(std::string(kWorkstation.text())));
    emit = [this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(mu);
      events.emplace_back(std::string(event), payload);
    };
  }
  void TearDown() override {
    run(app->close_connections());
    std::this_thread::sleep_for(100ms);  // pumps closed by the sign-out end before the state goes
    RigTest::TearDown();
  }

  platform::base::Result<void, std::string> start(const std::string& id, const std::string& command) {
    remote::commands::Context at{emit, app->account, app->connection, app->outdated_hosts};
    return run(command_runs::run(at, app->command_runs, kWorkstation, id, command, std::nullopt));
  }
  lib::Answer dispatch(const std::string& name, json::Value payload) {
    return service_test::dispatch(kAppId, app, name, std::move(payload));
  }

  // What the run's output events carry, decoded and joined.
  std::string output(const std::string& id) {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& [name, payload] : events)
      if (name == command_runs::output_event(id))
        out += platform::base::base64_decode(payload.get<std::string>()).value_or("<not base64>");
    return out;
  }
  // The payloads of the run's exit events, in order.
  std::vector<json::Value> exits(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : events)
      if (name == command_runs::exit_event(id)) out.push_back(payload);
    return out;
  }
  bool exited(const std::string& id, std::size_t times = 1) {
    return rt::test::until([&] { return exits(id).size() >= times; });
  }
  std::vector<std::string> running() { return run(app->command_runs.running()); }

  connection::dial::Emit emit;
  std::mutex mu;
  std::vector<std::pair<std::string, json::Value>> events;
};

TEST_F(CommandRuns, OutputAndExitStatusOfRealCommands) {
  struct Case {
    std::string command, output;
    json::Value exit;
  } cases[] = {
      {"printf 'a%sb' -", "a-b", 0},
      {"printf out; exit 3", "out", 3},
      // Standard error comes through the pseudo-terminal too; bash's answer to a missing command is 127.
      {"no-such-command-here", "no-such-command-here: command not found", 127},
      // Quotes and a leading space arrive as typed.
      {R"(  printf '%s|' "it's" 'a "b"')", R"(it's|a "b"|)", 0},
      // The dumb terminal type, colours off, and the run's size.
      {R"x(printf '%s %s %s' "$TERM" "$NO_COLOR" "$(stty size)")x", "dumb 1 30 120", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "run-" + std::to_string(n++);
    ASSERT_TRUE(start(id, c.command)) << c.command;
    ASSERT_TRUE(exited(id)) << c.command;
    EXPECT_NE(output(id).find(c.output), std::string::npos) << c.command << " gave " << output(id);
    EXPECT_EQ(exits(id), std::vector<json::Value>{c.exit}) << c.command;
  }
  EXPECT_TRUE(running().empty());
}

TEST_F(CommandRuns, TheCommandsRefuseBlankCommandsAndBadPlaces) {
  struct Case {
    json::Value payload;
    std::string failure;
  } cases[] = {
      {{{"workstationId", "ws-runs-1"}, {"id", "b"}, {"command", " \n\t "}}, "There is no command to run."},
      {{{"workstationId", "ws-runs-1"}, {"id", "b"}, {"command", ""}}, "There is no command to run."},
      {{{"workstationId", "ws-runs-1"}, {"id", "b"}, {"command", "true"}, {"place", {{"worktree", "w"}}}},
       "invalid args `place` for command `command_run`: "},
  };
  for (const auto& c : cases) {
    auto answer = dispatch("command_run", c.payload);
    ASSERT_FALSE(answer) << c.payload.dump();
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.failure)) << answer.error().dump();
  }
  std::lock_guard lock(mu);
  EXPECT_TRUE(events.empty());
}

TEST_F(CommandRuns, StopInterruptsTheCommandBeforeItsGraceRunsOut) {
  // The shell has to be running before the interrupt: a Ctrl+C that reaches the terminal before its foreground
  // process exists is dropped, and only the grace's close would end the run.
  ASSERT_TRUE(start("long", "printf ready; sleep 100"));
  EXPECT_EQ(running(), std::vector<std::string>{"long"});
  ASSERT_TRUE(rt::test::until([&] { return output("long").find("ready") != std::string::npos; }));
  std::atomic<bool> stop_returned{false};
  std::thread stopper([&] {
    EXPECT_TRUE(dispatch("command_stop", {{"id", "long"}}));
    stop_returned = true;
  });
  ASSERT_TRUE(exited("long"));
  // Ended while the stop still waited out its grace: the interrupt ended it, not the close after the grace.
  const bool ended_within_grace = !stop_returned;
  stopper.join();
  EXPECT_TRUE(ended_within_grace);
  // Ended by the interrupt's signal: no exit status.
  EXPECT_EQ(exits("long"), std::vector<json::Value>{json::Value()});
  EXPECT_TRUE(running().empty());

  // Nothing registered: at once.
  const auto t1 = Clock::now();
  EXPECT_TRUE(dispatch("command_stop", {{"id", "nothing"}}));
  EXPECT_LT(Clock::now() - t1, 1s);
}

TEST_F(CommandRuns, ACutLinkOrASignOutEndsTheRunWithoutAStatus) {
  ASSERT_TRUE(start("cut", "sleep 100"));
  ASSERT_TRUE(rig().drop());
  ASSERT_TRUE(exited("cut"));
  EXPECT_EQ(exits("cut"), std::vector<json::Value>{json::Value()});
  EXPECT_TRUE(running().empty());

  ASSERT_TRUE(start("out", "sleep 100"));
  run(app->close_connections());
  ASSERT_TRUE(exited("out"));
  EXPECT_EQ(exits("out"), std::vector<json::Value>{json::Value()});
  EXPECT_TRUE(running().empty());
}

TEST_F(CommandRuns, ARunStartedAgainOutlivesTheOldRunsEnd) {
  ASSERT_TRUE(start("again", "sleep 100"));
  ASSERT_TRUE(start("again", "sleep 2; printf done"));
  // The old run is closed at once; the new one runs on to its own end.
  ASSERT_TRUE(exited("again"));
  EXPECT_EQ(exits("again").front(), json::Value());
  EXPECT_EQ(running(), std::vector<std::string>{"again"});
  ASSERT_TRUE(exited("again", 2));
  EXPECT_EQ(exits("again"), (std::vector<json::Value>{json::Value(), 0}));
  EXPECT_EQ(output("again"), "done");
  EXPECT_TRUE(running().empty());
}

}  // namespace
