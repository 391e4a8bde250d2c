// The bridge's decisions on a fake clock: the paste window, the link rules (hosts read as a browser reads them) and
// the link rate, and the refusal texts the workstation program reads.
#include "src/bridge_service/decisions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "src/bridge_service/open_url.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::decisions::Action;
using bridge::decisions::BridgeState;
using bridge::decisions::decide;
using bridge::decisions::Instant;
using bridge::refusal::Refusal;
namespace op = bridge::protocol::operation;
using Kind = Refusal::Kind;

// A fixed origin for the fake clock: far enough from the epoch that instants before it exist.
const Instant t0 = Instant{} + 1000h;

// Turns a permitted decision into none, so one comparison with an optional kind covers both
// outcomes. Only the kind is compared; tests that care about the detail look at it themselves.
std::optional<Kind> refusal_of(const platform::base::Result<Action, Refusal>& decision) {
  if (decision) return std::nullopt;
  return decision.error().kind;
}

// The window includes its end: a read exactly 2 s after the paste passes and one nanosecond later
// is refused. A paste stamped 5 s after now is expected to pass too, so a negative age counts as
// recent.
TEST(BridgeDecisions, ClipboardReadsNeedAPasteAtMostTwoSecondsAgo) {
  struct Case {
    const char* what;
    std::optional<Instant> paste;
    Instant now;
    bool allowed;
  };
  const Case cases[] = {
      {"no paste ever", std::nullopt, t0, false}, {"at the paste", t0, t0, true},
      {"2.0 s after", t0, t0 + 2s, true},         {"2.000000001 s after", t0, t0 + 2s + 1ns, false},
      {"a minute after", t0, t0 + 60s, false},    {"a stamp in the future", t0 + 5s, t0, true},
  };
  for (const Case& c : cases) {
    // Reading and listing types are held to the same rule, so each case runs for both; the printed
    // index tells which of the two failed.
    for (const bridge::protocol::Operation& operation :
         {bridge::protocol::Operation(op::Read{"text/plain"}), bridge::protocol::Operation(op::Targets{})}) {
      // A fresh state for each run, so that no paste stamp carries over from the case before.
      BridgeState state;
      state.last_paste = c.paste;
      auto decision = decide(state, operation, c.now);
      EXPECT_EQ(decision.has_value(), c.allowed) << c.what << " (" << operation.index() << ")";
      if (!c.allowed) {
        EXPECT_EQ(refusal_of(decision), Kind::PasteRequired) << c.what;
      }
    }
  }
  // One paste allows any number of reads and listings within its window, and nothing is recorded by them.
  BridgeState state;
  state.last_paste = t0;
  // The last round is at 100 ms * 19 = 1.9 s, still inside the 2 s window.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(decide(state, op::Read{"text/html"}, t0 + 100ms * i));
    EXPECT_TRUE(decide(state, op::Targets{}, t0 + 100ms * i));
  }
  EXPECT_TRUE(state.recent_opens.empty());
  // A permitted decision hands the operation back, and the type asked for has to come through
  // unchanged.
  auto read = decide(state, op::Read{"text/html"}, t0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<op::Read>(*read).mime, "text/html");
}

// The state holds no paste stamp here, so these operations pass without one. The copy is decided
// on its size alone, here 1 MiB (1,048,576 bytes); the copied bytes are not part of the operation.
TEST(BridgeDecisions, PingAndCopyAlwaysPass) {
  BridgeState state;
  EXPECT_TRUE(std::holds_alternative<op::Ping>(*decide(state, op::Ping{}, t0)));
  auto write = decide(state, op::Write{1048576}, t0);
  ASSERT_TRUE(write);
  EXPECT_EQ(std::get<op::Write>(*write).size, 1048576u);
}

TEST(BridgeDecisions, LinksOpenOnlyOverHttpToPublicHosts) {
  struct Case {
    std::string link;
    std::optional<Kind> refused;  // none: opens
  };
  const std::string long_path(4096 - std::string("http://example.com/").size(), 'a');
  const Case cases[] = {
      {"https://example.com/docs?q=1#top", std::nullopt},
      {"http://example.com", std::nullopt},
      {"HTTPS://Example.COM./x", std::nullopt},
      {"http://172.32.0.1/", std::nullopt},
      {"http://192.0.2.1/", std::nullopt},
      {"http://[2001:db8::1]/", std::nullopt},
      {"http://[::ffff:8.8.8.8]/", std::nullopt},
      {"http://example.com/" + long_path, std::nullopt},  // 4,096 bytes
      // Not a link that may open: parse, host, length, scheme.
      {"ftp://example.com/file", Kind::UnsupportedLink},
      {"example.com", Kind::UnsupportedLink},
      {"/just/a/path", Kind::UnsupportedLink},
      {"mailto:someone@example.com", Kind::UnsupportedLink},
      {"javascript:alert(1)", Kind::UnsupportedLink},
      {"file:///etc/passwd", Kind::UnsupportedLink},
      {"http://", Kind::UnsupportedLink},
      {"http://example.com/" + long_path + "a", Kind::UnsupportedLink},  // 4,097 bytes
      {"ftp://127.0.0.1/", Kind::UnsupportedLink},                       // the scheme comes before the host
      {"http://exa mple.com/", Kind::UnsupportedLink},
      // Local and private hosts, however they are written.
      {"http://localhost/", Kind::PrivateLink},
      {"http://LocalHost:8080/", Kind::PrivateLink},
      {"http://localhost./", Kind::PrivateLink},
      {"http://app.localhost/", Kind::PrivateLink},
      {"http://printer.local/", Kind::PrivateLink},
      {"http://printer.local./", Kind::PrivateLink},
      {"http://printer.LOCAL../", Kind::PrivateLink},
      {"http://%6c%6f%63%61%6c%68%6f%73%74/", Kind::PrivateLink},  // percent-encoded
      {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93"
       "\xEF\xBD\x94/",
       Kind::PrivateLink},  // full-width letters
      {"http://127.0.0.1/", Kind::PrivateLink},
      {"http://127.1/", Kind::PrivateLink},
      {"http://0x7f.1/", Kind::PrivateLink},
      {"http://2130706433/", Kind::PrivateLink},
      {"http://0177.0.0.1/", Kind::PrivateLink},
      {"http://%31%32%37.0.0.1/", Kind::PrivateLink},
      {"http://10.1.2.3/", Kind::PrivateLink},
      {"http://0.0.0.0/", Kind::PrivateLink},
      {"http://169.254.169.254/latest", Kind::PrivateLink},
      {"http://100.64.0.1/", Kind::PrivateLink},
      {"http://172.16.0.1/", Kind::PrivateLink},
      {"http://192.168.1.1/", Kind::PrivateLink},
      {"http://224.0.0.1/", Kind::PrivateLink},
      {"http://255.255.255.255/", Kind::PrivateLink},
      {"http://[::1]/", Kind::PrivateLink},
      {"http://[::]/", Kind::PrivateLink},
      {"http://[fd00::1]/", Kind::PrivateLink},
      {"http://[fe80::1]/", Kind::PrivateLink},
      {"http://[ff02::1]/", Kind::PrivateLink},
      {"http://[::ffff:10.0.0.1]/", Kind::PrivateLink},
      {"http://[::ffff:192.168.1.1]/", Kind::PrivateLink},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", Kind::PrivateLink},
  };
  for (const Case& c : cases) {
    // Each link gets its own state; with a shared one the rate limit would refuse the accepted
    // links after the fifth and hide what the link rules decide.
    BridgeState state;
    auto decision = decide(state, op::Open{c.link}, t0);
    EXPECT_EQ(refusal_of(decision), c.refused) << c.link;
    // An accepted link is recorded once, by decide itself, and a refused one leaves no trace, so
    // refused links can't use up the rate.
    EXPECT_EQ(state.recent_opens.size(), c.refused ? 0u : 1u) << c.link;
    if (c.refused == Kind::PrivateLink) {
      EXPECT_EQ(decision.error().detail, c.link);
    }
  }
}

// The action holds the parsed URL and not the text sent, so the address opened is the one that was
// checked. Here the scheme and host are lowered, port 80 goes because it is the default for http,
// and /a/../b folds to /b.
TEST(BridgeDecisions, TheOpenedLinkIsTheBrowsersReading) {
  BridgeState state;
  auto decision = decide(state, op::Open{"HTTP://EXAMPLE.com:80/a/../b"}, t0);
  ASSERT_TRUE(decision);
  EXPECT_EQ(std::get<bridge::decisions::action::Open>(*decision).url.href(), "http://example.com/b");
}

// Follows one state through time, so the order of the calls matters: each accepted open changes
// what the next call sees.
TEST(BridgeDecisions, FewerThanFiveLinksInASlidingMinute) {
  BridgeState state;
  const std::string link = "https://example.com/";
  // Opens at 0, 10, 20, 30 and 40 s fill the limit of five; at 50 s all of them are younger than a
  // minute, so the sixth is refused.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(decide(state, op::Open{link}, t0 + 10s * i)) << i;
  auto sixth = decide(state, op::Open{link + "6"}, t0 + 50s);
  ASSERT_FALSE(sixth);
  // The added "6" shows that the refusal names the link just refused and not one opened earlier.
  EXPECT_EQ(sixth.error(), (Refusal{Kind::TooManyLinks, link + "6"}));
  // Refused links count for nothing: neither the too-many one nor a private one.
  EXPECT_FALSE(decide(state, op::Open{"http://localhost/"}, t0 + 55s));
  EXPECT_EQ(state.recent_opens.size(), 5u);
  // One nanosecond before the minute is up, the open at 0 s still counts. Unlike the paste window,
  // this one excludes its end: an open aged exactly 60 s is gone.
  EXPECT_FALSE(decide(state, op::Open{link}, t0 + 60s - 1ns));
  // The first is 60 s old: gone, so one more opens; the second is not yet.
  EXPECT_TRUE(decide(state, op::Open{link}, t0 + 60s));
  // The open just accepted took the free place: 10, 20, 30, 40 and 60 s are on record, which is
  // five again.
  EXPECT_FALSE(decide(state, op::Open{link}, t0 + 60s));
  // At 70 s the open from 10 s drops out, leaving 20, 30, 40, 60 and 70 s.
  EXPECT_TRUE(decide(state, op::Open{link}, t0 + 70s));
  // Seven opens were accepted in all, yet five are on record: expired ones are removed, so the
  // list doesn't grow with the life of the bridge.
  EXPECT_EQ(state.recent_opens.size(), 5u);
}

// Stamps 120 s ahead of now still count towards the limit and are not dropped as expired. The size
// stays at five because the refused link isn't added either.
TEST(BridgeDecisions, OpensStampedLaterThanNowStay) {
  BridgeState state;
  for (int i = 0; i < 5; ++i) state.recent_opens.push_back(t0 + 120s);
  EXPECT_FALSE(decide(state, op::Open{"https://example.com/"}, t0));
  EXPECT_EQ(state.recent_opens.size(), 5u);
}

TEST(BridgeDecisions, LimitsCanBeSet) {
  // Small limits show that each field is used, and the two ends differ: at exactly 10 ms the paste
  // still counts, while at exactly 1 s the earlier link no longer does. Calls without this
  // argument get the default limits.
  bridge::decisions::Limits limits{.paste_window = 10ms, .link_window = 1s, .links_per_window = 1};
  BridgeState state;
  state.last_paste = t0;
  EXPECT_TRUE(decide(state, op::Targets{}, t0 + 10ms, limits));
  EXPECT_FALSE(decide(state, op::Targets{}, t0 + 11ms, limits));
  EXPECT_TRUE(decide(state, op::Open{"https://example.com/"}, t0, limits));
  EXPECT_FALSE(decide(state, op::Open{"https://example.com/"}, t0 + 999ms, limits));
  EXPECT_TRUE(decide(state, op::Open{"https://example.com/"}, t0 + 1s, limits));
}

// This overload is given neither a state nor an instant, so the test runs on the real clock: the
// paste is stamped with the steady clock, and the read has to follow within the paste window.
TEST(BridgeDecisions, TheBridgeDecidesOnItsOwnStateAndPasteStamps) {
  bridge::workstation_bridge::WorkstationBridge bridge;
  EXPECT_EQ(refusal_of(decide(bridge, op::Read{"text/plain"})), Kind::PasteRequired);
  bridge.stamp_paste(std::chrono::steady_clock::now());
  EXPECT_TRUE(decide(bridge, op::Read{"text/plain"}));
  // The sixth link is refused only if the bridge keeps its opens from one call to the next.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(decide(bridge, op::Open{"https://example.com/"}));
  EXPECT_EQ(refusal_of(decide(bridge, op::Open{"https://example.com/"})), Kind::TooManyLinks);
}

TEST(BridgeOpenUrl, PublicIpv4Addresses) {
  struct Case {
    bridge::open_url::Ipv4 address;
    bool is_public;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, false},         {{10, 0, 0, 1}, false},       {{127, 255, 0, 1}, false},
      {{100, 63, 255, 255}, true},   {{100, 64, 0, 0}, false},     {{100, 127, 255, 255}, false},
      {{100, 128, 0, 0}, true},      {{169, 254, 1, 1}, false},    {{169, 253, 1, 1}, true},
      {{172, 15, 0, 1}, true},       {{172, 16, 0, 1}, false},     {{172, 31, 255, 255}, false},
      {{172, 32, 0, 1}, true},       {{192, 168, 0, 1}, false},    {{192, 169, 0, 1}, true},
      {{192, 0, 2, 1}, true},        {{223, 255, 255, 255}, true}, {{224, 0, 0, 0}, false},
      {{239, 255, 255, 255}, false}, {{240, 0, 0, 0}, true},       {{255, 255, 255, 254}, true},
      {{255, 255, 255, 255}, false}, {{8, 8, 8, 8}, true},
  };
  // The casts make the message show numbers; a std::uint8_t would be written to the stream as a
  // character.
  for (const Case& c : cases)
    EXPECT_EQ(bridge::open_url::is_public_v4(c.address), c.is_public)
        << int(c.address[0]) << "." << int(c.address[1]) << "." << int(c.address[2]) << "." << int(c.address[3]);
}

TEST(BridgeRefusal, FixedTexts) {
  struct Case {
    Refusal refusal;
    std::string text;
  };
  const Case cases[] = {
      {{Kind::BadRequest}, "bad request"},
      {{Kind::UnknownOperation, ""}, "unknown operation \"\""},
      {{Kind::UnknownOperation, "cl\"ip\\\n\x1b"}, "unknown operation \"cl\\\"ip\\\\\\n\\u{1b}\""},
      {{Kind::PasteRequired}, "clipboard reads need a paste on your keyboard"},
      {{Kind::CopyTooLarge}, "can copy at most 1 MiB"},
      {{Kind::NotText}, "only text can be copied"},
      {{Kind::ShortWrite}, "short write"},
      {{Kind::NothingOnClipboard, "text/plain"}, "no text/plain on the clipboard"},
      {{Kind::ClipboardTooLarge, "image/png"}, "the image/png on the clipboard is larger than 64 MiB"},
      {{Kind::UnsupportedLink}, "only http and https links can be opened"},
      {{Kind::PrivateLink, "http://LOCALHOST/x"},
       "links to local or private addresses aren't opened from the workstation; open it yourself if you trust it: "
       "http://LOCALHOST/x"},
      {{Kind::TooManyLinks, "https://a.example/"}, "too many links opened; open it yourself: https://a.example/"},
      {{Kind::Message, "the laptop took too long to answer"}, "the laptop took too long to answer"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.refusal.text(), c.text);
}

}  // namespace
