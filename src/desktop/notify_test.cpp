// What each notification shows and carries, and what a click on it opens.
#include "src/desktop/notify.hpp"

#include <gtest/gtest.h>

namespace {

namespace ids = remote::ids;
namespace json = platform::json;

template <class T>
T id(std::string_view text) {
  return T::parse(text).value();
}

// Reads the notice from JSON instead of building the struct, so the cases below go through the
// "kind" tag and the ignored keys as well.
notify::WorkstationNotice notice(const char* text) { return json::read_text<notify::WorkstationNotice>(text).value(); }

TEST(Notifications, WhatEachShows) {
  auto d = notify::discussion(id<ids::DiscussionTitle>("  Fix the build  "), notify::Attention::needs_you,
                              id<ids::DiscussionId>("d-1"), id<ids::WorkstationId>("ws-1"));
  EXPECT_EQ(d.title, "Fix the build");
  EXPECT_EQ(d.body, "Needs you");
  // Silent even for needs_you: of the notifications tested here, only a pull request's may sound.
  EXPECT_FALSE(d.sound);
  EXPECT_EQ(d.extras, (std::map<std::string, std::string>{{"discussion_id", "d-1"}, {"workstation_id", "ws-1"}}));

  struct Case {
    const char* notice;
    const char* title;
    const char* body;
  };
  // A count of 1 takes "session", while 0 and 2 take "sessions". The third notice also has an
  // unknown key, which is ignored, and the last one's title loses its blanks.
  const Case cases[] = {
      {R"({"kind":"update_waiting","working":1})", "Workstation agent update waiting",
       "1 session working \u00B7 Restart now in QuarnOS"},
      {R"({"kind":"update_waiting","working":2})", "Workstation agent update waiting",
       "2 sessions working \u00B7 Restart now in QuarnOS"},
      {R"({"kind":"update_waiting","working":0,"extra":true})", "Workstation agent update waiting",
       "0 sessions working \u00B7 Restart now in QuarnOS"},
      {R"({"kind":"out_of_memory","title":" Tests "})", "Tests", "Agent stopped: out of memory"},
  };
  for (const Case& c : cases) {
    auto n = notify::workstation(notice(c.notice));
    EXPECT_EQ(n.title, c.title) << c.notice;
    EXPECT_EQ(n.body, c.body) << c.notice;
    // With no extras a click has nothing to open: clicked() answers std::monostate for an empty
    // map.
    EXPECT_TRUE(n.extras.empty());
    EXPECT_FALSE(n.sound);
  }

  // The last argument is `silent`, so false here means the notification has a sound, and true
  // further down means it has none.
  auto pr = notify::pull_request(id<ids::WorkspaceId>("wsp_1"), id<ids::NoticeText>("acme/app"), 42,
                                 id<ids::NoticeText>(" Review requested "), id<ids::NoticeText>(" #42 "), false);
  EXPECT_EQ(pr.title, "Review requested");
  EXPECT_EQ(pr.body, "#42");
  EXPECT_TRUE(pr.sound);
  // Extras are texts only, so the number 42 travels as "42" and a click reads it back as an
  // integer.
  EXPECT_EQ(pr.extras, (std::map<std::string, std::string>{
                           {"number", "42"}, {"repository", "acme/app"}, {"workspace_id", "wsp_1"}}));
  EXPECT_FALSE(notify::pull_request(id<ids::WorkspaceId>("w"), id<ids::NoticeText>("r"), 1, id<ids::NoticeText>("t"),
                                    id<ids::NoticeText>("b"), true)
                   .sound);
}

TEST(Notifications, ArgumentShapes) {
  EXPECT_EQ(json::read_text<notify::Attention>(R"("finished")").value(), notify::Attention::finished);
  EXPECT_EQ(json::read_text<notify::Attention>(R"({"failed":null})").value(), notify::Attention::failed);
  // The texts match by case, an object's value must be null, and a second key is refused even when
  // both keys are known.
  EXPECT_FALSE(json::read_text<notify::Attention>(R"("Needs_You")"));
  EXPECT_FALSE(json::read_text<notify::Attention>(R"({"failed":1})"));
  EXPECT_FALSE(json::read_text<notify::Attention>(R"({"failed":null,"finished":null})"));
  // In order: no title, a negative count, a count given as text, an unknown kind, no kind at all,
  // and a title with nothing but blanks.
  for (const char* bad : {R"({"kind":"out_of_memory"})", R"({"kind":"update_waiting","working":-1})",
                          R"({"kind":"update_waiting","working":"2"})", R"({"kind":"reboot"})", R"({"working":1})",
                          R"({"kind":"out_of_memory","title":"   "})"})
    EXPECT_FALSE(json::read_text<notify::WorkstationNotice>(bad)) << bad;
}

TEST(Notifications, WhatAClickOpens) {
  using Extras = std::map<std::string, std::string>;
  struct Case {
    Extras extras;
    notify::Clicked want;
  };
  const Extras pr = {{"workspace_id", "wsp_1"}, {"repository", "acme/app"}};
  // Takes the map by value, so `pr` itself never gets a number and can serve as the case where it
  // is missing.
  auto with = [](Extras e, const char* number) {
    e["number"] = number;
    return e;
  };
  // 4294967295 is the largest 32-bit unsigned value; one more is refused, not wrapped round to 0.
  // A blank before the digits is refused too, since the number isn't trimmed.
  const Case cases[] = {
      {with(pr, "42"), notify::PullRequest{"wsp_1", "acme/app", 42}},
      {with(pr, "+7"), notify::PullRequest{"wsp_1", "acme/app", 7}},
      {with(pr, "4294967295"), notify::PullRequest{"wsp_1", "acme/app", 4294967295u}},
      {with(pr, "4294967296"), std::monostate{}},
      {with(pr, "0"), std::monostate{}},
      {with(pr, "-3"), std::monostate{}},
      {with(pr, "many"), std::monostate{}},
      {with(pr, " 4"), std::monostate{}},
      {pr, std::monostate{}},
      {{{"discussion_id", "d-1"}, {"workstation_id", "ws-1"}}, notify::OpenedDiscussion{"d-1", "ws-1"}},
      {{{"discussion_id", "d-1"}}, std::monostate{}},
      // Both kinds present: the pull request wins; a bad number leaves the discussion.
      {with({{"workspace_id", "w"}, {"repository", "r"}, {"discussion_id", "d"}, {"workstation_id", "s"}}, "1"),
       notify::PullRequest{"w", "r", 1}},
      {with({{"workspace_id", "w"}, {"repository", "r"}, {"discussion_id", "d"}, {"workstation_id", "s"}}, "0"),
       notify::OpenedDiscussion{"d", "s"}},
      {{}, std::monostate{}},
  };
  for (const Case& c : cases) EXPECT_EQ(notify::clicked(c.extras), c.want) << json::Value(c.extras).dump();
}

TEST(Notifications, AClickStoresTheRecordOnceAndEmitsToMain) {
  std::vector<std::pair<std::string, json::Value>> events;
  int shown = 0;
  // Stands in for the main window: it counts the calls that bring it forward and records the
  // events. Its emission always succeeds.
  notify::Window window{.show_main = [&] { ++shown; },
                        .emit_to_main =
                            [&](const platform::framework::EventName& e, const json::Value& payload) {
                              events.emplace_back(std::string(e.text()), payload);
                              return platform::base::Result<void, std::string>();
                            }};
  notify::PendingPullRequest pending;
  notify::on_click(window, pending, {{"workspace_id", "w"}, {"repository", "r"}, {"number", "3"}});
  notify::on_click(window, pending, {{"discussion_id", "d-1"}, {"workstation_id", "ws-1"}});
  // A number alone makes no pull request: the window still comes forward, so three clicks give
  // only two events.
  notify::on_click(window, pending, {{"number", "3"}});
  EXPECT_EQ(shown, 3);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "pull-request-notification-opened");
  EXPECT_EQ(events[1].first, "notification-opened");
  EXPECT_EQ(json::dump(events[1].second), R"({"discussion_id":"d-1","workstation_id":"ws-1"})");
  // The two later clicks left the record of the first one in place.
  auto taken = pending.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(json::dump(taken->to_json()), R"({"number":3,"repository":"r","workspace_id":"w"})");
  // Taking empties the slot, so the same click can't be handled twice.
  EXPECT_FALSE(pending.take());
}

}  // namespace
