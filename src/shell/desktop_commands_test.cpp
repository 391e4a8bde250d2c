// The desktop integration's commands through the dispatcher: the notify commands check their arguments in order
// (the first bad key names the failure) before anything is shown, and the two pending records are taken once.
#include "src/shell/desktop_commands.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/service_test.hpp"

namespace lib {
namespace {

const fw::App& desktop_app() { return service_test::test_app("dev.quarnos.desktopcommandstest"); }

// The answer of one main-thread command: {ok, value}.
std::pair<bool, json::Value> call(std::string command, json::Value args, const std::shared_ptr<Managed>& managed) {
  // Stays empty until the responder runs, which is how the loop below knows whether to go on.
  std::optional<std::pair<bool, json::Value>> answer;
  fw::Request r{std::move(command),
                std::move(args),
                {},
                "main",
                fw::Responder::make([&answer](bool ok, const std::string& envelope) {
                  // The envelope is JSON text with the payload under "v"; whether the command
                  // succeeded comes separately in ok.
                  answer.emplace(ok, json::Value::parse(envelope)["v"]);
                })};
  EXPECT_TRUE(dispatch(desktop_app(), r, managed));
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The answer may need turns of the GLib main loop, so the default context is run here without
  // blocking. When nothing was ready the thread sleeps 1 ms, so the wait doesn't spin, and the
  // deadline keeps a lost answer from hanging the test.
  while (!answer && std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // After a timeout the caller gets a failure reading "no answer". No row of the table below
  // expects that text, so it can't pass for a real refusal.
  return answer.value_or(std::make_pair(false, json::Value("no answer")));
}

// With no notification plugin every valid call reaches the show step and fails there, so the answer tells whether
// the arguments passed.
constexpr std::string_view kReachedShow = "Couldn't show the notification: notifications aren't set up";

TEST(NotifyCommands, ArgumentsAreCheckedInOrder) {
  auto managed = std::make_shared<Managed>();
  // A valid set of arguments. Each row below starts from it and spoils one or two keys, so the
  // failure can be traced to them.
  const json::Value pr = {{"workspaceId", "wsp_1"}, {"repository", "acme/app"}, {"number", 42},
                          {"title", "Review"},      {"body", "Ready"},          {"isSilent", false}};
  // Takes v by value, so the shared base stays as it was and calls can be nested to change two
  // keys.
  auto with = [](json::Value v, const char* key, json::Value value) {
    v[key] = std::move(value);
    return v;
  };
  // 129 letters, a length the workspace ID check must refuse even though each character is
  // harmless.
  const std::string long_id(129, 'a');
  struct Case {
    const char* command;
    json::Value args;
    std::string want;       // the start of the failure text
    // An empty tail matches any text, so most rows check the beginning only. The long ID's row
    // sets both ends and leaves the quoted middle uncompared.
    std::string tail = {};  // and its end
  };
  const json::Value discussion = {{"title", "Fix"},
                                  {"attention", "needs_you"},
                                  {"isSilent", true},
                                  {"discussionId", "d-1"},
                                  {"workstationId", "ws-1"}};
  // Some rows pin less obvious rules. An attention may also be written as an object with a null
  // value, {"failed": null}, but its case must match, so "Needs_You" is refused. A missing
  // isSilent is an error although the handler ignores its value. Titles of blanks, or of 201
  // characters, are refused.
  const Case cases[] = {
      {"notify_pull_request", pr, std::string(kReachedShow)},
      {"notify_pull_request", with(pr, "number", 0),
       "invalid args `number` for command `notify_pull_request`: invalid value: integer `0`, expected a number at "
       "least 1"},
      {"notify_pull_request", with(pr, "workspaceId", long_id),
       "invalid args `workspaceId` for command `notify_pull_request`: \"", " isn't a valid workspace ID."},
      {"notify_pull_request", with(pr, "workspaceId", "a/b"),
       "invalid args `workspaceId` for command `notify_pull_request`: \"a/b\" isn't a valid workspace ID."},
      // Two bad keys: the first in the row's order is named.
      {"notify_pull_request", with(with(pr, "title", ""), "repository", "   "),
       "invalid args `repository` for command `notify_pull_request`: "},
      {"notify_pull_request", with(pr, "isSilent", "no"),
       "invalid args `isSilent` for command `notify_pull_request`: "},
      {"notify_discussion", discussion, std::string(kReachedShow)},
      {"notify_discussion", with(discussion, "attention", json::Value{{"failed", nullptr}}), std::string(kReachedShow)},
      {"notify_discussion", with(discussion, "attention", "Needs_You"),
       "invalid args `attention` for command `notify_discussion`: unknown variant `Needs_You`, expected one of "
       "`finished`, `needs_you`, `failed`"},
      {"notify_discussion", with(discussion, "title", std::string(201, 'x')),
       "invalid args `title` for command `notify_discussion`: "},
      {"notify_discussion", with(discussion, "title", "   "), "invalid args `title` for command `notify_discussion`: "},
      {"notify_discussion",
       json::Value{{"title", "Fix"}, {"attention", "failed"}, {"discussionId", "d"}, {"workstationId", "w"}},
       "invalid args `isSilent` for command `notify_discussion`: "},
      {"notify_workstation", json::Value{{"notice", {{"kind", "update_waiting"}, {"working", 2}}}},
       std::string(kReachedShow)},
      {"notify_workstation", json::Value{{"notice", {{"kind", "out_of_memory"}}}},
       "invalid args `notice` for command `notify_workstation`: missing field `title`"},
  };
  for (const Case& c : cases) {
    auto [ok, value] = call(c.command, c.args, managed);
    EXPECT_FALSE(ok) << c.command << " " << c.args.dump();
    // An assertion, not an expectation: reading a string out of another kind of value would throw.
    // It ends the whole test, so later rows don't run.
    ASSERT_TRUE(value.is_string()) << value.dump();
    const std::string text = value.get<std::string>();
    // For number 0 the text must begin with "invalid args `number`"; the full text is printed on a
    // mismatch because only its ends are compared.
    EXPECT_TRUE(text.starts_with(c.want) && text.ends_with(c.tail)) << c.args.dump() << "\n  got " << value.dump();
  }
}

// Each slot goes through the same steps: empty gives null, a put record is returned once, and the
// next take gives null again.
TEST(DesktopCommands, PendingRecordsAreTakenOnce) {
  auto managed = std::make_shared<Managed>();
  EXPECT_EQ(call("take_deep_link", json::Value(), managed), std::make_pair(true, json::Value()));
  // Put straight into Managed, so the test needs no real link to be opened.
  managed->deep_link.put(deep_link::parse::WorkspaceLink{"my-ws", remote::sign_in::SubscriptionTool::codex});
  auto [ok, link] = call("take_deep_link", json::Value(), managed);
  EXPECT_TRUE(ok);
  EXPECT_EQ(link, (json::Value{{"kind", "workspace"}, {"slug", "my-ws"}, {"sign_in", "codex"}}));
  EXPECT_EQ(call("take_deep_link", json::Value(), managed), std::make_pair(true, json::Value()));

  EXPECT_EQ(call("take_pull_request_notification", json::Value(), managed), std::make_pair(true, json::Value()));
  // This slot is separate from the deep link's, which was emptied above.
  managed->pull_request.put(notify::PullRequest{"wsp_1", "acme/app", 42});
  // The record's keys use underscores, "workspace_id", whereas the notify command's arguments are
  // spelled "workspaceId". Whoever reads the record depends on this form.
  EXPECT_EQ(call("take_pull_request_notification", json::Value(), managed),
            std::make_pair(true, json::Value{{"workspace_id", "wsp_1"}, {"repository", "acme/app"}, {"number", 42}}));
  EXPECT_EQ(call("take_pull_request_notification", json::Value(), managed), std::make_pair(true, json::Value()));
}

}  // namespace
}  // namespace lib
