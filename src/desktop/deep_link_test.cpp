// quarn:// links: the grammar of the two forms, which links the application opens itself, a batch of links, the
// hand-over of workstation links (which needs the application and a page that listens), and capabilities.json.
#include "src/desktop/deep_link.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/time.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/recorder.hpp"

namespace {

namespace parse = deep_link::parse;
using remote::sign_in::SubscriptionTool;

// 4 bytes of prefix, 10 digits and 16 letters. The refused identifiers further down vary its end.
const std::string kId = "wsp_0123456789ABCDEFGHJKMNPQRS";  // 30 bytes, every letter allowed

// Joins parsing and writing so that a table row can compare one string. dump gives the keys in
// alphabetical order, so the expected texts have "sign_in" before "slug" although to_json sets
// them the other way round.
std::string answer(const std::string& link) {
  auto parsed = parse::link(link);
  return parsed ? platform::json::dump(parse::to_json(*parsed)) : "refused";
}

TEST(DeepLinkGrammar, WorkspaceLinks) {
  struct Case {
    std::string link;
    std::string want;
  };
  // Exactly kMaxSlugBytes long: accepted as it is, refused with one more "a".
  const std::string slug63(63, 'a');
  // Several rows differ by one byte to pin down a rule. "QUARN" passes because parsing lowers the
  // scheme, while "Workstation" fails because the host is kept as written. "my-ws/" has a second,
  // empty segment; "workstation/" has one empty segment, and "workstation" has none. "%63odex"
  // would decode to "codex", but the query is compared undecoded.
  const Case cases[] = {
      {"quarn://workstation/my-ws", R"({"kind":"workspace","sign_in":null,"slug":"my-ws"})"},
      {"quarn://workstation/my-ws?sign_in=codex", R"({"kind":"workspace","sign_in":"codex","slug":"my-ws"})"},
      {"quarn://workstation/9-?sign_in=claude-code", R"({"kind":"workspace","sign_in":"claude-code","slug":"9-"})"},
      {"QUARN://workstation/a", R"({"kind":"workspace","sign_in":null,"slug":"a"})"},
      {"quarn://workstation/" + slug63, R"({"kind":"workspace","sign_in":null,"slug":")" + slug63 + "\"}"},
      {"quarn://workstation/" + slug63 + "a", "refused"},
      {"quarn://workstation/-ws", "refused"},
      {"quarn://workstation/My-ws", "refused"},
      {"quarn://workstation/my_ws", "refused"},
      {"quarn://workstation/my-ws/", "refused"},
      {"quarn://workstation/", "refused"},
      {"quarn://workstation", "refused"},
      {"quarn://workstation/a/b", "refused"},
      {"quarn://workstation/my-ws?sign_in=claude-code&x=1", "refused"},
      {"quarn://workstation/my-ws?x=1&sign_in=codex", "refused"},
      {"quarn://workstation/my-ws?", "refused"},
      {"quarn://workstation/my-ws?sign_in=%63odex", "refused"},
      {"quarn://workstation/my-ws?sign_in=Codex", "refused"},
      {"quarn://workstation/my-ws#", "refused"},
      {"quarn://workstation/my-ws#top", "refused"},
      {"quarn://me@workstation/my-ws", "refused"},
      {"quarn://me:pw@workstation/my-ws", "refused"},
      {"quarn://workstation:8080/my-ws", "refused"},
      {"quarn://Workstation/my-ws", "refused"},
      {"quarn://stations/my-ws", "refused"},
      {"quarn:workstation/my-ws", "refused"},
      {"https://workstation/my-ws", "refused"},
      {"not a link", "refused"},
  };
  // The streamed link names the failing row, as all rows share this line.
  for (const Case& c : cases) EXPECT_EQ(answer(c.link), c.want) << c.link;
}

TEST(DeepLinkGrammar, OpenLinks) {
  struct Case {
    std::string link;
    std::string want;  // the url answered, or "refused"
  };
  const std::string base = "quarn://workspace/" + kId + "/open?url=";
  // The prefix has 22 bytes, so 2026 letters bring the decoded address to exactly 2048, the limit.
  // The row with one more "p" is refused.
  const std::string long_path(2048 - std::string("https://a.example.com/").size(), 'p');
  // The query is read as form data: "+" becomes a space, and the empty pieces in "?&&url=...&" are
  // dropped, leaving the single pair that is required. "open/" fails by having three segments, and
  // the identifiers ending in "PQR" and "PQRST" by being 29 and 31 bytes long. In the last row
  // "#f" is the fragment of the quarn link itself, not of the address inside it.
  const Case cases[] = {
      {base + "https%3A%2F%2Fapp.example.com%2Fw%3Fa%3D1%26b%3D2", "https://app.example.com/w?a=1&b=2"},
      {base + "https://app.example.com/a+b", "https://app.example.com/a b"},
      // Kept as decoded, not normalised.
      {base + "https%3A%2F%2FAPP.example.com%3A443%2Fx%2F..%2Fy", "https://APP.example.com:443/x/../y"},
      {base + "https://a.example.com/" + long_path, "https://a.example.com/" + long_path},
      {base + "https://a.example.com/" + long_path + "p", "refused"},
      {"quarn://workspace/" + kId + "/open?&&url=https://a.example.com/&", "https://a.example.com/"},
      {base + "http://app.example.com/", "refused"},
      {base + "https://93.184.216.34/", "refused"},
      {base + "https://[2001:db8::1]/", "refused"},
      {base + "https://localhost/", "refused"},
      {base + "https://me@app.example.com/", "refused"},
      {base + "https://app.example.com:8443/", "refused"},
      {base + "https://app.example.com/&url=https://b.example.com/", "refused"},
      {base + "https://app.example.com/&x=1", "refused"},
      {"quarn://workspace/" + kId + "/open?link=https://a.example.com/", "refused"},
      {"quarn://workspace/" + kId + "/open", "refused"},
      {"quarn://workspace/" + kId + "/open/?url=https://a.example.com/", "refused"},
      {"quarn://workspace/" + kId + "/show?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQRI/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQRL/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQRO/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQRU/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789abcdefghjkmnpqrs/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQR/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/wsp_0123456789ABCDEFGHJKMNPQRST/open?url=https://a.example.com/", "refused"},
      {"quarn://workspace/" + kId + "/open?url=https://a.example.com/#f", "refused"},
  };
  for (const Case& c : cases) {
    auto parsed = parse::link(c.link);
    std::string got = "refused";
    if (parsed) {
      auto* open = std::get_if<parse::OpenLink>(&*parsed);
      // Stops the test if a link was read as the other form; the lines below dereference the
      // pointer.
      ASSERT_NE(open, nullptr) << c.link;
      EXPECT_EQ(open->workspace_id, kId);
      got = open->url;
    }
    EXPECT_EQ(got, c.want) << c.link;
  }
  // The rows above look only at the members, so one link is also checked in its JSON form.
  auto parsed = parse::link(base + "https://a.example.com/");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(platform::json::dump(parse::to_json(*parsed)),
            R"({"kind":"open","url":"https://a.example.com/","workspace_id":")" + kId + "\"}");
}

TEST(DeepLinkGrammar, WhichLinksTheApplicationOpens) {
  struct Case {
    std::string link;
    bool in_app;
  };
  // The prefix has 24 bytes, so 2024 letters fill the text to 2048 bytes.
  const std::string path_to_2048(2048 - std::string("https://app.example.com/").size(), 'p');
  const Case cases[] = {
      {"https://app.example.com/", true},
      {"https://app.example.com/w/1?x=2#y", true},
      {"https://a.b/", true},
      {"https://EXAMPLE.com./", true},
      {"https://app.example.com:443/", true},
      {"https://app.example.com/" + path_to_2048, true},
      {"https://app.example.com/" + path_to_2048 + "p", false},
      // The limit counts the text, not the parsed form: "/./" is dropped by parsing but counted here.
      {"https://app.example.com/./" + path_to_2048.substr(1), false},
      {"https://app.example.com:8443/", false},
      {"http://app.example.com/", false},
      {"https://localhost/", false},
      {"https://93.184.216.34/", false},
      {"https://0x5d.0xb8.0xd8.0x22/", false},
      {"https://[2001:db8::1]/", false},
      {"https://user@app.example.com/", false},
      {"https://:pw@app.example.com/", false},
      {"wss://app.example.com/", false},
      {"no link", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse::openable_in_app(c.link).has_value(), c.in_app) << c.link;
}

// The windows, recorded.
struct Seen {
  // In order of arrival, with failed sends included, so the size counts attempts and not
  // successes.
  std::vector<std::pair<std::string, platform::json::Value>> events;
  int shown = 0;
  bool listening = true;
  bool emit_fails = false;
  // The functions hold a pointer to this object and read its flags at each call. A test can
  // therefore change listening or emit_fails after handing the windows over, and the object must
  // live as long as they are called.
  deep_link::Windows windows() {
    return deep_link::Windows{
        .emit =
            [this](const platform::framework::EventName& event, const platform::json::Value& payload) {
              // Recorded before the failure is returned, so a test can tell an event that was
              // tried from one that was never sent.
              events.emplace_back(std::string(event.text()), payload);
              if (emit_fails)
                return platform::base::Result<void, std::string>(platform::base::unexpected("no windows"));
              return platform::base::Result<void, std::string>();
            },
        .page_listens = [this](std::string_view event) { return listening && event == "workstation-link"; },
        .show_main = [this] { ++shown; },
    };
  }
};

// Refusals go to telemetry and not back to the caller, so these tests install a recorder and count
// what reaches it.
class DeepLinkBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    telemetry::identity::reset();
    // The epoch is read after the reset, so the recorder is installed under the value that the
    // reset left. The time passed is a minute ahead of now.
    ASSERT_TRUE(
        telemetry::pipeline::install(recorder, platform::base::now_ms() + 60'000, telemetry::identity::EPOCH.load()));
  }
  void TearDown() override { telemetry::identity::reset(); }
  // Counts by event name and code together, so other telemetry doesn't disturb the number. An
  // event without a code reads as "" and isn't counted.
  int refusals() const {
    int n = 0;
    for (const auto& e : recorder->events())
      if (e.name() == "desktop.security_refusal" && e.properties().value("code", "") == "deep_link_refused") ++n;
    return n;
  }
  std::shared_ptr<telemetry::Recorder> recorder = std::make_shared<telemetry::Recorder>();
};

TEST_F(DeepLinkBatch, TheLastAcceptedLinkWaitsAndEachRefusalIsRecorded) {
  Seen seen;
  deep_link::Pending pending;
  // The bad link stands between two good ones: it must neither stop the batch nor keep the third
  // from replacing the first.
  std::vector<std::string> batch = {"quarn://workstation/first", "quarn://workstation/-bad",
                                    "quarn://workstation/third?sign_in=codex"};
  deep_link::open(seen.windows(), pending, batch);
  EXPECT_EQ(refusals(), 1);
  EXPECT_EQ(seen.shown, 1);
  // Two links were accepted, but the window is shown once and one event is sent for the whole
  // batch.
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].first, "deep-link");

  // Only refused links: the pending link stays, nothing is shown or emitted; one refusal per link.
  std::vector<std::string> refused = {"quarn://workstation/", "quarn://x/y", "quarn://workstation/a#"};
  // An empty slug, an unknown host and an empty fragment: three refusals, which with the earlier
  // one make 4.
  deep_link::open(seen.windows(), pending, refused);
  EXPECT_EQ(refusals(), 4);
  EXPECT_EQ(seen.shown, 1);
  EXPECT_EQ(seen.events.size(), 1u);

  // Still the link of the first batch, since a batch without an accepted link never touches the
  // pending one.
  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, parse::DeepLink(parse::WorkspaceLink{"third", SubscriptionTool::codex}));
  // The first take emptied it.
  EXPECT_FALSE(pending.take());
}

// One test holds the whole sequence because the slot belongs to the process and can't be cleared.
// The check without an application only works before set_app, so no test that runs earlier in this
// program may fill the slot.
TEST(DeepLink, HandOverNeedsTheApplicationAListeningPageAndItsKindOfLink) {
  // Before the application is set nothing is handed over, not even a link the application would open.
  EXPECT_FALSE(deep_link::hand_to_app("ws-1", "https://app.example.com/"));

  Seen seen;
  ASSERT_TRUE(deep_link::set_app(seen.windows()));
  // Set once: a second application is ignored.
  Seen other;
  // The later events all arrive in `seen`, which shows that the first application was kept.
  EXPECT_FALSE(deep_link::set_app(other.windows()));

  // The link's text goes as it came, not in its parsed form.
  EXPECT_TRUE(deep_link::hand_to_app("ws-1", "https://app.example.com:443/a/../b"));
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].first, "workstation-link");
  EXPECT_EQ(platform::json::dump(seen.events[0].second),
            R"({"url":"https://app.example.com:443/a/../b","workstation_id":"ws-1"})");

  // Refused by the kind of link, before anything is emitted, so the count stays at 1.
  EXPECT_FALSE(deep_link::hand_to_app("ws-1", "http://app.example.com/"));
  EXPECT_FALSE(deep_link::hand_to_app("ws-1", "https://app.example.com:8443/"));
  EXPECT_EQ(seen.events.size(), 1u);

  // No page listens (the interface hasn't loaded, or reloads): the bridge opens the link elsewhere.
  seen.listening = false;
  EXPECT_FALSE(deep_link::hand_to_app("ws-1", "https://app.example.com/"));
  EXPECT_EQ(seen.events.size(), 1u);
  seen.listening = true;

  // The link is acceptable and the page listens, so the event is tried and recorded as the second
  // one; the answer is false only because sending failed.
  seen.emit_fails = true;
  EXPECT_FALSE(deep_link::hand_to_app("ws-2", "https://app.example.com/"));
  EXPECT_EQ(seen.events.size(), 2u);
}

TEST(DeepLink, CapabilitiesFileIsExactAndRewritten) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/quarn-caps.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Neither "a" nor "b" exists yet, so the first write also has to make the parents. The second
  // write finds them there, which must not count as a failure.
  std::string nested = dir + "/a/b";
  ASSERT_TRUE(deep_link::capabilities::write(nested));
  // 37 bytes against the 31 of the real content: without truncation, the last 6 would survive the
  // rewrite. The unnamed stream closes at the end of this statement, so the text is on file before
  // the next write.
  std::ofstream(nested + "/capabilities.json") << "an older, longer content that must go";
  ASSERT_TRUE(deep_link::capabilities::write(nested));
  std::stringstream s;
  // Copies the file's bytes without splitting at white space, so an unexpected line break at the
  // end would show.
  s << std::ifstream(nested + "/capabilities.json").rdbuf();
  EXPECT_EQ(s.str(), R"({"capabilities":["open_links"]})");
  EXPECT_EQ(s.str().size(), 31u);
  // A directory that can't be made is a failure with the system's text.
  std::ofstream(dir + "/file") << "x";
  // "file" is a regular file, so no directory can be made beneath it.
  EXPECT_FALSE(deep_link::capabilities::write(dir + "/file/sub"));
  std::filesystem::remove_all(dir);
}

}  // namespace
