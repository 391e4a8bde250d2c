// Terminals attached over a dialled connection to a terminal workstation (tmux): output as base64 events to the
// owning window, input, size and flow, the end with and without an exit status, the return after a cut link
// through the reconnect supervisor, and the bridge socket that every terminal finds in QUARN_BRIDGE, on sshd with
// Unix-socket forwarding on, off, and without replacing a stale socket file.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/encoding.hpp"
#include "src/connection/reconnect.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/terminal_commands.hpp"
#include "src/terminals/attach.hpp"
#include "src/terminals/terminal_commands.hpp"
#include "src/terminals/terminal_runtime.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"
#include "tests/terminals/terminal_workstation.hpp"

namespace {

namespace json = platform::json;
namespace sup = connection::supervisor;
using namespace terminal_tests;
using platform::rt::test::run;

// One event as a window got it.
struct Seen {
  // `window` is the label handed to the emitter, and `event` is the full name with the terminal's
  // identifier joined on, such as "terminal-exit:t-echo".
  std::string window, event;
  json::Value payload;
};

// Every event the terminals sent, by window; waits for what a test expects.
class Windows {
 public:
  // The callback holds a bare pointer to this object, so it must not run once the object is gone.
  // It copies the label and the event name out of their views, and takes the lock because events
  // can arrive while the test's own thread reads.
  terminals::EmitTo emit_to() {
    return [this](std::string_view label, std::string_view event, const json::Value& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(label), std::string(event), payload});
      changed_.notify_all();
    };
  }
  // Hands out a copy, so a caller can walk the events without holding the lock; what arrives later
  // is missing until the next call.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The decoded bytes of every "terminal:" event of `id`, in order, with the window each went to.
  std::vector<std::pair<std::string, std::string>> chunks(const std::string& id) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : seen())
      if (s.event == "terminal:" + id) {
        // The payload must be a JSON string of base64. One that doesn't decode fails the test but
        // still adds an empty chunk, so positions in the result go on matching the order of the
        // events.
        auto bytes = platform::base::base64_decode(s.payload.get<std::string>());
        EXPECT_TRUE(bytes) << s.payload.dump();
        out.emplace_back(s.window, bytes.value_or(""));
      }
    return out;
  }
  // Joins the raw bytes of all windows. They include the echo of what was typed, so a test has to
  // look for text that its typed command doesn't itself contain.
  std::string screen(const std::string& id) const {
    std::string text;
    for (auto& [window, bytes] : chunks(id)) text += bytes;
    return text;
  }
  // The payloads of `event` + id.
  std::vector<json::Value> of(const std::string& event, const std::string& id) const {
    std::vector<json::Value> out;
    for (const auto& s : seen())
      if (s.event == event + id) out.push_back(s.payload);
    return out;
  }
  // Searches all output since the test began, joined anew at each try. A needle split between two
  // events is therefore found, and so is one that was printed before the call.
  bool wait_screen(const std::string& id, const std::string& needle, std::chrono::milliseconds limit = 15s) {
    return wait([&] { return screen(id).find(needle) != std::string::npos; }, limit);
  }
  // `n` counts from the start of the test, not from the call: a second exit is awaited with 2,
  // however long ago the first one came.
  bool wait_count(const std::string& event, const std::string& id, std::size_t n,
                  std::chrono::milliseconds limit = 15s) {
    return wait([&] { return of(event, id).size() >= n; }, limit);
  }

 private:
  template <class F>
  bool wait(F done, std::chrono::milliseconds limit) {
    // The lock must not be held here: the predicates take it themselves through seen(), and one
    // thread can't lock a std::mutex twice.
    return eventually(done, limit);
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

const json::Value kAttached("attached");
const json::Value kReattaching("reattaching");

// With forwarding off, sshd refuses the bridge socket. With it on, the unlink option decides
// whether sshd removes an existing socket file before it binds or fails because the file is there.
workstation_rig::Options tmux_rig(bool forwarding, bool bind_unlink) {
  workstation_rig::Options options;
  options.terminal_tools = workstation_rig::TerminalTools::tmux;
  options.stream_local_forwarding = forwarding;
  options.stream_local_bind_unlink = bind_unlink;
  return options;
}

class TerminalAttach : public service_test::RigTest {
 protected:
  static void SetUpTestSuite() {
    // The rigs serve the whole suite, and a tmux session can outlive the test that opened it, so
    // the tests use terminal names of their own, such as a-echo and a-flow.
    plain_ = new Workstation(workstation_rig::TerminalTools::tmux);
    no_forwarding_ = new Workstation(tmux_rig(false, true));
    no_unlink_ = new Workstation(tmux_rig(true, false));
    // Cutting a rig's links cuts the helper's own SSH connection to it too.
    cut_ = new Workstation(tmux_rig(true, true));
  }
  static void TearDownTestSuite() {
    for (auto** ws : {&plain_, &no_forwarding_, &no_unlink_, &cut_}) {
      delete *ws;
      *ws = nullptr;
    }
  }
  void SetUp() override {
    for (auto* ws : {plain_, no_forwarding_, no_unlink_, cut_}) ASSERT_TRUE(ws && ws->ready());
    // A fatal assertion in a helper returns from that helper alone; the wrapper makes it end SetUp
    // as well.
    ASSERT_NO_FATAL_FAILURE(sign_in());
    fake->script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
    const std::string key = service_test::device_public_line();
    const std::pair<const char*, Workstation*> workstations[] = {{"ws-attach-1", plain_},
                                                                 {"ws-attach-off", no_forwarding_},
                                                                 {"ws-attach-stale", no_unlink_},
                                                                 {"ws-attach-cut", cut_}};
    for (auto [id, ws] : workstations) {
      // A rig must accept the device's key before a test dials it, and the fake service must know
      // the rig under the identifier that the tests pass to spec().
      ws->rig().authorize(key);
      fake->add_workstation(id, {ws->rig().ws_url(), ws->rig().user(), ws->rig().host_keys()});
    }
    // Connection events are dropped here, so `windows` holds what the terminals emit and nothing
    // else. AFailedAttachRemovesTheEntry relies on this when it expects an empty list.
    connection::dial::Emit emit = [](std::string_view, const json::Value&) {};
    // Built on the signed-in application's own connection and terminals, so a terminal opened
    // through `handle` can also be reached by commands that go through the dispatcher.
    handle = std::make_shared<const terminals::App>(
        terminals::App{remote::commands::Context{emit, app->account, app->connection, app->outdated_hosts},
                       app->terminals, windows.emit_to(), app});
  }
  void TearDown() override {
    // The supervisor stops before the connections close, so that it doesn't answer the closing
    // with a reconnect. `supervised` guards the call because most tests never start one.
    if (supervised) running.stop();
    // TearDown also runs after a SetUp that failed, when there may be no application yet.
    if (app) run(app->close_connections());
    std::this_thread::sleep_for(200ms);  // pumps closed by the sign-out end before the state goes
    // Both handles hold the application, so they are let go before the base class takes the rest
    // down.
    handle.reset();
    supervisor.reset();
    RigTest::TearDown();
  }

  // The reconnect supervisor, re-attaching through the shell's terminal hooks.
  void supervise() {
    sup::Hooks hooks;
    lib::fill_terminal_hooks(hooks, handle);
    sup::Timing timing;
    // Zero in place of a random jitter keeps the reconnect timing the same from run to run.
    timing.jitter = [] { return 0.0; };
    connection::dial::Emit emit = [](std::string_view, const json::Value&) {};
    supervisor = std::make_shared<const sup::App>(
        sup::App{emit, app->account, app->connection, std::move(hooks), timing, connection::dial::DialHooks{}, app});
    // Moves the fixture's `dropped` away, so a test can call supervise() once at most, and has to
    // do so before it cuts the link.
    running = sup::start(supervisor, std::move(*dropped));
    supervised = true;
  }

  // `name` must be a valid terminal name, because the parse result is dereferenced without a
  // check.
  static terminals::TerminalSpec spec(std::string window, std::string workstation, std::string name,
                                      std::uint32_t cols = 80, std::uint32_t rows = 24) {
    return terminals::TerminalSpec{
        std::move(window), std::move(workstation), *remote::ids::TmuxName::parse(name), {}, {}, {}, cols, rows, false};
  }
  // Blocks until the attach has succeeded or failed. The "attached" state is already recorded when
  // a successful call returns, so tests check it without waiting.
  platform::base::Result<void, std::string> open(const std::string& id, terminals::TerminalSpec s) {
    return run(terminals::open(handle, id, std::move(s)));
  }
  // `window` must be the terminal's owner or the write is refused. Keys go in as typed, so a
  // command needs a closing carriage return, which is what the Enter key sends.
  void type(const std::string& id, const std::string& window, std::string keys) {
    ASSERT_TRUE(run(terminals::commands::write(app->terminals, id, window, std::move(keys))));
  }
  void flow(const std::string& id, const std::string& window, bool paused) {
    ASSERT_TRUE(run(terminals::commands::flow(app->terminals, id, window, paused)));
  }
  bool registered(const std::string& id) { return run(app->terminals.spec(id)).has_value(); }
  // Counts the logged commands that set a directory to mode 700. The log belongs to a rig shared
  // by the suite, so compare two counts instead of expecting a fixed one.
  std::size_t prepared_homes(Workstation& ws) {
    std::size_t n = 0;
    for (const auto& line : ws.rig().agent_log()) n += line.find("chmod 700") != std::string::npos;
    return n;
  }
  // Takes the same way as a call from the interface, so the window rule and the owner check apply
  // to `window`.
  lib::Answer command(std::string name, json::Value payload, std::string window) {
    return service_test::dispatch("dev.quarnos.attachtest", app, std::move(name), std::move(payload), {},
                                  std::move(window));
  }

  // Declared before the handles so that it is destroyed after them: the emitter stored in `handle`
  // points at this object.
  Windows windows;
  terminals::AppHandle handle;
  sup::Handle supervisor;
  sup::Running running;
  bool supervised = false;
  static inline Workstation* plain_ = nullptr;
  static inline Workstation* no_forwarding_ = nullptr;
  static inline Workstation* no_unlink_ = nullptr;
  static inline Workstation* cut_ = nullptr;
};

TEST_F(TerminalAttach, OutputInputSizeAndExitReachTheOwningWindow) {
  ASSERT_TRUE(open("t-echo", spec("popout-1", "ws-attach-1", "a-echo")));
  EXPECT_EQ(windows.of("terminal-state:", "t-echo"), std::vector<json::Value>{kAttached});
  // The shell works out 6*7, so "hi-42" can come only from the command's output. The echo of the
  // typed line shows "hi-$((6*7))" instead, and the other tests use the same trick.
  type("t-echo", "popout-1", "echo hi-$((6*7))\r");
  ASSERT_TRUE(windows.wait_screen("t-echo", "hi-42")) << windows.screen("t-echo");
  EXPECT_NE(windows.screen("t-echo").find('\r'), std::string::npos);
  // Every event went to the owner only.
  for (const auto& s : windows.seen()) EXPECT_EQ(s.window, "popout-1") << s.event;

  // The pty's width as the shell sees it, before and after a resize to 1 column (raised to 2).
  type("t-echo", "popout-1", "stty size | cut -d' ' -f2 > ~/cols-before\r");
  // stty prints rows and then columns, so the second field of "24 80" is 80. The answer goes
  // through a file in the home directory, which keeps screen drawing out of the comparison.
  ASSERT_TRUE(eventually([&] { return plain_->read("cols-before") == "80\n"; })) << plain_->read("cols-before");
  ASSERT_TRUE(run(terminals::commands::resize(app->terminals, "t-echo", "popout-1", 1, 10)));
  EXPECT_EQ(run(app->terminals.spec("t-echo"))->cols, 2u);
  // tmux hears of the new size a moment after the pty has it: asked again until it shows.
  EXPECT_TRUE(eventually([&] {
    (void)run(
        terminals::commands::write(app->terminals, "t-echo", "popout-1", "stty size | cut -d' ' -f2 > ~/cols-after\r"));
    // Time for the shell to write the file. A try that still saw the old width does no harm, since
    // the next one overwrites it.
    std::this_thread::sleep_for(300ms);
    return plain_->read("cols-after") == "2\n";
  })) << plain_->read("cols-after");

  // The shell's exit ends the terminal with its status, and the entry goes.
  type("t-echo", "popout-1", "exit\r");
  ASSERT_TRUE(windows.wait_count("terminal-exit:", "t-echo", 1)) << windows.screen("t-echo");
  EXPECT_EQ(windows.of("terminal-exit:", "t-echo"), std::vector<json::Value>{json::Value(0)});
  // An ending terminal reports its exit alone; the list of states stays as it was after the
  // attach.
  EXPECT_EQ(windows.of("terminal-state:", "t-echo"), std::vector<json::Value>{kAttached});
  // Checked without a wait, so the entry has to be gone by the time the exit event can be seen.
  EXPECT_FALSE(registered("t-echo"));
}

TEST_F(TerminalAttach, PausedOutputWaitsWhileInputAndCloseStillWork) {
  ASSERT_TRUE(open("t-flow", spec("main", "ws-attach-1", "a-flow")));
  type("t-flow", "main", "echo ready-$((6*7))\r");
  ASSERT_TRUE(windows.wait_screen("t-flow", "ready-42"));
  flow("t-flow", "main", true);
  type("t-flow", "main", "echo paused-$((6*7))\r");
  // That something doesn't arrive can't be awaited, so the test allows a fixed time in which
  // unpaused output would have shown.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(windows.screen("t-flow").find("paused-42"), std::string::npos);
  flow("t-flow", "main", false);
  // The same text shows after the resume: paused output was held back, not lost, and the input
  // typed meanwhile had reached the shell.
  ASSERT_TRUE(windows.wait_screen("t-flow", "paused-42")) << windows.screen("t-flow");

  // Paused again, close still ends it: no exit event, and the terminal lives on in tmux.
  flow("t-flow", "main", true);
  ASSERT_TRUE(run(terminals::commands::close(app->terminals, "t-flow", "main")));
  EXPECT_FALSE(registered("t-flow"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(windows.of("terminal-exit:", "t-flow").empty());
  // Closing only detaches. The session is still listed under the terminal's name with "quarn-" in
  // front.
  const auto sessions = plain_->tmux_sessions();
  EXPECT_NE(std::find(sessions.begin(), sessions.end(), "quarn-a-flow"), sessions.end());
}

TEST_F(TerminalAttach, AStoppedTerminalEndsWithSeventyFive) {
  ASSERT_TRUE(open("t-kill", spec("main", "ws-attach-1", "a-kill")));
  type("t-kill", "main", "echo up-$((6*7))\r");
  ASSERT_TRUE(windows.wait_screen("t-kill", "up-42"));
  json::Value args = json::Value::object();
  args["workstationId"] = "ws-attach-1";
  args["name"] = "a-kill";
  auto killed = command("terminal_kill", args, "main");
  ASSERT_TRUE(killed) << killed.error().dump();
  // Only the arrival of this first exit is checked, not its status; the 75 belongs to the second
  // attach below.
  ASSERT_TRUE(windows.wait_count("terminal-exit:", "t-kill", 1));
  EXPECT_FALSE(registered("t-kill"));
  // Opened again without reopen, the stopped terminal says so and ends with 75.
  ASSERT_TRUE(open("t-kill", spec("main", "ws-attach-1", "a-kill")));
  // Events add up over the test, so the exit of the second attach is number 2 and sits at index 1.
  ASSERT_TRUE(windows.wait_count("terminal-exit:", "t-kill", 2));
  EXPECT_EQ(windows.of("terminal-exit:", "t-kill")[1], json::Value(75));
  EXPECT_NE(windows.screen("t-kill").find(remote::terminal_runtime::kClosedText), std::string::npos)
      << windows.screen("t-kill");
  EXPECT_FALSE(registered("t-kill"));
}

TEST_F(TerminalAttach, ACutLinkReattachesTheSameTmuxSessionWithItsHistory) {
  supervise();
  ASSERT_TRUE(open("t-cut", spec("main", "ws-attach-cut", "a-cut")));
  // tmux replaces #S with the session's name, while the echoed command still reads "session=[#S]",
  // so the needle proves which session is attached.
  type("t-cut", "main", "echo before-$((6*7)); tmux display-message -p 'session=[#S]'\r");
  ASSERT_TRUE(windows.wait_screen("t-cut", "session=[quarn-a-cut]")) << windows.screen("t-cut");
  // Marks where the output stood before the cut; since_cut() joins the chunks from this index on.
  const std::size_t shown = windows.chunks("t-cut").size();

  ASSERT_TRUE(cut_->rig().drop());
  ASSERT_TRUE(windows.wait_count("terminal-state:", "t-cut", 2, 30s));
  EXPECT_EQ(windows.of("terminal-state:", "t-cut")[1], kReattaching);
  // A cut link must not look like an end to the window, so no exit event may come while the
  // terminal is reattaching.
  EXPECT_TRUE(windows.of("terminal-exit:", "t-cut").empty());
  ASSERT_TRUE(windows.wait_count("terminal-state:", "t-cut", 3, 60s));
  EXPECT_EQ(windows.of("terminal-state:", "t-cut")[2], kAttached);
  // tmux redraws the joined session: the earlier output shows again on the new channel.
  auto since_cut = [&] {
    std::string after;
    auto chunks = windows.chunks("t-cut");
    for (std::size_t i = shown; i < chunks.size(); ++i) after += chunks[i].second;
    return after;
  };
  ASSERT_TRUE(eventually([&] { return since_cut().find("before-42") != std::string::npos; })) << since_cut();
  // The same session takes input again, and the bridge was forwarded again on the new connection (unlink on).
  type("t-cut", "main", "test -S \"$QUARN_BRIDGE\" && echo socket-$((6*7)); tmux display-message -p 'again=[#S]'\r");
  // This line is printed after the socket check, so once it shows, "socket-42" can be looked for
  // without another wait.
  ASSERT_TRUE(windows.wait_screen("t-cut", "again=[quarn-a-cut]")) << since_cut();
  EXPECT_NE(since_cut().find("socket-42"), std::string::npos) << since_cut();
  EXPECT_EQ(windows.screen("t-cut").find("Clipboard sharing is off"), std::string::npos);
}

TEST_F(TerminalAttach, TheBridgeSocketIsLiveAndLinked) {
  ASSERT_TRUE(open("t-bridge", spec("main", "ws-attach-1", "a-bridge")));
  const std::string socket = plain_->home() + "/.quarn/bridge-test.sock";
  type(
      "t-bridge", "main",
      "test -S \"$QUARN_BRIDGE\" && echo \"bridge=[$QUARN_BRIDGE]\"; echo \"link=[$(readlink ~/.quarn/bridge.sock)]\"; "
      "stat -c 'mode=[%a]' ~/.quarn\r");
  // The mode is printed last, so the bridge and link lines are already in the copy taken next. The
  // echoed command reads "mode=[%a]" and can't match.
  ASSERT_TRUE(windows.wait_screen("t-bridge", "mode=[7")) << windows.screen("t-bridge");
  const std::string screen = windows.screen("t-bridge");
  EXPECT_NE(screen.find("bridge=[" + socket + "]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("link=[" + socket + "]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("mode=[700]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Clipboard sharing is off"), std::string::npos) << screen;
}

TEST_F(TerminalAttach, TwoAttachesAtOnceSetTheBridgeUpOnce) {
  const std::size_t before = prepared_homes(*plain_);
  // Both tasks are started before either is joined, so that the two attaches overlap on one
  // connection.
  auto first = platform::rt::spawn(terminals::open(handle, "t-two-a", spec("main", "ws-attach-1", "a-two-a")));
  auto second = platform::rt::spawn(terminals::open(handle, "t-two-b", spec("main", "ws-attach-1", "a-two-b")));
  for (auto* task : {&first, &second}) {
    // join() wraps the task's own result: the outer check is for the task, the inner one for the
    // attach.
    auto done = task->join();
    ASSERT_TRUE(done && *done);
  }
  EXPECT_EQ(prepared_homes(*plain_), before + 1);
  for (const char* id : {"t-two-a", "t-two-b"}) {
    type(id, "main", "test -S \"$QUARN_BRIDGE\" && echo socket-$((6*7))\r");
    EXPECT_TRUE(windows.wait_screen(id, "socket-42")) << windows.screen(id);
  }
}

TEST_F(TerminalAttach, WithoutForwardingTheNoticeComesFirstOnEveryAttach) {
  const std::string socket = no_forwarding_->home() + "/.quarn/bridge-test.sock";
  const std::string notice = terminals::notice_line(
      "Clipboard sharing is off: the workstation's SSH server didn't "
      "forward " +
      socket + ": The request was rejected by the other party.");
  // `id + 2` skips the leading "t-", so "t-off-a" gives the terminal name "a-off-a".
  for (const char* id : {"t-off-a", "t-off-b"}) {
    ASSERT_TRUE(open(id, spec("main", "ws-attach-off", std::string("a-") + (id + 2))));
    // Read straight after open() returns: the notice has to be sent during the attach, as a chunk
    // of its own ahead of any tmux output.
    auto chunks = windows.chunks(id);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().second, notice);
    // Without a bridge the variable expands to nothing, which gives "bridge=[]-42"; the terminal
    // itself still works.
    type(id, "main", "echo \"bridge=[$QUARN_BRIDGE]-$((6*7))\"\r");
    EXPECT_TRUE(windows.wait_screen(id, "bridge=[]-42")) << windows.screen(id);
  }
}

TEST_F(TerminalAttach, WithoutUnlinkAReconnectFindsTheStaleSocket) {
  supervise();
  ASSERT_TRUE(open("t-stale", spec("main", "ws-attach-stale", "a-stale")));
  type("t-stale", "main", "test -S \"$QUARN_BRIDGE\" && echo socket-$((6*7))\r");
  ASSERT_TRUE(windows.wait_screen("t-stale", "socket-42"));
  ASSERT_TRUE(no_unlink_->rig().drop());
  // The third state is the second "attached": a bridge that can't be bound again doesn't keep the
  // terminal from coming back.
  ASSERT_TRUE(windows.wait_count("terminal-state:", "t-stale", 3, 60s));
  // The socket file of the dropped connection is still there, and sshd doesn't bind over it.
  ASSERT_TRUE(windows.wait_screen("t-stale", "Clipboard sharing is off: the workstation's SSH server didn't forward"))
      << windows.screen("t-stale");
}

TEST_F(TerminalAttach, WindowRulesAndADestroyedPanelWindow) {
  json::Value args =
      json::Value::parse(R"({"workstationId":"ws-attach-1","id":"t-web","name":"a-web","cols":80,"rows":24})");
  auto refused = command("terminal_open", args, "web-1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), json::Value("Terminals are available in the main window and panel windows."));
  EXPECT_FALSE(registered("t-web"));

  // Through the dispatcher: the main window's terminal, and one of the panel window's.
  args["id"] = "t-main";
  args["name"] = "a-main";
  auto opened = command("terminal_open", args, "main");
  ASSERT_TRUE(opened) << opened.error().dump();
  EXPECT_TRUE(opened->is_null());
  ASSERT_TRUE(open("t-panel", spec("popout-1", "ws-attach-1", "a-panel")));
  // In the raw string \r is a JSON escape, which the parser turns into a carriage return.
  auto other = command("terminal_write", json::Value::parse(R"({"id":"t-panel","data":"ls\r"})"), "main");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), json::Value("This terminal belongs to another window."));

  // The label names the destroyed window: its terminals go, while those of the main window stay.
  run(terminals::on_run_event(handle, "popout-1"));
  EXPECT_FALSE(registered("t-panel"));
  EXPECT_TRUE(registered("t-main"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(windows.of("terminal-exit:", "t-panel").empty());
  EXPECT_EQ(windows.of("terminal-state:", "t-panel"), std::vector<json::Value>{kAttached});
}

TEST_F(TerminalAttach, AReplacedTaskEndsWithoutTouchingItsSuccessor) {
  ASSERT_TRUE(open("t-again", spec("main", "ws-attach-1", "a-again")));
  // Opened again under the same identifier: the first task's channel closes, and its end must leave the new
  // attach alone.
  ASSERT_TRUE(open("t-again", spec("main", "ws-attach-1", "a-again")));
  // Leaves time for a late event from the first task, which would show up as an extra state or an
  // exit.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(windows.of("terminal-state:", "t-again"), (std::vector<json::Value>{kAttached, kAttached}));
  EXPECT_TRUE(windows.of("terminal-exit:", "t-again").empty());
  type("t-again", "main", "echo still-$((6*7))\r");
  EXPECT_TRUE(windows.wait_screen("t-again", "still-42")) << windows.screen("t-again");
  EXPECT_TRUE(run(app->terminals.lost_on("ws-attach-1")).empty());
}

TEST_F(TerminalAttach, AFailedAttachRemovesTheEntry) {
  auto failed = open("t-nowhere", spec("main", "ws-not-there", "a-nowhere"));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(registered("t-nowhere"));
  // The failure is reported through the result of open() alone; no window hears of a terminal that
  // never attached.
  EXPECT_TRUE(windows.seen().empty());
}

}  // namespace
