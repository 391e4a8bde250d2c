// terminal_kill as the interface calls it: through the dispatcher, on a dialled connection to a terminal workstation
// (tmux only), its stop script relayed by the fake agent's call relay.
#include "src/terminals/terminal_kill.hpp"

#include <gtest/gtest.h>

#include "platform/framework/framework.hpp"
#include "src/shell/dispatch.hpp"
#include "src/terminals/terminal_runtime.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/terminals/terminal_workstation.hpp"

namespace {

namespace json = platform::json;
namespace rt = remote::terminal_runtime;
using namespace terminal_tests;

constexpr const char* kWorkstation = "ws-terminals-1";

class TerminalKill : public service_test::RigTest {
 protected:
  // One rig serves all tests of the suite, so a test that leaves records in its home directory can
  // affect the ones after it.
  static void SetUpTestSuite() { ws_ = new Workstation(workstation_rig::TerminalTools::tmux); }
  static void TearDownTestSuite() {
    delete ws_;
    ws_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ws_ && ws_->ready());
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWorkstation, ws().rig()));
  }
  void TearDown() override {
    // The application may be missing if SetUp failed, as TearDown runs even then.
    if (app) platform::rt::test::run(app->close_connections());
    RigTest::TearDown();
  }
  Workstation& ws() { return *ws_; }

  lib::Answer command(json::Value payload, std::string window = "main") {
    return command("terminal_kill", std::move(payload), std::move(window));
  }
  lib::Answer command(std::string name, json::Value payload, std::string window) {
    // The responder does nothing because the answer is taken from what run_command returns.
    platform::framework::Request request{std::move(name),
                                         platform::framework::Payload(std::move(payload)),
                                         {},
                                         std::move(window),
                                         platform::framework::Responder::make([](bool, const std::string&) {})};
    // The command finds the application under test through this state, so it works on the
    // connection and the terminals that the test itself inspects.
    auto managed = std::make_shared<lib::Managed>();
    managed->app_state = app;
    return platform::rt::test::run(lib::run_command(
        lib::Call{service_test::test_app("dev.quarnos.terminalstest"), std::move(request), std::move(managed)}));
  }
  // With no value for `group` the key is left out altogether, which is how a call for a single
  // terminal looks.
  static json::Value args(const std::string& name, std::optional<bool> group) {
    json::Value a = json::Value::object();
    a["workstationId"] = kWorkstation;
    a["name"] = name;
    if (group) a["group"] = *group;
    return a;
  }

  static inline Workstation* ws_ = nullptr;
};

TEST_F(TerminalKill, StopsOneTerminalOrAGroupAndAnswersNull) {
  auto root = ws().open(rt::grouped_terminal_command(*remote::ids::TmuxName::parse("k-root"),
                                                     *remote::ids::TmuxName::parse("k-root"), {}, {}, false));
  auto member = ws().open(rt::grouped_terminal_command(*remote::ids::TmuxName::parse("k-member"),
                                                       *remote::ids::TmuxName::parse("k-root"), {}, {}, false));
  // Both sessions must be up before the first kill, or a list without the member could just mean
  // that it hadn't started yet.
  ASSERT_TRUE(eventually([&] { return ws().tmux_sessions().size() == 2; }));

  auto one = command(args("k-member", std::nullopt));
  ASSERT_TRUE(one) << one.error().dump();
  EXPECT_TRUE(one->is_null());
  // Stopping the member leaves the root of its group running.
  EXPECT_EQ(ws().tmux_sessions(), std::vector<std::string>{"quarn-k-root"});
  // A stop also leaves a marker file behind, named by core_name() of the terminal; stopping a
  // group leaves ".closed" in the group's directory instead.
  EXPECT_TRUE(fs::exists(ws().file(".quarn/terminal-stopped/" + rt::core_name("k-member"))));

  auto group = command(args("k-root", true));
  ASSERT_TRUE(group) << group.error().dump();
  EXPECT_TRUE(group->is_null());
  EXPECT_TRUE(ws().tmux_sessions().empty());
  EXPECT_TRUE(fs::exists(ws().file(".quarn/terminal-groups/" + rt::core_name("k-root") + "/.closed")));
}

TEST_F(TerminalKill, AFailedStopAnswersTheWholeStandardError) {
  // A marker the group kill refuses, behind a supervisor that can't be run: the script's own text comes back.
  const std::string group = ".quarn/terminal-groups/" + rt::core_name("k-bad");
  // The record holds a name with a space in it, which isn't a valid terminal name, so the script
  // gives up with its own message.
  ws().write(group + "/quarn-0bad", "bad name\n");
  auto answer = command(args("k-bad", true));
  // Removed before the assertions, so that a failing one can't leave the bad record on the shared
  // rig.
  fs::remove_all(ws().file(group));
  ASSERT_FALSE(answer);
  // The text is passed on whole, down to its closing line break.
  EXPECT_EQ(answer.error(), json::Value("Could not stop the terminal: Invalid terminal group record.\n"));
}

TEST_F(TerminalKill, ArgumentsAreCheckedBeforeAnythingRuns) {
  json::Value bad = args("not a name", std::nullopt);
  auto answer = command(bad);
  ASSERT_FALSE(answer);
  // The refusal names the argument, the command and the value, quoted as it was sent.
  EXPECT_EQ(answer.error(), json::Value("invalid args `name` for command `terminal_kill`: \"not a name\" isn't a "
                                        "valid terminal name."));
}

// The other terminal commands on the same application: the agents probe over the connection, and the registry's
// commands with their window rule and owner check.
TEST_F(TerminalKill, TheAgentsProbeNamesTheInstalledAgents) {
  json::Value a = json::Value::object();
  a["workstationId"] = kWorkstation;
  // A panel window may ask as well as the main one; "web-1" below is neither and is refused.
  auto found = command("terminal_agents", a, "popout-3");
  ASSERT_TRUE(found) << found.error().dump();
  EXPECT_EQ(*found, json::Value::parse(R"(["claude","codex","opencode"])"));
  auto refused = command("terminal_agents", a, "web-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), json::Value("Terminals are available in the main window and panel windows."));
}

TEST_F(TerminalKill, CommandsOnATerminalAreForItsOwnerOnly) {
  const auto spec =
      terminals::TerminalSpec{"popout-1", kWorkstation, *remote::ids::TmuxName::parse("t"), {}, {}, {}, 80, 24, false};
  // Put straight into the registry, with no dial and no tmux session, since the checks below need
  // only an entry with an owner.
  platform::rt::test::run(app->terminals.register_terminal("term-1", spec));
  const json::Value close_args = json::Value::parse(R"({"id":"term-1"})");
  struct Case {
    std::string command;
    json::Value args;
  } cases[] = {
      {"terminal_write", json::Value::parse(R"({"id":"term-1","data":"ls"})")},
      {"terminal_resize", json::Value::parse(R"({"id":"term-1","cols":1,"rows":0})")},
      {"terminal_flow", json::Value::parse(R"({"id":"term-1","isPaused":true})")},
      {"terminal_close", close_args},
  };
  // Three callers for each command: a window that may use terminals but doesn't own this one, a
  // window that may not use them at all, and an allowed window with an unknown identifier.
  for (const auto& c : cases) {
    auto other = command(c.command, c.args, "main");
    ASSERT_FALSE(other) << c.command;
    EXPECT_EQ(other.error(), json::Value("This terminal belongs to another window.")) << c.command;
    auto outside = command(c.command, c.args, "web-1");
    ASSERT_FALSE(outside) << c.command;
    EXPECT_EQ(outside.error(), json::Value("Terminals are available in the main window and panel windows."));
    // An identifier that was never opened: nothing happens.
    json::Value unknown = c.args;
    unknown["id"] = "never-opened";
    auto none = command(c.command, unknown, "main");
    ASSERT_TRUE(none) << c.command;
    // An unknown identifier is answered with null, not an error, so a call that comes after its
    // terminal has ended does no harm.
    EXPECT_TRUE(none->is_null());
  }
  // The owner's resize was stored at least 2 x 2; its close removes the terminal.
  EXPECT_EQ(platform::rt::test::run(app->terminals.spec("term-1"))->cols, 80u);
  // Index 1 is the resize case, so the order of the table matters here. The width was still 80
  // after the refused calls; the owner's request for 1 column is stored as 2.
  auto resized = command("terminal_resize", cases[1].args, "popout-1");
  ASSERT_TRUE(resized);
  EXPECT_EQ(platform::rt::test::run(app->terminals.spec("term-1"))->cols, 2u);
  auto closed = command("terminal_close", close_args, "popout-1");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->is_null());
  EXPECT_FALSE(platform::rt::test::run(app->terminals.spec("term-1")));
}

TEST(TerminalKillFailure, ExitZeroIsSuccessAndAnythingElseCarriesStandardError) {
  // Status 0 gives no failure even with text on standard error. Any other status, or none at all,
  // gives the prefix and the text with its spaces and line breaks kept. A byte that isn't valid
  // UTF-8 becomes U+FFFD: ff turns into ef bf bd.
  struct Case {
    ssh::CallOutput output;
    std::optional<std::string> failure;
  } cases[] = {
      {{"", "noise\n", 0u}, std::nullopt},
      {{"", "  first\n\n second  \n", 1u}, "Could not stop the terminal:   first\n\n second  \n"},
      {{"", "", 3u}, "Could not stop the terminal: "},
      {{"", "killed\n", std::nullopt}, "Could not stop the terminal: killed\n"},
      {{"", "bad \xff byte", 1u}, "Could not stop the terminal: bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::terminal_kill::failure(c.output), c.failure) << c.output.err;
}

}  // namespace
