// The workstation handler (host-key pinning, the bridge socket, the drop notice) on a real sshd session.
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/base/time.hpp"
#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/pinned.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"
#include "tests/ssh/support.hpp"

// g++ 12 reports a coroutine frame of this file as freed by a mismatched operator delete; asio allocates and frees
// the frame with its own matching pair (a known false positive of that compiler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ssh_tests {
namespace {

namespace rt = platform::rt;
using bridge::workstation_bridge::WorkstationBridge;

// Holds as many connections as the first argument says to the first socket named after it, without a word; then
// connects to each named socket in turn, sends a line, prints the answer or REFUSED.
const char* kClient =
    "import socket,sys\n"
    "held=[socket.socket(socket.AF_UNIX) for i in range(int(sys.argv[1]))]\n"
    "for s in held: s.connect(sys.argv[2])\n"
    "for p in sys.argv[2:]:\n"
    "  try:\n"
    "    s=socket.socket(socket.AF_UNIX); s.connect(p); s.sendall(b'ping\\n'); d=b''\n"
    "    while True:\n"
    "      x=s.recv(100)\n"
    "      if not x: break\n"
    "      d+=x\n"
    "    print(d.decode().strip() or 'REFUSED')\n"
    "  except (ConnectionResetError, BrokenPipeError):\n"
    "    print('REFUSED')\n";

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a test needs to look at after the session: the drop-notice receiver and the telemetry it recorded.
class PinnedHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shared().rig) << "no rig";
    telemetry::identity::reset();
    ASSERT_TRUE(
        telemetry::pipeline::install(recorder, platform::base::now_ms() + 600'000, telemetry::identity::EPOCH.load()));
  }
  void TearDown() override {
    telemetry::pipeline::close();
    telemetry::identity::reset();
  }

  std::shared_ptr<::ssh::Pinned> handler(std::vector<std::string> host_key_lines) {
    auto [sender, receiver] = rt::channel<connection::DropNotice>();
    drops.emplace(std::move(receiver));
    return std::make_shared<::ssh::Pinned>(::ssh::read_host_keys(host_key_lines),
                                           ::ssh::DropNotice{"wks_rig", 9, std::move(sender)}, bridge);
  }
  // The next drop notice, or nullopt when the channel ended without one (or none came in time).
  std::optional<connection::DropNotice> next_drop() {
    auto r = rt::test::run(rt::timeout(rt::test::kPromptly, drops->receive()));
    return r ? *r : std::nullopt;
  }
  std::size_t refusals() const {
    std::size_t n = 0;
    for (const auto& e : recorder->events()) n += e.name() == "desktop.security_refusal";
    return n;
  }

  std::shared_ptr<telemetry::Recorder> recorder = std::make_shared<telemetry::Recorder>();
  std::shared_ptr<WorkstationBridge> bridge = std::make_shared<WorkstationBridge>();
  std::optional<rt::Receiver<connection::DropNotice>> drops;
};

ssh::Task<ssh::Result<ssh::Client>> connect_with(ssh::Executor ex, std::shared_ptr<ssh::Handler> handler) {
  auto pipe = co_await workstation_rig::open_tunnel(ex, ex, *shared().rig);
  if (!pipe) co_return platform::base::unexpected(pipe.error());
  co_return co_await ssh::Client::connect(ex, std::move(*pipe), std::move(handler));
}

// A session signed in with the rig's key, and a private folder of its own in the rig's home.
struct SignedIn {
  ssh::Client client;
  std::string dir;
};
ssh::Task<std::optional<SignedIn>> signed_in_with_folder(ssh::Executor ex, std::shared_ptr<ssh::Handler> handler,
                                                         const std::string& tag) {
  auto client = co_await connect_with(ex, std::move(handler));
  if (!client) co_return std::nullopt;
  auto key = ssh::PrivateKey::from_openssh(shared().key.private_text);
  if (!key) co_return std::nullopt;
  auto signed_in = co_await client->authenticate(shared().rig->user(), *key);
  if (!signed_in) co_return std::nullopt;
  std::string dir = shared().rig->home() + "/.quarn-" + tag + "-" + std::to_string(::getpid());
  auto prep = co_await run_command(*client, "mkdir -p " + dir + " && chmod 700 " + dir);
  if (!prep || prep->exit_status != 0u) co_return std::nullopt;
  co_return SignedIn{std::move(*client), std::move(dir)};
}

// Reads a channel up to its first line feed or its end; what came.
ssh::Task<std::string> first_line(platform::ssh::Channel& channel) {
  std::string got;
  while (got.find('\n') == std::string::npos) {
    auto ev = co_await channel.next();
    if (!ev || ev->kind == ssh::ChannelEvent::Kind::eof || ev->kind == ssh::ChannelEvent::Kind::close) break;
    if (ev->kind == ssh::ChannelEvent::Kind::data) got += ev->bytes;
  }
  co_return got;
}

TEST_F(PinnedHandler, AWrongPinnedKeyEndsTheHandshakeWithoutADropNotice) {
  auto pinned = handler({workstation_rig::make_test_key().public_line});
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto client = co_await connect_with(ex, pinned);
    CO_ASSERT_TRUE(!client);
    EXPECT_EQ(client.error().kind, ssh::ErrorKind::refused);
  });
  pinned.reset();  // the last sender: the channel ends
  EXPECT_EQ(next_drop(), std::nullopt);
}

TEST_F(PinnedHandler, ServesOnlyTheForwardedBridgeSocketAndReportsTheDrop) {
  std::atomic<int> served{0};
  bridge = std::make_shared<WorkstationBridge>(
      "", "", [&served](platform::ssh::Channel channel, std::shared_ptr<WorkstationBridge>) -> ssh::Task<void> {
        // Reads the line before answering: closing with it unread would reset the connection on the workstation.
        (void)co_await first_line(channel);
        (void)co_await channel.write("PONG\n");
        (void)co_await channel.send_eof();
        (void)co_await channel.close();
        ++served;
      });
  // The service's lines as they come, comments and all.
  auto pinned = handler(shared().rig->host_keys());
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto session = co_await signed_in_with_folder(ex, pinned, "pinned");
    CO_ASSERT_TRUE(session);
    ssh::Client* client = &session->client;
    const std::string& dir = session->dir;
    const std::string wanted = dir + "/bridge.sock", unwanted = dir + "/other.sock";
    auto forwarded = co_await client->forward_streamlocal(wanted);
    CO_ASSERT_TRUE(forwarded);
    auto other = co_await client->forward_streamlocal(unwanted);
    CO_ASSERT_TRUE(other);
    const std::string script = "python3 -c " + quoted(kClient) + " 0 ";

    // Forwarded, but not yet the connection's bridge socket: refused.
    auto before = co_await run_command(*client, script + wanted);
    CO_ASSERT_TRUE(before);
    EXPECT_EQ(before->out, "REFUSED\n") << before->err;

    bridge->set_remote_socket(wanted);
    auto after = co_await run_command(*client, script + wanted + " " + wanted + " " + unwanted);
    CO_ASSERT_TRUE(after);
    EXPECT_EQ(after->out, "PONG\nPONG\nREFUSED\n") << after->err;
    EXPECT_FALSE(client->is_closed());  // refusals leave the session up
    (void)co_await run_command(*client, "rm -rf " + dir);
    co_await client->disconnect("done");
  });
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(refusals(), 2u);
  EXPECT_EQ(next_drop(), connection::DropNotice("wks_rig", 9));
}

TEST_F(PinnedHandler, ChannelsPastTheBoundAreRefusedAtOnceInsteadOfWaitingBehindSilentOnes) {
  // Answers a line with PONG; a channel that ends without one was a silent one.
  std::atomic<int> silent{0};
  bridge = std::make_shared<WorkstationBridge>(
      "", "", [&silent](platform::ssh::Channel channel, std::shared_ptr<WorkstationBridge>) -> ssh::Task<void> {
        const std::string got = co_await first_line(channel);
        if (got.empty()) {
          ++silent;
        } else {
          (void)co_await channel.write("PONG\n");
          (void)co_await channel.send_eof();
        }
        (void)co_await channel.close();
      });
  const auto bound = bridge::workstation_bridge::kChannelsInFlight;
  auto pinned = handler(shared().rig->host_keys());
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto session = co_await signed_in_with_folder(ex, pinned, "bound");
    CO_ASSERT_TRUE(session);
    ssh::Client* client = &session->client;
    const std::string& dir = session->dir;
    const std::string socket = dir + "/bridge.sock";
    auto forwarded = co_await client->forward_streamlocal(socket);
    CO_ASSERT_TRUE(forwarded);
    bridge->set_remote_socket(socket);
    auto ask_after_silent = [&](std::size_t silent_ones) {
      return run_command(*client, "python3 -c " + quoted(kClient) + " " + std::to_string(silent_ones) + " " + socket);
    };

    // The workstation's connections reach the laptop in the order they were made: the silent ones hold every
    // place, and the question after them is refused while they still wait.
    auto full = co_await ask_after_silent(bound);
    CO_ASSERT_TRUE(full);
    EXPECT_EQ(full->out, "REFUSED\n") << full->err;
    // Once they have ended, the places are free again.
    for (int i = 0; i < 30'000 && bridge->channels_in_flight() != 0; ++i) co_await sleep_for(ex, 10ms);
    EXPECT_EQ(bridge->channels_in_flight(), 0u);
    EXPECT_EQ(silent.load(), static_cast<int>(bound));
    auto fewer = co_await ask_after_silent(bound - 1);
    CO_ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->out, "PONG\n") << fewer->err;
    (void)co_await run_command(*client, "rm -rf " + dir);
    co_await client->disconnect("done");
  });
}

}  // namespace
}  // namespace ssh_tests
