// Links the application opens itself: which links those are, and their hand-over as the "workstation-link" event,
// which needs the application handle first.
#include "src/desktop/deep_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

platform::url::Url url(const std::string& text) {
  auto parsed = platform::url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : platform::url::Url{};
}

TEST(DeepLink, WhichLinksTheApplicationOpens) {
  struct Case {
    std::string link;
    bool in_app;
  };
  const std::string path_to_2048(2048 - std::string("https://app.example.com/").size(), 'p');
  const Case cases[] = {
      {"https://app.example.com/", true},
      {"https://app.example.com/w/1?x=2#y", true},
      {"https://a.b/", true},
      {"https://EXAMPLE.com./", true},
      {"https://app.example.com/" + path_to_2048, true},
      {"https://app.example.com/" + path_to_2048 + "p", false},
      {"http://app.example.com/", false},
      {"https://localhost/", false},
      {"https://93.184.216.34/", false},
      {"https://0x5d.0xb8.0xd8.0x22/", false},
      {"https://[2001:db8::1]/", false},
      {"https://user@app.example.com/", false},
      {"https://:pw@app.example.com/", false},
      {"wss://app.example.com/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(deep_link::parse::openable_in_app(url(c.link)), c.in_app) << c.link;
}

TEST(DeepLink, HandOverNeedsTheApplicationAndItsKindOfLink) {
  // Before the handle is set nothing is handed over, not even a link the application would open.
  EXPECT_FALSE(deep_link::hand_to_app("ws-1", url("https://app.example.com/")));

  std::vector<std::pair<std::string, platform::json::Value>> events;
  bool emit_fails = false;
  ASSERT_TRUE(deep_link::set_app([&](std::string_view event, const platform::json::Value& payload) {
    events.emplace_back(std::string(event), payload);
    if (emit_fails) return platform::base::Result<void, std::string>(platform::base::unexpected("no windows"));
    return platform::base::Result<void, std::string>();
  }));
  // Set once: a second handle is ignored.
  EXPECT_FALSE(deep_link::set_app(
      [](std::string_view, const platform::json::Value&) { return platform::base::Result<void, std::string>(); }));

  EXPECT_TRUE(deep_link::hand_to_app("ws-1", url("https://app.example.com/a/../b")));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "workstation-link");
  EXPECT_EQ(platform::json::dump(events[0].second), R"({"url":"https://app.example.com/b","workstation_id":"ws-1"})");

  EXPECT_FALSE(deep_link::hand_to_app("ws-1", url("http://app.example.com/")));
  EXPECT_EQ(events.size(), 1u);

  emit_fails = true;
  EXPECT_FALSE(deep_link::hand_to_app("ws-2", url("https://app.example.com/")));
  EXPECT_EQ(events.size(), 2u);
}

}  // namespace
