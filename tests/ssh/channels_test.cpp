// Channels of their own on the rig's sshd, reached the way the application reaches a workstation (ssh::connect on
// a connection loop): terminals, line followers and uploads.
#include "src/connection/channels.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/encoding.hpp"
#include "platform/base/time.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/loops.hpp"
#include "platform/rt/sync.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/upload.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"
#include "tests/ssh/support.hpp"

namespace {

namespace asio = boost::asio;
namespace pssh = platform::ssh;
namespace rt = platform::rt;
using namespace std::chrono_literals;
using ssh_tests::shared;

rt::Loops& loops() {
  // Never destroyed, as the application's own loops: a runtime thread can still drop a channel tied to this loop
  // while the process exits, and its timer would then reach a context already freed.
  static rt::Loops* loops = new rt::Loops(1);
  return *loops;
}

// An application connection to `rig` with the program's device key, on a connection loop.
ssh::LiveConnection connect_to(const workstation_rig::Rig& rig) {
  auto& s = shared();
  ssh::LiveConnection live;
  ssh::ConnectInputs inputs;
  inputs.access = connection::dial::SshAccess{rig.ws_url(), rig.user(), rig.host_keys()};
  inputs.key = *pssh::PrivateKey::from_openssh(s.key.private_text);
  inputs.workstation = "ws-channels";
  inputs.serial = 1;
  inputs.bridge = std::make_shared<bridge::workstation_bridge::WorkstationBridge>();
  ssh::ConnectOptions options;
  options.loop = loops().next();
  options.settings = workstation_rig::patient(ssh::connection_settings());
  auto client = rt::test::run(ssh::connect(std::move(inputs), options));
  if (!client) {
    ADD_FAILURE() << client.error();
    return live;
  }
  live.connection = std::move(*client);
  live.executor = options.loop;
  return live;
}

// One connection to the shared rig for the whole program.
ssh::LiveConnection& live() {
  static ssh::LiveConnection connection = [] {
    auto& s = shared();
    if (!s.rig) return ssh::LiveConnection{};
    return connect_to(*s.rig);
  }();
  return connection;
}

// What a pump's callbacks saw; they run on the connection loop, the test reads from its own thread.
struct Seen {
  mutable std::mutex mu;
  std::string output;
  std::vector<std::string> lines;
  int ends = 0;
  std::optional<std::uint32_t> exit;
  std::optional<ssh::LinesEnd> why;

  std::string out() const {
    std::lock_guard lock(mu);
    return output;
  }
  bool ended() const {
    std::lock_guard lock(mu);
    return ends > 0;
  }
  bool saw(const std::string& text) const { return out().find(text) != std::string::npos; }
};

ssh::TermInputSender terminal(const std::string& command, std::shared_ptr<Seen> seen, std::uint32_t columns = 80,
                              std::uint32_t rows = 24) {
  auto opened = rt::test::run(ssh::open_terminal(
      live(), command, columns, rows,
      [seen](std::string bytes) {
        std::lock_guard lock(seen->mu);
        seen->output += bytes;
      },
      [seen](std::optional<std::uint32_t> exit) {
        std::lock_guard lock(seen->mu);
        seen->exit = exit;
        ++seen->ends;
      }));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return std::move(*opened);
}

ssh::TermInputSender follower(const std::string& command, std::shared_ptr<Seen> seen) {
  auto opened = rt::test::run(ssh::follow_lines(
      live(), command,
      [seen](std::string line) {
        std::lock_guard lock(seen->mu);
        seen->lines.push_back(std::move(line));
      },
      [seen](ssh::LinesEnd why) {
        std::lock_guard lock(seen->mu);
        seen->why = why;
        ++seen->ends;
      }));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return std::move(*opened);
}

TEST(Terminal, EchoesInputAndFollowsAResize) {
  auto seen = std::make_shared<Seen>();
  auto input = terminal("stty size; read line; stty size; echo got:$line", seen);
  // A terminal that ends first (its session lost) says so at once rather than after the guard.
  ASSERT_TRUE(rt::test::until([&] { return seen->saw("24 80") || seen->ended(); })) << seen->out();
  ASSERT_TRUE(seen->saw("24 80")) << "the terminal ended first: " << seen->out();
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Resize{100, 40}}));
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Data{"hello\r"}}));
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); })) << seen->out();
  const std::string out = seen->out();
  EXPECT_NE(out.find("hello"), std::string::npos) << out;  // the terminal's echo
  EXPECT_NE(out.find("40 100"), std::string::npos) << out;
  EXPECT_NE(out.find("got:hello"), std::string::npos) << out;
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->exit, 0u);
  EXPECT_EQ(seen->ends, 1);
}

// OpenSSH sends the exit status after the end of file, so a terminal that stopped at the end of file would report
// no code, most surely for a command that printed nothing.
TEST(Terminal, ReportsTheExitCodeThatFollowsTheEndOfFile) {
  struct Case {
    const char* command;
    std::uint32_t exit;
  };
  for (const Case& c : {Case{"exit 3", 3}, Case{"true", 0}, Case{"printf done; exit 7", 7}}) {
    SCOPED_TRACE(c.command);
    auto seen = std::make_shared<Seen>();
    auto input = terminal(c.command, seen);
    ASSERT_TRUE(rt::test::until([&] { return seen->ended(); }));
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->exit, c.exit);
    EXPECT_EQ(seen->ends, 1);
  }
}

TEST(Terminal, StandardErrorIsOutputToo) {
  auto seen = std::make_shared<Seen>();
  auto input = terminal("echo to-err >&2", seen);
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); }));
  EXPECT_TRUE(seen->saw("to-err"));
}

TEST(Terminal, PausedStillTakesInputAndResumesInOrder) {
  auto seen = std::make_shared<Seen>();
  auto input = terminal("read a; seq 1 3000; read b; echo end:$b", seen);
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Flow{true}}));
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Data{"x\r"}}));
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Data{"y\r"}}));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(seen->saw("3000"));  // nothing is read while paused
  ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Flow{false}}));
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); })) << seen->out();
  const std::string out = seen->out();
  const auto first = out.find("\r\n1\r\n");
  const auto last = out.find("\r\n3000\r\n");
  const auto end = out.find("end:y");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(last, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(first, last);
  EXPECT_LT(last, end);
}

TEST(Terminal, EndsWhenItsLastSenderGoes) {
  auto seen = std::make_shared<Seen>();
  {
    auto input = terminal("sleep 60", seen);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(seen->ended());
  }
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); }));
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->exit, std::nullopt);
}

TEST(Follower, HandsOnWholeLinesOfStandardOutputOnly) {
  auto seen = std::make_shared<Seen>();
  // Chunks are forced apart with sleeps: a line split across writes, CRLF, an invalid byte, standard error, a
  // long line and an unterminated last line, which the command's end completes.
  const std::string command =
      "printf 'hel'; sleep 0.2; printf 'lo\\r\\nsec'; sleep 0.2; printf 'ond\\r\\r\\n\\n'; "
      "echo on-stderr >&2; printf 'bad\\377byte\\n'; "
      "head -c 300000 /dev/zero | tr '\\0' q; echo; printf 'no line feed'";
  auto input = follower(command, seen);
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); }));
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->lines, (std::vector<std::string>{"hello", "second", "",
                                                   "bad\xEF\xBF\xBD"
                                                   "byte",
                                                   std::string(300000, 'q'), "no line feed"}));
  EXPECT_EQ(seen->ends, 1);
  EXPECT_EQ(seen->why, ssh::LinesEnd::remote);
}

TEST(Follower, InputReachesTheCommandAndDroppingTheSenderEndsIt) {
  auto seen = std::make_shared<Seen>();
  {
    auto input = follower("while read l; do echo \"<$l>\"; done", seen);
    ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Data{"one\ntwo\n"}}));
    ASSERT_TRUE(input.send(ssh::TermInput{ssh::TermInput::Resize{10, 10}}));  // ignored
    ASSERT_TRUE(rt::test::until([&] {
      std::lock_guard lock(seen->mu);
      return seen->lines.size() == 2;
    }));
  }
  ASSERT_TRUE(rt::test::until([&] { return seen->ended(); }));
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->lines, (std::vector<std::string>{"<one>", "<two>"}));
  EXPECT_EQ(seen->ends, 1);
  EXPECT_EQ(seen->why, ssh::LinesEnd::closed_here);
}

// The lane handle as an upload sees it.
struct Calls {
  pssh::Client connection;
  std::optional<std::string> refuse;  // the permit's failure
  std::shared_ptr<rt::Notify> cancel = std::make_shared<rt::Notify>();
  asio::awaitable<platform::base::Result<int, std::string>> permit() const {
    if (refuse) co_return platform::base::unexpected(*refuse);
    co_return 1;
  }
  ssh::CancelWait cancel_wait() const {
    auto signal = cancel;
    return [signal]() -> asio::awaitable<void> { co_await signal->wait(); };
  }
};

ssh::CancelWait never() { return {}; }

TEST(Upload, ReturnsTheCommandsAnswer) {
  const std::string big = platform::crypto::random_bytes(3 << 20);
  const std::string huge = platform::crypto::random_bytes(16 << 20);
  const std::string digest = platform::base::hex_encode(platform::crypto::sha256(big));
  struct Case {
    const char* name;
    std::string command;
    std::string input;
    ssh::CallOutput want;
  };
  const std::vector<Case> cases = {
      {"the bytes arrive intact", "sha256sum | cut -d' ' -f1", big, {digest + "\n", "", 0u}},
      {"a nonzero exit is an answer", "cat >/dev/null; echo out; echo err >&2; exit 1", "x", {"out\n", "err\n", 1u}},
      {"no input", "wc -c", "", {"0\n", "", 0u}},
      {"killed by a signal: no exit code", "kill -KILL $$", "", {"", "", std::nullopt}},
      // Output while the input still goes, more than every window between us holds.
      {"a command that echoes its input", "cat", huge, {huge, "", 0u}},
      // The command stops reading at once: its own answer comes back, not a failed write.
      {"a command that exits before reading", "echo refused >&2; exit 4", big, {"", "refused\n", 4u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = rt::test::run(ssh::upload(Calls{live().connection, {}}, c.command, c.input));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->out.size(), c.want.out.size());
    EXPECT_TRUE(got->out == c.want.out);
    EXPECT_EQ(got->err, c.want.err);
    EXPECT_EQ(got->exit, c.want.exit);
  }
}

asio::awaitable<void> notify_after(std::shared_ptr<rt::Notify> signal, std::chrono::milliseconds delay) {
  co_await rt::sleep(delay);
  signal->notify_one();
}

// An upload of a command that runs on, cancelled by its caller after `delay`.
asio::awaitable<platform::base::Result<ssh::CallOutput, std::string>> cancel_after(Calls calls,
                                                                                   std::chrono::milliseconds delay) {
  rt::spawn(notify_after(calls.cancel, delay));
  co_return co_await ssh::upload(calls, "sleep 10", "");
}

TEST(Upload, Failures) {
  auto& connection = live().connection;
  Calls refused{connection, "The call was cancelled."};
  auto no_permit = rt::test::run(ssh::upload(refused, "true", ""));
  EXPECT_EQ(no_permit.error(), "The call was cancelled.");

  // Silence after the input: the limit is a setting, shortened here.
  ssh::UploadLimits quick;
  quick.silence = 1500ms;  // well above the 0.2 s between the chatty command's lines, even on a loaded machine
  auto silent = rt::test::run(ssh::upload_on(connection, "cat >/dev/null; sleep 5", "x", never(), quick));
  EXPECT_EQ(silent.error(), "Your workstation took too long to answer. Try again.");
  // Output that keeps coming inside the limit is no silence.
  auto chatty = rt::test::run(ssh::upload_on(
      connection, "cat >/dev/null; for i in 1 2 3 4 5; do sleep 0.2; echo $i; done", "x", never(), quick));
  ASSERT_TRUE(chatty) << chatty.error();
  EXPECT_EQ(chatty->out, "1\n2\n3\n4\n5\n");

  Calls cancellable{connection, {}};
  auto cancelled = rt::test::run(cancel_after(cancellable, 300ms));
  EXPECT_EQ(cancelled.error(), "The call was cancelled.");

  // The channel still works after each failure: only the channel ended.
  auto after = rt::test::run(ssh::upload_on(connection, "echo fine", "", never()));
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->out, "fine\n");
}

// A workstation that allows one session: every further one is refused, in the member's words, and recorded.
TEST(Session, ARefusalReadsAsSuchAndIsRecordedEachTime) {
  workstation_rig::Options options;
  options.max_sessions = 1;
  auto rig = workstation_rig::Rig::start(options);
  ASSERT_TRUE(rig) << rig.error();
  ASSERT_TRUE((*rig)->authorize(shared().key.public_line));
  auto connection = connect_to(**rig);
  ASSERT_TRUE(connection.connection.valid());
  auto busy = rt::test::run(ssh::open_terminal(
      connection, "sleep 30", 80, 24, [](std::string) {}, [](std::optional<std::uint32_t>) {}));
  ASSERT_TRUE(busy) << busy.error();

  telemetry::identity::reset();
  auto recorder = std::make_shared<telemetry::Recorder>();
  ASSERT_TRUE(
      telemetry::pipeline::install(recorder, platform::base::now_ms() + 60'000, telemetry::identity::EPOCH.load()));
  const std::string refused = "Your workstation refused a new session. Close some terminals or reconnect.";
  auto terminal = rt::test::run(ssh::open_terminal(
      connection, "true", 80, 24, [](std::string) {}, [](std::optional<std::uint32_t>) {}));
  EXPECT_EQ(terminal.error(), refused);
  auto lines = rt::test::run(ssh::follow_lines(
      connection, "true", [](std::string) {}, [](ssh::LinesEnd) {}));
  EXPECT_EQ(lines.error(), refused);
  auto upload = rt::test::run(ssh::upload(Calls{connection.connection, {}}, "true", ""));
  EXPECT_EQ(upload.error(), refused);
  const auto events = recorder->events();
  telemetry::identity::reset();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    EXPECT_EQ(event.name(), "desktop.odd_state");
    EXPECT_EQ(platform::json::dump(event.properties()), R"({"code":"session_refused"})");
  }
}

}  // namespace
