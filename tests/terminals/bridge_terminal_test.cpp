// The workstation bridge from a real terminal: a terminal attached over a dialled connection to a terminal
// workstation (tmux, sshd forwarding the bridge socket), in which Debian's socat sends request lines to
// $QUARN_BRIDGE; the laptop's side is the bridge channel service with the real xclip on an Xvfb display, a recording
// stand-in for the system's URL handler and for the application's windows.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/process.hpp"
#include "src/bridge_service/serve.hpp"
#include "src/desktop/deep_link.hpp"
#include "src/desktop/url_opener.hpp"
#include "src/terminals/attach.hpp"
#include "src/terminals/terminal_commands.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"
#include "tests/terminals/terminal_workstation.hpp"
#include "tests/support/files.hpp"

namespace {

namespace json = platform::json;
namespace fs = std::filesystem;
using namespace terminal_tests;
using platform::rt::test::run;

constexpr const char* kWorkstation = "ws-bridge-1";
constexpr const char* kWindow = "main";

// The system's URL handler and the application's windows, recorded.
struct Laptop {
  std::mutex lock;
  std::vector<std::string> opened;
  std::vector<json::Value> app_links;
};

class BridgeTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ws_ = new Workstation(workstation_rig::TerminalTools::tmux);
    laptop_ = new Laptop;
    url_opener::install([](std::string url) -> boost::asio::awaitable<platform::base::Result<void, std::string>> {
      std::lock_guard lock(laptop_->lock);
      laptop_->opened.push_back(std::move(url));
      co_return platform::base::Result<void, std::string>();
    });
  }
  static void TearDownTestSuite() {
    delete ws_;
    ws_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside tests/fixtures/desktop/gui-session";
    ASSERT_TRUE(ws_ && ws_->ready());
    fake = std::make_unique<fake_service::FakeService>();
    auto signed_in = service_test::signed_in_on_rig(*fake, kWorkstation, ws_->rig());
    ASSERT_TRUE(signed_in) << signed_in.error();
    app = std::shared_ptr<lib::AppState>(std::move(signed_in->app));
    app->connection.bridge_service = bridge::serve::service({});
    dropped.emplace(std::move(signed_in->dropped));
    connection::dial::Emit emit = [](std::string_view, const json::Value&) {};
    terminals::EmitTo emit_to = [](std::string_view, std::string_view, const json::Value&) {};
    handle = std::make_shared<const terminals::App>(
        terminals::App{remote::commands::Context{emit, app->account, app->connection, app->outdated_hosts},
                       app->terminals, std::move(emit_to), app});
  }
  void TearDown() override {
    if (app) run(app->close_connections());
    std::this_thread::sleep_for(200ms);
    handle.reset();
    app.reset();
    auth::forget();
  }

  void open(const std::string& id) {
    terminals::TerminalSpec spec{kWindow, kWorkstation, *remote::ids::TmuxName::parse(id), {}, {}, {}, 120, 30, false};
    auto opened = run(terminals::open(handle, id, std::move(spec)));
    ASSERT_TRUE(opened) << opened.error();
  }
  void type(const std::string& id, std::string keys) {
    ASSERT_TRUE(run(terminals::commands::write(app->terminals, id, kWindow, std::move(keys))));
  }
  // Sends `request` from the terminal through socat and gives the reply's bytes as socat wrote them.
  std::string ask(const std::string& id, const std::string& request) {
    const std::string n = std::to_string(++asked_);
    ws_->write("bridge-req-" + n, request);
    type(id, " socat -t 60 - UNIX-CONNECT:\"$QUARN_BRIDGE\" < ~/bridge-req-" + n + " > ~/bridge-rep-" + n +
                 "; touch ~/bridge-done-" + n + "\r");
    EXPECT_TRUE(eventually([&] { return fs::exists(ws_->file("bridge-done-" + n)); })) << request;
    return ws_->read("bridge-rep-" + n);
  }

  static std::string failure(const std::string& text) { return "{\"ok\":false,\"error\":\"" + text + "\"}\n"; }

  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<lib::AppState> app;
  std::optional<platform::rt::Receiver<lib::DropNotice>> dropped;
  terminals::AppHandle handle;
  static inline int asked_ = 0;  // across tests: the home and its files stay
  static inline Workstation* ws_ = nullptr;
  static inline Laptop* laptop_ = nullptr;
};

using test_support::read_file;

// What `xclip -selection clipboard -o` prints on the laptop's display.
std::string laptop_clipboard() {
  platform::base::process::Command c;
  c.program = "xclip";
  c.arguments = {"-selection", "clipboard", "-o"};
  c.capture_output = true;
  auto r = platform::base::process::run(c);
  return r ? r->output : "(xclip failed: " + r.error() + ")";
}

TEST_F(BridgeTerminal, PingCopyPasteAndTypes) {
  // The paste keystroke's window is moments; here the test's own steps (a file written, a command typed, socat
  // started) come between the keystroke and the read, so it is widened past any slowness (its length is
  // bridge_decisions_test's).
  bridge::serve::Settings settings;
  settings.limits.paste_window = std::chrono::minutes(10);
  app->connection.bridge_service = bridge::serve::service(settings);  // before the dial, which hands it on
  open("b-clip");
  EXPECT_EQ(ask("b-clip", "{\"op\":\"ping\"}\n"), "{\"ok\":true}\n");

  EXPECT_EQ(ask("b-clip", "{\"op\":\"clipboard.write\",\"size\":5}\nhello"), "{\"ok\":true}\n");
  EXPECT_EQ(laptop_clipboard(), "hello");

  // Reading needs a paste keystroke in a terminal of this connection: refused before, answered right after.
  const std::string read = "{\"op\":\"clipboard.read\"}\n";
  EXPECT_EQ(ask("b-clip", read), failure("clipboard reads need a paste on your keyboard"));
  EXPECT_EQ(ask("b-clip", "{\"op\":\"clipboard.targets\"}\n"),
            failure("clipboard reads need a paste on your keyboard"));
  // A paste keystroke (Ctrl+V alone) stamps the bridge; the terminal inserts the next key, a space, as it is.
  type("b-clip", "\x16");
  EXPECT_EQ(ask("b-clip", read), "{\"ok\":true,\"size\":5,\"mime\":\"text/plain\"}\nhello");
  type("b-clip", "\x16");
  const std::string types = ask("b-clip", "{\"op\":\"clipboard.targets\"}\n");
  EXPECT_EQ(types.rfind("{\"ok\":true,\"size\":", 0), 0u) << types;
  EXPECT_NE(types.find("\nUTF8_STRING\n"), std::string::npos) << types;
  EXPECT_NE(types.find("\nTARGETS\n"), std::string::npos) << types;
}

TEST_F(BridgeTerminal, RefusedRequests) {
  open("b-refused");
  struct Case {
    const char* what;
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"too large, before its type is looked at",
       "{\"op\":\"clipboard.write\",\"size\":1048577,\"mime\":\"image/png\"}\n", failure("can copy at most 1 MiB")},
      {"cut short", "{\"op\":\"clipboard.write\",\"size\":10}\nabc", failure("short write")},
      {"a line of 8,193 bytes", std::string(8193, 'x') + "\n", failure("bad request")},
      {"an unknown operation", "{\"op\":\"clipboard.clear\"}\n", failure("unknown operation \\\"clipboard.clear\\\"")},
  };
  const std::string before = laptop_clipboard();
  for (const Case& c : cases) EXPECT_EQ(ask("b-refused", c.request), c.reply) << c.what;
  EXPECT_EQ(laptop_clipboard(), before);
}

TEST_F(BridgeTerminal, LinksReachTheSystemsHandlerOrTheApplication) {
  open("b-links");
  {
    std::lock_guard lock(laptop_->lock);
    laptop_->opened.clear();
  }
  // Until the application's handle is set, every link that may open goes to the system's handler.
  EXPECT_EQ(ask("b-links", "{\"op\":\"open\",\"url\":\"https://example.com/docs\"}\n"), "{\"ok\":true}\n");
  {
    std::lock_guard lock(laptop_->lock);
    EXPECT_EQ(laptop_->opened, std::vector<std::string>{"https://example.com/docs"});
  }
  deep_link::set_app(deep_link::Windows{
      .emit =
          [](const platform::framework::EventName& event, const json::Value& payload) {
            std::lock_guard lock(laptop_->lock);
            if (event.text() == "workstation-link") laptop_->app_links.push_back(payload);
            return platform::base::Result<void, std::string>();
          },
      .page_listens = [](std::string_view) { return true; },
      .show_main = [] {},
  });
  EXPECT_EQ(ask("b-links", "{\"op\":\"open\",\"url\":\"https://app.example.com/w/1\"}\n"), "{\"ok\":true}\n");
  EXPECT_EQ(ask("b-links", "{\"op\":\"open\",\"url\":\"http://127.0.0.1:8080/\"}\n"),
            failure("links to local or private addresses aren't opened from the workstation; open it yourself if you "
                    "trust it: http://127.0.0.1:8080/"));
  std::lock_guard lock(laptop_->lock);
  EXPECT_EQ(laptop_->opened.size(), 1u);
  ASSERT_EQ(laptop_->app_links.size(), 1u);
  EXPECT_EQ(json::dump(laptop_->app_links[0]),
            "{\"url\":\"https://app.example.com/w/1\",\"workstation_id\":\"" + std::string(kWorkstation) + "\"}");
}

TEST_F(BridgeTerminal, AHangingClipboardProgramIsAnsweredInTime) {
  const fs::path tools = fs::temp_directory_path() / ("bridge-hang-" + std::to_string(::getpid()));
  fs::create_directories(tools);
  // It keeps its process id, so that it can be ended by it afterwards; moved into place whole, so that the file
  // is never seen before its number is in it.
  std::ofstream(tools / "xclip") << "#!/bin/sh\ncat >/dev/null\necho $$ > " << (tools / "pid.new").string()
                                 << " && mv " << (tools / "pid.new").string() << " " << (tools / "pid").string()
                                 << "\nexec sleep 600\n";
  fs::permissions(tools / "xclip", fs::perms::owner_all);
  bridge::serve::Settings settings;
  settings.exchange_limit = 2s;
  settings.clipboard = bridge::laptop_clipboard::commands::Environment{std::nullopt, tools.string()};
  app->connection.bridge_service = bridge::serve::service(settings);  // before the dial, which hands it on
  open("b-hang");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("b-hang", "{\"op\":\"clipboard.write\",\"size\":2}\nhi"),
            failure("the laptop took too long to answer"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  // Abandoned, not killed: it is still running.
  ASSERT_TRUE(eventually([&] { return fs::exists(tools / "pid"); }));
  const pid_t hanging = std::stoi(read_file(tools / "pid"));
  EXPECT_EQ(::kill(hanging, 0), 0);
  ::kill(hanging, SIGKILL);
  fs::remove_all(tools);
}

}  // namespace
