// The terminal runtime script on a real workstation: sshd with the user's login shell /bin/sh, real tmux, flock and
// jq, and fakes of the process supervisor, its attach client and the coding agents (tests/fixtures/workstation/
// terminal-tools). Each setup has a rig of its own: tmux only; tmux with the supervisor and attach client; neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "src/terminals/terminal_runtime.hpp"
#include "tests/terminals/terminal_workstation.hpp"

namespace {

using namespace remote;
using namespace terminal_tests;
using workstation_rig::TerminalTools;
namespace rt = remote::terminal_runtime;

// The parse result is dereferenced unchecked here and in the helpers below, so callers must pass
// text that parses as a valid name, path or prompt.
ids::TmuxName tmux_name(const std::string& text) { return *ids::TmuxName::parse(text); }

// With an empty root the terminal is the root of its own group: terminal("join") passes "join" as
// both name and root, while terminal("g-member", "g-root") puts the terminal in another one's
// group.
std::string terminal(const std::string& name, const std::string& root = {},
                     std::optional<terminal_place::TerminalPlace> place = std::nullopt,
                     std::optional<terminal_launch::TerminalLaunch> launch = std::nullopt, bool reopen = false) {
  return rt::grouped_terminal_command(tmux_name(name), tmux_name(root.empty() ? name : root), place, launch, reopen);
}

// With group set, the name is taken as a group's root and the script closes the whole group;
// otherwise it stops that one terminal.
std::string stop(const std::string& name, bool group = false) { return rt::stop_script(tmux_name(name), group); }

// A place with a project and nothing else: the worktree, checkout directory, ports and discussion
// stay empty.
terminal_place::TerminalPlace project(const std::string& p) { return {*ids::ProjectPath::parse(p), {}, {}, {}, {}}; }

// Without a prompt the field stays unset, which is how the tests ask for an agent line that
// carries no prompt argument.
terminal_launch::TerminalLaunch launch(ids::Agent agent, host_vocabulary::Mode mode,
                                       std::optional<std::string> prompt = std::nullopt) {
  terminal_launch::TerminalLaunch l;
  l.agent = agent;
  l.mode = mode;
  if (prompt) l.prompt = *ids::AgentPrompt::parse(*prompt);
  return l;
}

// The shell in the terminal ran what was typed: the marker only shows once the shell expanded it.
bool shell_answers(Screen& screen, const std::string& tag) {
  // The terminal echoes the typed line with $((6*7)) still in it, so tag-42 can come only from the
  // shell's own output. Use a new tag for each call on one terminal, or an earlier answer could be
  // taken for this one.
  screen.type("echo " + tag + "-$((6*7))\r");
  return screen.wait_for(tag + "-42");
}

// The arguments a fake coding agent was started with.
std::vector<std::string> agent_argv(const Workstation& ws, const std::string& agent) {
  // The file holds each argument followed by a NUL, so newlines, spaces and quotes inside an
  // argument survive: "--auto", NUL, "--prompt=go", NUL gives two entries. Bytes after the last
  // NUL are not returned.
  const std::string raw = ws.read(".agent-argv/" + agent);
  std::vector<std::string> args;
  std::string::size_type at = 0;
  for (auto nul = raw.find('\0'); nul != std::string::npos; nul = raw.find('\0', at)) {
    args.push_back(raw.substr(at, nul - at));
    at = nul + 1;
  }
  return args;
}

// One workstation serves a whole suite, so files, stop marks and sessions left by one test are
// there for the next. That is why tests use terminal names of their own and stop what they opened:
// several of them expect the session list to be empty.
template <TerminalTools Tools>
class On : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ws_ = new Workstation(Tools); }
  static void TearDownTestSuite() {
    delete ws_;
    ws_ = nullptr;
  }
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a rig that
  // did not come up.
  void SetUp() override { ASSERT_TRUE(ws_ && ws_->ready()); }
  Workstation& ws() { return *ws_; }
  // Each instantiation of the template has its own pointer, so the three setups never share a
  // workstation.
  static inline Workstation* ws_ = nullptr;
};

using TmuxOnly = On<TerminalTools::tmux>;
using Supervisor = On<TerminalTools::supervisor>;
using Neither = On<TerminalTools::none>;

TEST_F(TmuxOnly, TheFirstOpenCreatesTheSessionAndASecondJoinsIt) {
  auto first = ws().open(terminal("join"));
  ASSERT_TRUE(shell_answers(*first, "first"));
  EXPECT_EQ(ws().tmux_sessions(), std::vector<std::string>{"quarn-join"});
  // The group's folder is named after the root's core name and holds one marker per member, named
  // after the member's core name with the plain name and a newline inside. Here the terminal is
  // its own root, so both names are the same.
  EXPECT_EQ(ws().read(".quarn/terminal-groups/" + rt::core_name("join") + "/" + rt::core_name("join")), "join\n");

  auto second = ws().open(terminal("join"));
  ASSERT_TRUE(shell_answers(*second, "second"));
  // One session, one shell: what the second typed shows on the first.
  EXPECT_TRUE(first->wait_for("second-42"));
  EXPECT_EQ(ws().tmux_sessions(), std::vector<std::string>{"quarn-join"});
  EXPECT_EQ(ws().run(stop("join")).exit, 0u);
}

TEST_F(TmuxOnly, AStoppedTerminalStaysClosedUntilReopened) {
  // The root differs from the name, so this stops a member of a group by itself; the mark checked
  // below carries the core name of the terminal, not of the root.
  auto screen = ws().open(terminal("stopped", "stopped-root"));
  ASSERT_TRUE(shell_answers(*screen, "before"));
  const auto stopped = ws().run(stop("stopped"));
  EXPECT_EQ(stopped.exit, 0u) << stopped.err;
  screen->wait_end();
  EXPECT_TRUE(ws().tmux_sessions().empty());
  EXPECT_TRUE(fs::exists(ws().file(".quarn/terminal-stopped/" + rt::core_name("stopped"))));

  auto closed = ws().open(terminal("stopped", "stopped-root"));
  // Status 75 with the closed text is the refusal of a stopped terminal. It comes from the mark,
  // since a missing session alone would have led to a new one, as on a first open.
  EXPECT_EQ(closed->wait_end(), 75u);
  EXPECT_NE(closed->text().find(rt::kClosedText), std::string::npos) << closed->text();
  EXPECT_TRUE(ws().tmux_sessions().empty());

  // The last argument is the reopen flag. It removes the mark, so the session is created again
  // under the same name.
  auto reopened = ws().open(terminal("stopped", "stopped-root", std::nullopt, std::nullopt, true));
  ASSERT_TRUE(shell_answers(*reopened, "after"));
  EXPECT_FALSE(fs::exists(ws().file(".quarn/terminal-stopped/" + rt::core_name("stopped"))));
  EXPECT_EQ(ws().tmux_sessions(), std::vector<std::string>{"quarn-stopped"});
  EXPECT_EQ(ws().run(stop("stopped")).exit, 0u);
}

TEST_F(TmuxOnly, AGroupKillClosesEveryMember) {
  auto root = ws().open(terminal("g-root"));
  auto member = ws().open(terminal("g-member", "g-root"));
  ASSERT_TRUE(shell_answers(*root, "root"));
  ASSERT_TRUE(shell_answers(*member, "member"));
  // The expected list is in name order, not in the order of opening.
  EXPECT_EQ(ws().tmux_sessions(), (std::vector<std::string>{"quarn-g-member", "quarn-g-root"}));

  const auto killed = ws().run(stop("g-root", true));
  EXPECT_EQ(killed.exit, 0u) << killed.err;
  EXPECT_TRUE(ws().tmux_sessions().empty());
  // Both the mark of a closed group and its members' markers live in the folder named after the
  // root.
  const std::string group = ".quarn/terminal-groups/" + rt::core_name("g-root");
  EXPECT_TRUE(fs::exists(ws().file(group + "/.closed")));
  EXPECT_FALSE(fs::exists(ws().file(group + "/" + rt::core_name("g-member"))));
  EXPECT_EQ(member->wait_end().has_value(), true);

  // The group's mark refuses each terminal that names this root, the root itself included,
  // although no single stop was run for either of them.
  for (const auto& [name, root_name] : {std::pair{"g-member", "g-root"}, std::pair{"g-root", "g-root"}}) {
    auto again = ws().open(terminal(name, root_name));
    EXPECT_EQ(again->wait_end(), 75u) << name;
  }
  // A member opened with the reopen flag clears the group's mark.
  auto reopened = ws().open(terminal("g-member", "g-root", std::nullopt, std::nullopt, true));
  ASSERT_TRUE(shell_answers(*reopened, "reopened"));
  EXPECT_FALSE(fs::exists(ws().file(group + "/.closed")));
  EXPECT_EQ(ws().run(stop("g-root", true)).exit, 0u);
}

TEST_F(TmuxOnly, StoppingATerminalThatRunsNowhereSucceeds) {
  // A stop has to be repeatable: with no session, record or group folder to act on, it still
  // reports success.
  const auto stopped = ws().run(stop("never-ran"));
  EXPECT_EQ(stopped.exit, 0u) << stopped.err;
  const auto group = ws().run(stop("never-ran-group", true));
  EXPECT_EQ(group.exit, 0u) << group.err;
}

TEST_F(TmuxOnly, AHeldLockMakesTheScriptGiveUpAfterTenSeconds) {
  // Writing the file first also makes its folder, which O_CREAT in the open below would not do.
  ws().write(".quarn/terminal-runtime.lock", "");
  const auto lock_path = ws().file(".quarn/terminal-runtime.lock");
  const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open descriptor and holds until the close below. The close must come
  // after the script's end, or the script would get the lock and open the terminal, and before the
  // test returns, or later scripts would be locked out.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  auto screen = ws().open(terminal("busy"));
  const auto end = screen->wait_end();
  const auto waited = std::chrono::steady_clock::now() - started;
  ::close(fd);
  EXPECT_EQ(end, 1u);
  EXPECT_NE(screen->text().find(rt::kBusyText), std::string::npos) << screen->text();
  // The clock starts before the open, and nine seconds leaves a margin under the script's ten.
  // This shows that the script waited for the lock instead of failing at once; there is no upper
  // bound, so a slow machine does not fail the check.
  EXPECT_GE(waited, 9s);
  EXPECT_TRUE(ws().tmux_sessions().empty());
}

TEST_F(TmuxOnly, AnInvalidGroupMarkerStopsTheGroupKill) {
  const std::string group = ".quarn/terminal-groups/" + rt::core_name("bad-group");
  // Each case spoils one part of a marker: content that is no terminal name, a file name with
  // shell syntax in it, and empty content.
  struct Case {
    std::string marker, content;
  } cases[] = {
      {"quarn-0123", "x;rm -rf ~\n"},
      {"quarn-01$(id)", "fine\n"},
      {"quarn-0124", ""},
  };
  for (const auto& c : cases) {
    // Each case starts with an empty group, so the one marker written next is what the script
    // stumbles over.
    fs::remove_all(ws().file(group));
    ws().write(group + "/" + c.marker, c.content);
    const auto killed = ws().run(stop("bad-group", true));
    EXPECT_EQ(killed.exit, 1u) << c.marker;
    // The whole of standard error is compared, so any extra message, such as one from a shell that
    // ran part of the marker, fails the case.
    EXPECT_EQ(killed.err, std::string(rt::kInvalidGroupText) + "\n") << c.marker;
    // A refused kill leaves the marker where it was.
    EXPECT_TRUE(fs::exists(ws().file(group + "/" + c.marker))) << c.marker;
  }
  fs::remove_all(ws().file(group));
}

TEST_F(TmuxOnly, APromptReachesTheAgentIntact) {
  // The prompt mixes both kinds of quotes, a newline, two forms of command substitution, a
  // variable and a final backslash. A shell that expanded any of it on the way would change the
  // argument compared below or leave the file pwned behind.
  const std::string prompt = "it's \"quoted\"\nline two $(touch ~/pwned) `id` $HOME\\";
  auto screen = ws().open(
      terminal("prompted", {}, std::nullopt, launch(ids::Agent::claude, host_vocabulary::Mode::supervised, prompt)));
  ASSERT_TRUE(screen->wait_for("fake claude started")) << screen->text();
  // The -- ends the options, so a prompt that begins with a dash is still taken as a prompt.
  EXPECT_EQ(agent_argv(ws(), "claude"), (std::vector<std::string>{"--permission-mode", "default", "--", prompt}));
  EXPECT_FALSE(fs::exists(ws().file("pwned")));
  // The agent ended with 0, so the terminal goes on as a login shell.
  EXPECT_TRUE(shell_answers(*screen, "after-agent"));
  EXPECT_EQ(ws().run(stop("prompted")).exit, 0u);
}

TEST_F(TmuxOnly, AgentLinesOfEachMode) {
  using host_vocabulary::Mode;
  // The mode alone decides the codex lines. For opencode, ask_first and supervised give the same
  // line, and the prompt is joined to its option as one argument, --prompt=go.
  struct Case {
    ids::Agent agent;
    Mode mode;
    std::vector<std::string> argv;
  } cases[] = {
      {ids::Agent::codex, Mode::skip_permissions, {"--dangerously-bypass-approvals-and-sandbox"}},
      {ids::Agent::codex, Mode::ask_first, {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"}},
      {ids::Agent::codex, Mode::supervised, {"--sandbox", "read-only", "--ask-for-approval", "on-request"}},
      {ids::Agent::opencode, Mode::skip_permissions, {"--auto", "--prompt=go"}},
      {ids::Agent::opencode, Mode::ask_first, {"--prompt=go"}},
      {ids::Agent::opencode, Mode::supervised, {"--prompt=go"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs a new name: the stop at the end of the loop marks the terminal as stopped,
    // and opening it again without the reopen flag would end with 75.
    const std::string name = "agent-" + std::to_string(n++);
    const std::string agent(host_vocabulary::word(c.agent));
    auto l = launch(c.agent, c.mode, c.agent == ids::Agent::opencode ? std::optional<std::string>("go") : std::nullopt);
    auto screen = ws().open(terminal(name, {}, std::nullopt, l));
    // The argument file is kept per agent, not per terminal, so an earlier case has often left
    // one. Waiting for the start line on this screen comes before reading it.
    ASSERT_TRUE(screen->wait_for("fake " + agent + " started")) << name << screen->text();
    EXPECT_EQ(agent_argv(ws(), agent), c.argv) << name;
    EXPECT_EQ(ws().run(stop(name)).exit, 0u);
  }
}

TEST_F(TmuxOnly, AFailingAgentOffersARetry) {
  // The fake agent takes its exit status from this file. It is removed before Enter is pressed, so
  // the second start ends with 0 and the terminal goes on to the login shell.
  ws().write(".agent-argv/exit-status", "3\n");
  auto screen =
      ws().open(terminal("retry", {}, std::nullopt, launch(ids::Agent::codex, host_vocabulary::Mode::ask_first)));
  ASSERT_TRUE(screen->wait_for("Agent exited with status 3. Press Enter to retry")) << screen->text();
  fs::remove(ws().file(".agent-argv/exit-status"));
  screen->type("\r");
  EXPECT_TRUE(eventually([&] {
    // The first and last positions differ only when the text is there at least twice. With one
    // start both searches give the same position, and with none both give npos. One copy of the
    // screen serves both searches, so new output cannot come between them.
    const auto t = screen->text();
    return t.find("fake codex started") != t.rfind("fake codex started");
  })) << screen->text();
  EXPECT_TRUE(shell_answers(*screen, "retried"));
  EXPECT_EQ(ws().run(stop("retry")).exit, 0u);
}

// Where each place form starts a terminal, and the variables its programs see.
void check_places(Workstation& ws, const std::string& prefix) {
  // The folders have to exist before the opens, because a place whose folder is missing ends the
  // script with status 1.
  ws.make_dir("web");
  ws.make_dir(".quarn/worktrees/web/wt7");
  ws.make_dir("else/it's here");
  // Without a checkout directory the folder is built from the project and the worktree: web and
  // wt7 give .quarn/worktrees/web/wt7. Ports 4100 and 4109 become QUARN_PORT=4100 and
  // QUARN_PORT_RANGE=4100-4109.
  terminal_place::TerminalPlace worktree{*ids::ProjectPath::parse("web"),
                                         *ids::WorktreeId::parse("wt7"),
                                         {},
                                         terminal_place::WorktreePorts{4100, 4109},
                                         *ids::DiscussionId::parse("d1")};
  // The checkout directory wins over the worktree's own folder, and its space and quote must
  // survive the shells. The range runs backwards, from 3010 to 3000, so no port variables are
  // expected.
  terminal_place::TerminalPlace path{*ids::ProjectPath::parse("web"),
                                     *ids::WorktreeId::parse("wt7"),
                                     *ids::CheckoutDirectory::parse(ws.home() + "/else/it's here"),
                                     terminal_place::WorktreePorts{3010, 3000},
                                     {}};
  // The expected text is the fake agent's working directory followed by the QUARN_ variables it
  // saw. No place and the project ~ both mean the home directory.
  struct Case {
    std::optional<terminal_place::TerminalPlace> place;
    std::string env;
  } cases[] = {
      {std::nullopt, "pwd " + ws.home() + "\nQUARN_TERMINAL=1\n"},
      {project("web"), "pwd " + ws.home() + "/web\nQUARN_TERMINAL=1\n"},
      {project("~"), "pwd " + ws.home() + "\nQUARN_TERMINAL=1\n"},
      {worktree, "pwd " + ws.home() +
                     "/.quarn/worktrees/web/wt7\nQUARN_DISCUSSION=d1\nQUARN_PORT=4100\nQUARN_PORT_RANGE=4100-4109\n"
                     "QUARN_TERMINAL=1\n"},
      {path, "pwd " + ws.home() + "/else/it's here\nQUARN_TERMINAL=1\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = prefix + std::to_string(n++);
    auto screen = ws.open(terminal(name, {}, c.place, launch(ids::Agent::claude, host_vocabulary::Mode::ask_first)));
    ASSERT_TRUE(screen->wait_for("fake claude started")) << name << screen->text();
    std::string env = ws.read(".agent-argv/claude.env");
    // The bridge's variable is the bridge's business (empty here, where there is none).
    if (auto at = env.find("QUARN_BRIDGE=\n"); at != std::string::npos)
      env.erase(at, std::string_view("QUARN_BRIDGE=\n").size());
    EXPECT_EQ(env, c.env) << name;
    EXPECT_EQ(ws.run(stop(name)).exit, 0u);
  }
}

TEST_F(TmuxOnly, EachPlaceFormStartsInItsFolderWithItsVariables) { check_places(ws(), "place-"); }

// The tmux server keeps the environment of the script that started it: a later terminal without a place must not
// find the first one's discussion and ports there.
TEST_F(TmuxOnly, APlacesVariablesStayWithItsOwnTerminal) {
  // A server left by an earlier test would hold that test's environment, so the first terminal
  // below has to start a new one. The result is ignored, as there may be no server to kill.
  ws().run("tmux kill-server 2>/dev/null");
  ws().make_dir(".quarn/worktrees/web/wt7");
  terminal_place::TerminalPlace worktree{*ids::ProjectPath::parse("web"),
                                         *ids::WorktreeId::parse("wt7"),
                                         {},
                                         terminal_place::WorktreePorts{4100, 4109},
                                         *ids::DiscussionId::parse("d1")};
  auto first =
      ws().open(terminal("env-first", {}, worktree, launch(ids::Agent::claude, host_vocabulary::Mode::ask_first)));
  ASSERT_TRUE(first->wait_for("fake claude started")) << first->text();
  // Without this the check below could read what the first agent wrote.
  fs::remove(ws().file(".agent-argv/claude.env"));
  // The first terminal is still open as a login shell, so its server is still running and creates
  // this session too.
  auto second =
      ws().open(terminal("env-second", {}, std::nullopt, launch(ids::Agent::claude, host_vocabulary::Mode::ask_first)));
  ASSERT_TRUE(second->wait_for("fake claude started")) << second->text();
  EXPECT_EQ(ws().read(".agent-argv/claude.env"), "pwd " + ws().home() + "\nQUARN_TERMINAL=1\n");
  for (const char* name : {"env-first", "env-second"}) EXPECT_EQ(ws().run(stop(name)).exit, 0u);
}

TEST_F(TmuxOnly, AMissingPlaceFolderEndsTheScriptBeforeTheLock) {
  // The path itself is valid and parses; it is the folder that is not there, so the refusal comes
  // from the script on the workstation.
  auto screen = ws().open(terminal("nowhere", {}, project("no-such-project")));
  EXPECT_EQ(screen->wait_end(), 1u);
  EXPECT_TRUE(ws().tmux_sessions().empty());
}

// ---- the process supervisor ----

// The fake supervisor's log from line `from` on.
std::vector<std::string> supervisor_log(const Workstation& ws, std::size_t from = 0) {
  // The log grows over the whole suite. A test takes its size before it acts and passes that as
  // from, so it sees just the lines its own steps added.
  std::vector<std::string> lines;
  std::istringstream in(ws.read(".pcfake/log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A start at or past the end gives an empty list: with 12 lines and from 12 nothing was added.
  // Past the end, the iterator below would be invalid.
  if (from >= lines.size()) return {};
  return {lines.begin() + static_cast<long>(from), lines.end()};
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
  std::size_t n = 0;
  // Searching backwards from position 0 can match only at the very start of the line, so this is a
  // prefix test; each match adds one.
  for (const auto& l : lines) n += l.rfind(start, 0) == 0;
  return n;
}

TEST_F(Supervisor, AMissingRecordIsCreatedWithoutTheTerminalsVariables) {
  ws().make_dir("web/wt");
  const std::size_t from = supervisor_log(ws()).size();
  terminal_place::TerminalPlace place{*ids::ProjectPath::parse("web"),
                                      {},
                                      {},
                                      terminal_place::WorktreePorts{5000, 5001},
                                      *ids::DiscussionId::parse("d9")};
  // As the attach sends it: the bridge's variable, inside a terminal of the core's own.
  auto screen = ws().open("export QUARN_BRIDGE=/tmp/b.sock QUARN_TERMINAL=1; " + terminal("sup-new", {}, place));
  ASSERT_TRUE(shell_answers(*screen, "sup"));
  // The dash form prints "unset" only for a variable that does not exist; an empty one would print
  // nothing after u=. The typed line holds names and not values, so the text waited for must be
  // the shell's output.
  screen->type("echo \"b=$QUARN_BRIDGE d=$QUARN_DISCUSSION t=$QUARN_TERMINAL u=${QUARN_TERMINAL_UMASK-unset}\"; pwd\r");
  EXPECT_TRUE(screen->wait_for("b=/tmp/b.sock d=d9 t=1 u=unset")) << screen->text();
  EXPECT_TRUE(screen->wait_for(ws().home() + "/web")) << screen->text();
  EXPECT_TRUE(ws().tmux_sessions().empty());

  const auto log = supervisor_log(ws(), from);
  const std::string core = rt::core_name("sup-new");
  // The record is named after the terminal's core name and labelled with its root's, which are the
  // same here because the terminal is its own root. The command it runs begins with /usr/bin/env.
  EXPECT_EQ(count_starting(log, "argv [run] [--bg] [--no-parent] [--no-notify] [--name] [" + core +
                                    "] [--label] [quarn_root=" + core + "] [/usr/bin/env]"),
            1u);
  EXPECT_EQ(count_starting(log, "attach [" + core + "]"), 1u);
  EXPECT_EQ(count_starting(log, "refused"), 0u);
  // Every call saw the session variable and none of the terminal's.
  EXPECT_EQ(count_starting(log, "env PC_SESSION=quarn-desktop"),
            count_starting(log, "argv") + count_starting(log, "attach"));
  EXPECT_EQ(count_starting(log, "env QUARN_"), 0u);
  // The space after 5000 matters: a logged argument in brackets, [QUARN_PORT=5000], does not match
  // this search.
  for (const auto& line : log) EXPECT_EQ(line.find("QUARN_PORT=5000 "), std::string::npos) << line;
  EXPECT_EQ(ws().run(stop("sup-new")).exit, 0u);
}

TEST_F(Supervisor, ALiveRecordIsJoinedAndAFinishedOneStartsAgain) {
  auto first = ws().open(terminal("sup-live"));
  ASSERT_TRUE(shell_answers(*first, "one"));
  first->type("kept=yes\r");
  std::size_t from = supervisor_log(ws()).size();

  auto second = ws().open(terminal("sup-live"));
  ASSERT_TRUE(shell_answers(*second, "two"));
  second->type("echo \"kept=$kept\"\r");
  EXPECT_TRUE(second->wait_for("kept=yes"));
  auto log = supervisor_log(ws(), from);
  // Joining a live record costs one lookup and no new run, and the notice about a restart is not
  // shown.
  EXPECT_EQ(count_starting(log, "argv [run]"), 0u);
  EXPECT_EQ(count_starting(log, "argv [get]"), 1u);
  EXPECT_EQ(second->text().find(rt::kNoticeText), std::string::npos);

  // The terminal's shell ends: the record is finished, and the next attach starts it again.
  second->type("exit\r");
  // The end has to be seen before the third open, which could otherwise still find a live record
  // and join it.
  EXPECT_TRUE(second->wait_end().has_value());
  from = supervisor_log(ws()).size();
  auto third = ws().open(terminal("sup-live"));
  // The notice is wrapped in the terminal codes for grey text and for the reset after it.
  ASSERT_TRUE(third->wait_for("\033[90m" + std::string(rt::kNoticeText) + "\033[0m")) << third->text();
  ASSERT_TRUE(shell_answers(*third, "three"));
  // "gone" appears only when kept is not set, so this is a new shell and not the one where
  // kept=yes was typed.
  third->type("echo \"kept=${kept-gone}\"\r");
  EXPECT_TRUE(third->wait_for("kept=gone"));
  log = supervisor_log(ws(), from);
  const std::string core = rt::core_name("sup-live");
  // A finished record is removed first and then run again under the same name, once each.
  EXPECT_EQ(count_starting(log, "argv [rm] [" + core + "]"), 1u);
  EXPECT_EQ(count_starting(log, "argv [run]"), 1u);
  EXPECT_EQ(ws().run(stop("sup-live")).exit, 0u);
  EXPECT_FALSE(fs::exists(ws().file(".pcfake/records/" + core)));
}

TEST_F(Supervisor, NotFoundOnStandardErrorAlsoCreates) {
  // While this file exists, the fake reports a missing record on standard error, and the script
  // must still take that as "not found" and create the terminal.
  ws().write(".pcfake/not-found-on-stderr", "");
  const std::size_t from = supervisor_log(ws()).size();
  auto screen = ws().open(terminal("sup-stderr"));
  // The answer is kept and the file removed before the assertion, because a failed assertion
  // leaves the test at once and the file would then change the later tests on this rig.
  const bool answered = shell_answers(*screen, "stderr");
  fs::remove(ws().file(".pcfake/not-found-on-stderr"));
  ASSERT_TRUE(answered) << screen->text();
  EXPECT_EQ(count_starting(supervisor_log(ws(), from), "argv [run]"), 1u);
  EXPECT_EQ(ws().run(stop("sup-stderr")).exit, 0u);
}

TEST_F(Supervisor, AGroupKillStopsEveryMember) {
  auto root = ws().open(terminal("sg-root"));
  auto member = ws().open(terminal("sg-member", "sg-root"));
  ASSERT_TRUE(shell_answers(*root, "root"));
  ASSERT_TRUE(shell_answers(*member, "member"));
  const auto killed = ws().run(stop("sg-root", true));
  EXPECT_EQ(killed.exit, 0u) << killed.err;
  EXPECT_TRUE(root->wait_end().has_value());
  EXPECT_TRUE(member->wait_end().has_value());
  for (const char* name : {"sg-root", "sg-member"})
    EXPECT_FALSE(fs::exists(ws().file(".pcfake/records/" + rt::core_name(name)))) << name;
  // The fake supervisor keeps its terminals on a tmux server of its own, reached with -L pcfake,
  // so tmux_sessions() would not show one left behind there.
  EXPECT_EQ(ws().run("tmux -L pcfake list-sessions 2>/dev/null").out, "");
  auto again = ws().open(terminal("sg-member", "sg-root"));
  // The mark of a closed group also refuses terminals that the supervisor would run.
  EXPECT_EQ(again->wait_end(), 75u);
}

TEST_F(Supervisor, AnExistingTmuxSessionWins) {
  // This is the name the script gives its own sessions, quarn- and then the terminal's name, so
  // the open below finds it and joins.
  ASSERT_EQ(ws().run("tmux new-session -d -s quarn-sup-tmux").exit, 0u);
  const std::size_t from = supervisor_log(ws()).size();
  auto screen = ws().open(terminal("sup-tmux"));
  ASSERT_TRUE(shell_answers(*screen, "tmux"));
  // An empty log means that the supervisor was not even asked for a record. The stop that follows
  // ends the tmux session although a supervisor is installed.
  EXPECT_TRUE(supervisor_log(ws(), from).empty());
  EXPECT_EQ(ws().run(stop("sup-tmux")).exit, 0u);
  EXPECT_TRUE(ws().tmux_sessions().empty());
}

// The expected folders and variables are the same as with tmux alone: a place must not act
// differently when the supervisor runs the terminal.
TEST_F(Supervisor, EachPlaceFormStartsInItsFolderWithItsVariables) { check_places(ws(), "sup-place-"); }

// ---- neither ----

TEST_F(Neither, APlainTerminalIsALoginShellAndALaunchIsRefused) {
  ws().make_dir("web");
  auto plain = ws().open(terminal("plain", {}, project("web")));
  ASSERT_TRUE(shell_answers(*plain, "plain"));
  plain->type("echo \"t=$QUARN_TERMINAL\"; pwd\r");
  EXPECT_TRUE(plain->wait_for("t=1"));
  EXPECT_TRUE(plain->wait_for(ws().home() + "/web"));
  // With neither tmux nor supervisor in between, the shell's own exit status becomes the status of
  // the connection.
  plain->type("exit 4\r");
  EXPECT_EQ(plain->wait_end(), 4u);

  auto launched =
      ws().open(terminal("launched", {}, std::nullopt, launch(ids::Agent::claude, host_vocabulary::Mode::ask_first)));
  // A launch is refused outright instead of falling back to a plain shell.
  EXPECT_EQ(launched->wait_end(), 1u);
  EXPECT_NE(launched->text().find(rt::kUnavailableText), std::string::npos) << launched->text();
  // This suite has a rig of its own, so the file could come only from an agent started here.
  EXPECT_FALSE(fs::exists(ws().file(".agent-argv/claude")));
}

}  // namespace
