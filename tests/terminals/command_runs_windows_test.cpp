// A command run's events as the framework's windows get them: the main window starts a run on the rig through the
// command bridge and the dispatcher, and the main and a panel window each receive its output and its exit. Runs
// inside tests/fixtures/desktop/gui-session and keyring-session.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/framework/framework.hpp"
#include "platform/rt/runtime.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/run.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace fw = platform::framework;
namespace json = platform::json;
using namespace std::chrono_literals;

TEST(CommandRunWindows, OutputAndExitReachEveryWindow) {
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_on_rig(fake, "ws-windows-1");
  ASSERT_TRUE(signed_in) << signed_in.error();
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = std::shared_ptr<lib::AppState>(std::move(signed_in->app));

  fw::Context ctx = lib::context();
  ctx.identifier = "dev.quarnos.commandrunwindows";
  ctx.windows = {fw::WindowConfig{"main", "index.html", "main"}, fw::WindowConfig{"popout-1", "index.html", "panel"}};
  auto app = fw::App::build(std::move(ctx));
  ASSERT_TRUE(app) << app.error();

  std::mutex mu;
  std::map<std::string, json::Value> seen;  // window label: what its page got
  std::optional<json::Value> answer;
  int ready = 0;
  app->on_invoke([&](const fw::App& a, fw::Request& r) {
    const auto* args = std::get_if<json::Value>(&r.payload);
    if (r.command == "test.ready") {
      if (++ready == 2) {
        const json::Value run = {
            {"workstationId", "ws-windows-1"}, {"id", "shared"}, {"command", "printf 'hello %s' windows; exit 4"}};
        (void)a.relay_to("main", "test.go", run);
      }
    } else if (r.command == "test.seen" || r.command == "test.answer") {
      std::lock_guard lock(mu);
      if (r.command == "test.seen")
        seen[r.window_label] = *args;
      else
        answer = *args;
      if (seen.size() == 2 && answer) a.request_exit(0);
    } else {
      return lib::dispatch(a, r, managed);
    }
    r.responder.resolve(json::Value());
    return true;
  });
  // Should the pages never report, the test still ends (and fails below).
  std::thread guard([a = *app] {
    std::this_thread::sleep_for(60s);
    a.request_exit(1);
  });
  guard.detach();
  char name[] = "command_runs_windows_tests";
  char* argv[] = {name, nullptr};
  (void)app->run(1, argv);

  std::lock_guard lock(mu);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (json::Value{{"ok", nullptr}}));
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string label : {"main", "popout-1"}) {
    ASSERT_TRUE(seen.contains(label)) << label;
    EXPECT_EQ(seen[label]["output"], "hello windows") << label;
    EXPECT_EQ(seen[label]["exit"], 4) << label;
  }
  // Both windows got the same events, one per data message.
  EXPECT_EQ(seen["main"]["outputs"], seen["popout-1"]["outputs"]);
  platform::rt::test::run(managed->app_state->close_connections());
}

}  // namespace
