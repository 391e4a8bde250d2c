// The bridge socket's name, the home the workstation reports, the socket path made of them, and the shell prefix
// that hands the path to a terminal.
#include "src/connection/bridge_socket.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/ssh/ssh.hpp"
#include "src/connection/workstation_bridge.hpp"

namespace {

using namespace bridge::socket;

TEST(BridgeSocketName, TwelveHexDigitsOfTheTopFortyEightBits) {
  // Zero still gives twelve digits, because the number is padded on the left.
  EXPECT_EQ(BridgeSocketName::from_random(0).text(), "bridge-000000000000.sock");
  // The low 16 bits, 1234, leave no trace in the name.
  EXPECT_EQ(BridgeSocketName::from_random(0x00a3f29c41de1234ULL).text(), "bridge-00a3f29c41de.sock");
  EXPECT_EQ(BridgeSocketName::from_random(~0ULL).text(), "bridge-ffffffffffff.sock");
  // Drawn names differ (48 random bits each).
  std::set<std::string> drawn;
  for (int i = 0; i < 8; ++i) drawn.insert(BridgeSocketName::draw().text());
  // Eight draws form 28 pairs, so a chance collision has odds of about 28 in 2^48.
  EXPECT_EQ(drawn.size(), 8u);
}

TEST(RemoteHome, AcceptedHomesAndTheSocketPath) {
  struct Case {
    std::string reported;
    std::string path;
  };
  // Trailing slashes go, however many there are. For "/" nothing is left, so the path begins with
  // the slash of "/.quarn/". The last home holds a two-byte UTF-8 letter, which is neither a
  // control character nor white space.
  const Case cases[] = {
      {"/home/dev", "/home/dev/.quarn/bridge-00a3f29c41de.sock"},
      {"/home/dev/", "/home/dev/.quarn/bridge-00a3f29c41de.sock"},
      {"/home/dev///", "/home/dev/.quarn/bridge-00a3f29c41de.sock"},
      {"/", "/.quarn/bridge-00a3f29c41de.sock"},
      {"/home/d\xc3\xa9v", "/home/d\xc3\xa9v/.quarn/bridge-00a3f29c41de.sock"},
  };
  const auto name = BridgeSocketName::from_random(0x00a3f29c41de0000ULL);
  for (const auto& c : cases) {
    auto home = RemoteHome::parse(c.reported);
    // Stops here on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(home) << c.reported;
    EXPECT_EQ(RemoteSocket(*home, name.text()).path(), c.path) << c.reported;
  }
}

TEST(RemoteHome, RefusedHomesAreQuotedInTheReason) {
  struct Case {
    std::string reported;
    std::string reason;
  };
  // The first two fail the leading slash check; the others begin with a slash and fail on a single
  // character further in.
  const Case cases[] = {
      {"", R"(the workstation reported home "")"},
      {"home/dev", R"(the workstation reported home "home/dev")"},
      {"/home/my dev", R"(the workstation reported home "/home/my dev")"},
      {"/home/dev\t", R"(the workstation reported home "/home/dev\t")"},
      {"/home/dev\n", R"(the workstation reported home "/home/dev\n")"},
      {"/home/\"d v\\", R"(the workstation reported home "/home/\"d v\\")"},
      // Unicode white space and C1 controls, not only ASCII.
      {"/home/dev\xc2\xa0x", "the workstation reported home "},
      {"/home/dev\xe3\x80\x80", "the workstation reported home "},
      {"/home/dev\xc2\x85", "the workstation reported home "},
  };
  for (const auto& c : cases) {
    auto home = RemoteHome::parse(c.reported);
    ASSERT_FALSE(home) << c.reported;
    // A prefix match, since the last three cases leave out how their characters look once quoted.
    EXPECT_TRUE(home.error().starts_with(c.reason)) << home.error();
    // Covers those three cases too: a quotation mark must follow the fixed words.
    EXPECT_TRUE(home.error().starts_with(std::string(kReportedHome) + "\"")) << home.error();
  }
}

TEST(BridgePrefix, ExportsTheQuotedPathAndLinksIt) {
  // The apostrophe can't stand inside single quotes, so the expected text closes them, adds an
  // escaped apostrophe and opens them again.
  auto home = RemoteHome::parse("/home/it's");
  ASSERT_TRUE(home);
  EXPECT_EQ(bridge_prefix(RemoteSocket(*home, "bridge-000000000001.sock")),
            "QUARN_BRIDGE='/home/it'\\''s/.quarn/bridge-000000000001.sock'; export QUARN_BRIDGE; ln -sfn "
            "\"$QUARN_BRIDGE\" \"$HOME/.quarn/bridge.sock\" 2>/dev/null; ");
}

TEST(BridgeForward, TheSshClientsTextsForAFailedForward) {
  namespace pssh = platform::ssh;
  struct Case {
    pssh::ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {pssh::ErrorKind::refused, "The request was rejected by the other party"},
      {pssh::ErrorKind::disconnected, "Disconnected"},
      {pssh::ErrorKind::failed, "Channel send error"},
  };
  // The same message goes in with each kind and is expected in none of the results: the text
  // depends on the kind alone.
  for (const auto& c : cases)
    EXPECT_EQ(bridge::workstation_bridge::forward_error_text(pssh::Error{c.kind, "libssh's own words"}), c.text);
}

}  // namespace
