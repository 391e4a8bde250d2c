/*
 * Exercises the session handler without a real SSH session, by calling its methods directly: which
 * server key is accepted, which forwarded socket path is admitted, and whether a drop notice goes
 * out when the session ends. Keys are built from fixed seeds or literal lines, refusals are
 * observed through an installed telemetry recorder, and drop notices are read from a real channel
 * after the handler has gone.
 */
#include "src/connection/pinned.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/time.hpp"
#include "platform/crypto/ed25519.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/test_support.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"

namespace ssh {
namespace {

using bridge::workstation_bridge::WorkstationBridge;

// An Ed25519 public-key line of the key made from a seed of `fill` bytes.
std::string ed25519_line(char fill, std::string_view comment) {
  // An Ed25519 seed is 32 bytes, and the same seed gives the same key: two calls with one fill and
  // different comments yield lines that differ only in the comment.
  auto key = platform::crypto::Ed25519PrivateKey::from_seed(std::string(32, fill));
  EXPECT_TRUE(key);
  return platform::crypto::openssh_public_key_line(key->public_key(), comment);
}

// A throwaway ECDSA key made with ssh-keygen, and a host certificate of it (signed by an Ed25519 key).
const std::string kEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBMsV3S8UtGmgw6AWf9YzuwPoA6G3mh93WZxFSI7b"
    "ReQhBCiAj+WsWJuDe0n7mKVK54UDbec1oOZhb4SGamuBtxI=";
// It certifies the key above, so refusing it while kEcdsa is pinned shows that knowing the key
// inside isn't enough.
const std::string kEcdsaCert =
    "ecdsa-sha2-nistp256-cert-v01@openssh.com AAAAKGVjZHNhLXNoYTItbmlzdHAyNTYtY2VydC12MDFAb3BlbnNzaC5jb20AAAAggXSACS"
    "gam2WTAk+vO2OkK9nDhPgwKc60101sxTfdYywAAAAIbmlzdHAyNTYAAABBBMsV3S8UtGmgw6AWf9YzuwPoA6G3mh93WZxFSI7bReQhBCiAj+Ws"
    "WJuDe0n7mKVK54UDbec1oOZhb4SGamuBtxIAAAAAAAAAAAAAAAIAAAACaWQAAAAIAAAABGhvc3QAAAAAAAAAAP//////////AAAAAAAAAAAAAAAA"
    "AAAAMwAAAAtzc2gtZWQyNTUxOQAAACCJi+XTW6Eus4F4ollFQrAhSXuMoUQrZvRviSzRwQJmzAAAAFMAAAALc3NoLWVkMjU1MTkAAABANU6xDRHB"
    "Jy8MGlBJXjW0jbmXLWuUP6M4zKbWqGo0LJm4zy90SfxDRuCpgTeaz0IiVHXVBCU5OtV0deqLpd7QDA== e";

pssh::PublicKey key_of(const std::string& line) {
  auto key = pssh::PublicKey::from_openssh(line);
  EXPECT_TRUE(key) << line;
  // EXPECT_TRUE doesn't end the helper, so an unreadable line falls back to a default-constructed
  // key rather than dereferencing nothing.
  return key.value_or(pssh::PublicKey());
}

TEST(PinnedHostKey, AcceptsOnlyAPinnedPlainKey) {
  const std::string host = ed25519_line('h', "root@workstation");
  const std::string host_renamed = ed25519_line('h', "other comment");
  const std::string other = ed25519_line('o', "root@workstation");
  struct Case {
    const char* name;
    std::vector<std::string> pinned;
    std::string presented;
    bool accepted;
  } cases[] = {
      {"the pinned key", {host}, host, true},
      {"the pinned key under another comment", {host}, host_renamed, true},
      {"another key", {host}, other, false},
      {"either of two keys of different algorithms (first)", {kEcdsa, host}, host, true},
      {"either of two keys of different algorithms (second)", {kEcdsa, host}, kEcdsa, true},
      {"a certificate of a pinned key", {kEcdsa}, kEcdsaCert, false},
      {"a certificate pinned as it is", {kEcdsaCert}, kEcdsaCert, false},
      {"an unreadable line among good ones", {"ssh-ed25519 !!!", host, "garbage"}, host, true},
      {"nothing pinned", {}, host, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lines pass through read_host_keys, so the case with unreadable lines covers the parsing
    // too: two are left out and the middle one still matches. The certificate pinned as it is
    // stays refused because the presented key is checked for being a certificate before the list
    // is searched.
    Pinned handler(read_host_keys(c.pinned), std::nullopt, std::make_shared<WorkstationBridge>());
    EXPECT_EQ(handler.check_server_key(key_of(c.presented)), c.accepted);
  }
}

TEST(PinnedHostKey, ReadsOnlyTheLinesThatAreKeys) {
  auto keys = read_host_keys({"ssh-ed25519 !!!", ed25519_line('h', "a"), "", kEcdsa + " c"});
  // Of four lines the bad one and the empty one are left out; the other two keep their order, and
  // their comments play no part in the comparison.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], key_of(ed25519_line('h', "")));
  EXPECT_EQ(keys[1], key_of(kEcdsa));
}

// Installs a recorder for the process before each test, as admit_forwarded takes no recorder and
// reports through the global telemetry pipeline.
class PinnedBridgeSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    telemetry::identity::reset();
    ASSERT_TRUE(
        telemetry::pipeline::install(recorder, platform::base::now_ms() + 60'000, telemetry::identity::EPOCH.load()));
  }
  void TearDown() override {
    telemetry::pipeline::close();
    telemetry::identity::reset();
  }
  std::shared_ptr<telemetry::Recorder> recorder = std::make_shared<telemetry::Recorder>();
};

TEST_F(PinnedBridgeSocket, AdmitsTheForwardedPathByteForByteAndRecordsEachRefusal) {
  const std::string forwarded = "/run/user/1000/quarn/bridge.sock";
  struct Case {
    const char* name;
    std::optional<std::string> remote_socket;
    std::string path;
    bool admitted;
  } cases[] = {
      {"no socket forwarded yet", std::nullopt, forwarded, false},
      {"the forwarded path", forwarded, forwarded, true},
      {"another path", forwarded, "/run/user/1000/quarn/other.sock", false},
      {"a trailing slash", forwarded, forwarded + "/", false},
      {"a prefix of it", forwarded, forwarded.substr(0, forwarded.size() - 1), false},
      {"the empty path", forwarded, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder outlives the cases; without this the refusals would add up and the count of 1
    // below would fail.
    recorder->clear();
    // The remote socket can be set once per bridge, so each case needs its own.
    auto bridge = std::make_shared<WorkstationBridge>();
    if (c.remote_socket) {
      ASSERT_TRUE(bridge->set_remote_socket(*c.remote_socket));
    }
    Pinned handler({}, std::nullopt, bridge);
    EXPECT_EQ(handler.admit_forwarded(c.path), c.admitted);
    auto events = recorder->events();
    if (c.admitted) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name(), "desktop.security_refusal");
      EXPECT_EQ(platform::json::dump(events[0].properties()), R"({"code":"bridge_socket_refused"})");
    }
  }
}

// A second path is turned away and the first stays: the path a channel is compared with can't
// change once the bridge has one.
TEST(WorkstationBridge, RemoteSocketIsSetOnce) {
  WorkstationBridge bridge;
  EXPECT_FALSE(bridge.remote_socket());
  EXPECT_TRUE(bridge.set_remote_socket("/a.sock"));
  EXPECT_FALSE(bridge.set_remote_socket("/b.sock"));
  EXPECT_EQ(bridge.remote_socket(), "/a.sock");
  EXPECT_TRUE(bridge_socket_wanted(bridge, "/a.sock"));
  EXPECT_FALSE(bridge_socket_wanted(bridge, "/b.sock"));
}

TEST(PinnedSessionEnded, SendsTheDropNoticeOnceWhateverEndedTheSession) {
  using Kind = pssh::SessionEnd::Kind;
  for (Kind kind : {Kind::remote_disconnect, Kind::local_disconnect, Kind::error}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto [sender, receiver] = rt::channel<connection::DropNotice>();
    auto handler = std::make_unique<Pinned>(std::vector<pssh::PublicKey>{}, DropNotice{"wks_7", 42, std::move(sender)},
                                            std::make_shared<WorkstationBridge>());
    handler->session_ended(pssh::SessionEnd{kind, "ended"});
    // The first call spent the notice, so this one finds nothing to send; the receiver must see
    // one notice and then the end.
    handler->session_ended(pssh::SessionEnd{kind, "ended"});
    handler.reset();  // the last sender: the channel ends after what was sent
    auto first = platform::rt::test::run(receiver.receive());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, connection::DropNotice("wks_7", 42));
    EXPECT_EQ(platform::rt::test::run(receiver.receive()), std::nullopt);
  }
}

TEST(PinnedSessionEnded, EndsQuietlyWithoutANoticeOrAReceiver) {
  Pinned silent({}, std::nullopt, std::make_shared<WorkstationBridge>());
  silent.session_ended(pssh::SessionEnd{pssh::SessionEnd::Kind::error, "transport ended"});

  auto [sender, receiver] = rt::channel<connection::DropNotice>();
  { auto gone = std::move(receiver); }
  Pinned orphan({}, DropNotice{"wks_7", 1, std::move(sender)}, std::make_shared<WorkstationBridge>());
  // Nothing is compared here: the test passes when sending to a receiver that is gone neither
  // throws nor blocks.
  orphan.session_ended(pssh::SessionEnd{pssh::SessionEnd::Kind::remote_disconnect, "bye"});
}

}  // namespace
}  // namespace ssh
