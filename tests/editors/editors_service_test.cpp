// The local editors end to end against the fake service and a real Secret Service (run inside keyring-session): the
// stand-in companion command beside this program (tests/fixtures/editors/quarn, copied there by the build) installed
// and run, the editor access commands, and open in editor with the workstation's state sequences, a real .desktop
// handler for the editors' link schemes reached through GIO, and a fake JetBrains Gateway.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/framework/plugins.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/desktop/editor_access.hpp"
#include "src/desktop/editor_sign_in.hpp"
#include "src/desktop/editors.hpp"
#include "src/desktop/url_opener.hpp"
#include "src/desktop_api/open_in_editor.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace rt = platform::rt;
namespace fw = platform::framework;
using fake_service::FakeService;
using fake_service::Received;
using fake_service::Reply;
using service_test::run;

// An answer of the fake with this status and body.
fake_service::Reply reply(unsigned status, std::string body) {
  fake_service::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

void write(const fs::path& p, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

using test_support::read_file;

constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;

// The folders of this program's run. GLib keeps the first answer it reads of XDG_DATA_HOME and XDG_CONFIG_HOME, so
// they are set, and the link handler written, before anything runs.
struct Places {
  fs::path root;
  fs::path home, data, config, state, bin, work, links;
  Places() {
    std::string t = (fs::temp_directory_path() / "quarn-editors-XXXXXX").string();
    root = ::mkdtemp(t.data());
    home = root / "home";
    data = root / "data";
    config = root / "config";
    state = root / "state";
    bin = root / "bin";
    work = root / "work";
    links = root / "editor-links.log";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("QUARN_STANDIN_STATE", state.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    write(root / "handler", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + links.string() + "\n", kRunnable);
    write(data / "applications" / "quarn-test-editors.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor links\nNoDisplay=true\nExec=" + (root / "handler").string() +
              " %u\nMimeType=x-scheme-handler/vscode;x-scheme-handler/cursor;x-scheme-handler/zed;\n");
    write(config / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/vscode=quarn-test-editors.desktop\n"
          "x-scheme-handler/cursor=quarn-test-editors.desktop\nx-scheme-handler/zed=quarn-test-editors.desktop\n");
    write(bin / "code", "#!/bin/sh\nexit 0\n", kRunnable);
    write(bin / "gateway", "#!/bin/sh\ntouch " + (state / "gateway-ran").string() + "\n", kRunnable);
    // A companion command in the working folder that must never run.
    write(work / "quarn", "#!/bin/sh\ntouch " + (root / "working-folder-quarn-ran").string() + "\n", kRunnable);
    if (::chdir(work.c_str()) != 0) std::abort();
  }
  ~Places() { fs::remove_all(root); }
};
Places places;

fs::path own_copy() { return places.data / "quarn" / "bin" / "quarn"; }
fs::path shipped() { return fs::read_symlink("/proc/self/exe").parent_path() / "quarn"; }
fs::path ssh_config() { return places.home / ".ssh" / "quarn" / "config"; }

// The lines of the stand-in's run log.
std::vector<std::string> runs() {
  std::vector<std::string> out;
  std::ifstream in(places.state / "runs.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A workstation whose successive reads give the states in turn (the last one stays), with its start and SSH name.
struct Workstation {
  std::mutex mu;
  std::deque<Reply> reads;
  Reply ssh = reply(200, R"({"host_alias":"ws-1.quarn","user":"dev"})");

  void states(std::initializer_list<std::string_view> words) {
    std::lock_guard lock(mu);
    reads.clear();
    for (std::string_view w : words) reads.push_back(reply(200, R"({"id":"ws-1","state":")" + std::string(w) + "\"}"));
  }
  std::optional<Reply> operator()(const Received& r) {
    std::lock_guard lock(mu);
    if (r.method == "GET" && r.target == "/v1/workstations/ws-1") {
      Reply next = reads.front();
      if (reads.size() > 1) reads.pop_front();
      return next;
    }
    if (r.method == "POST" && r.target == "/v1/workstations/ws-1/start") return reply(202, R"({"state":"STARTING"})");
    if (r.method == "GET" && r.target == "/v1/workstations/ws-1/ssh") return ssh;
    return std::nullopt;
  }
};

class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& p : {places.home, places.state, places.data / "quarn"}) fs::remove_all(p);
    fs::remove(places.links);
    fs::create_directories(places.home);
    fs::create_directories(places.state);
    editors::limits() = {};
    fake = std::make_unique<FakeService>();
    fake->refuse_unmodelled();
    fake->handle([this](const Received& r) { return workstation(r); });
    auto app = service_test::signed_in_app(*fake);
    ASSERT_TRUE(app) << app.error();
    managed = std::make_shared<lib::Managed>();
    managed->app_state = std::shared_ptr<lib::AppState>(std::move(app->app));
    run([](lib::AppState& a) -> boost::asio::awaitable<int> {
      auto selected = co_await a.account.organization.lock();
      *selected = "org_1";
      co_return 0;
    }(*managed->app_state));
    // The system's opener itself (GIO and the handler above); no main loop runs here, so it runs on a blocking
    // thread instead of the main one.
    url_opener::install([](std::string url) -> boost::asio::awaitable<platform::base::Result<void, std::string>> {
      auto open = [url = std::move(url)] { return fw::Opener::open(url); };
      co_return co_await rt::spawn_blocking(std::move(open));
    });
  }
  void TearDown() override { url_opener::install({}); }

  json::Value command(std::string name, json::Value args, bool* ok = nullptr) {
    fw::Request r{std::move(name), std::move(args), {}, "main", fw::Responder::make([](bool, const std::string&) {})};
    auto answer =
        run(lib::run_command(lib::Call{service_test::test_app("dev.quarnos.editortest"), std::move(r), managed}));
    if (ok) *ok = answer.has_value();
    return answer ? *answer : answer.error();
  }

  platform::base::Result<open_in_editor::OpenedEditor, std::string> open(std::optional<editors::Editor> editor,
                                                                         std::string id = "ws-1",
                                                                         open_in_editor::Polling polling = {
                                                                             std::chrono::milliseconds(1), 200}) {
    return run(
        open_in_editor::open_in_editor(managed->app_state->account, "org_1", std::move(id), editor, "~/src", polling));
  }

  // The link lines the handler got, once `n` of them arrived.
  std::vector<std::string> links(std::size_t n) {
    std::vector<std::string> out;
    EXPECT_TRUE(rt::test::until([&] {
      out.clear();
      std::ifstream in(places.links);
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out.size() >= n;
    }));
    return out;
  }

  Workstation workstation;
  std::unique_ptr<FakeService> fake;
  std::shared_ptr<lib::Managed> managed;
};

// ---- open in editor ------------------------------------------------------------------------------------------------

TEST_F(Editors, AStoppedWorkstationIsStartedWaitedForAndOpenedInVsCode) {
  workstation.states({"STOPPED", "STARTING", "READY"});
  bool ok = false;
  // Through the command, with the real pause of 3 s between reads.
  json::Value answer =
      command("open_in_editor", json::Value{{"workstationId", "ws-1"}, {"editor", "vscode"}, {"path", "~/src"}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (json::Value{{"alias", "ws-1.quarn"}, {"opened_workstation", true}}));
  EXPECT_EQ(fake->count("POST", "/v1/workstations/ws-1/start"), 1);
  EXPECT_EQ(fake->count("GET", "/v1/workstations/ws-1"), 3);
  EXPECT_EQ(links(1), std::vector<std::string>{"vscode://vscode-remote/ssh-remote+ws-1.quarn/home/dev/src"});
  // Signed in through the core's copy, with the member's organization, never from the working folder.
  const std::string prefix = "self=" + own_copy().string() + " pwd=" + places.work.string() + " org=org_1 argv=";
  EXPECT_EQ(runs(), (std::vector<std::string>{prefix + "ssh setup --json", prefix + "login --org org_1",
                                              prefix + "ssh setup --json"}));
  EXPECT_EQ(read_file(own_copy()), read_file(shipped()));
  EXPECT_FALSE(fs::exists(places.root / "working-folder-quarn-ran"));
}

TEST_F(Editors, StateSequencesOfTheWait) {
  // Signed in already and configured: the configured copy is asked, then its set-up refreshed.
  std::ofstream(places.state / "signed-in").close();
  struct Case {
    std::initializer_list<std::string_view> states;
    std::optional<std::string_view> failure;
    int starts;
  };
  const Case cases[] = {
      {{"READY"}, std::nullopt, 0},
      {{"DELETING"}, open_in_editor::kBeingDeleted, 0},
      {{"DELETED"}, open_in_editor::kBeingDeleted, 0},
      {{"FAILED"}, open_in_editor::kFailed, 0},
      {{"STARTING", "DELETING", "READY"}, std::nullopt, 0},
      {{"STOPPED", "STOPPED"}, "The workstation is stopped.", 1},
      {{"STARTING", "FAILED"}, "The workstation is failed.", 0},
      {{"STARTING"}, open_in_editor::kNotReadyInTime, 0},
  };
  for (const Case& c : cases) {
    workstation.states(c.states);
    fake->clear_received();
    auto opened = open(editors::Editor::zed, "ws-1", {std::chrono::milliseconds(1), 5});
    EXPECT_EQ(opened.has_value(), !c.failure) << *c.states.begin();
    if (c.failure && !opened) {
      EXPECT_EQ(opened.error(), *c.failure);
    }
    EXPECT_EQ(fake->count("POST", "/v1/workstations/ws-1/start"), c.starts) << *c.states.begin();
  }
  EXPECT_EQ(fake->count("GET", "/v1/workstations/ws-1"), 6);  // the last case: the first read and five polls
  // While waiting, an error status without a state only leads to the next read.
  {
    std::lock_guard lock(workstation.mu);
    workstation.reads = {reply(200, R"({"state":"STARTING"})"), reply(500, R"({"error":{"message":"busy"}})"),
                         reply(200, R"({"state":"READY"})")};
  }
  EXPECT_TRUE(open(editors::Editor::zed));
  // A first read with an error status is the service's sentence.
  {
    std::lock_guard lock(workstation.mu);
    workstation.reads = {reply(503, R"({"error":{"message":"The service is down."}})")};
  }
  EXPECT_EQ(open(editors::Editor::zed).error(), "The service is down.");
  auto seen = links(2);
  EXPECT_EQ(seen.front(), "zed://ssh/ws-1.quarn/home/dev/src");
}

TEST_F(Editors, WithoutAnEditorOnlyTheSshNameIsAsked) {
  workstation.states({"STOPPED"});
  bool ok = false;
  json::Value answer = command("open_in_editor", json::Value{{"workstationId", "ws-1"}, {"path", "not a folder"}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, (json::Value{{"alias", "ws-1.quarn"}, {"opened_workstation", false}}));
  ASSERT_EQ(fake->received().size(), 1u);
  EXPECT_EQ(fake->received().front().target, "/v1/workstations/ws-1/ssh");
  EXPECT_TRUE(runs().empty());
  // An editor that isn't one of the six fails the argument reading.
  command("open_in_editor", json::Value{{"workstationId", "ws-1"}, {"editor", "vim"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(fake->received().size(), 1u);
}

TEST_F(Editors, IdentifiersOutsideTheAllowListSendNothing) {
  for (std::string id : {"..", "ws-1/../ws-2", "%2e%2e", "%2E%2e", "ws-1?x=1", "ws-1/ssh", ""}) {
    EXPECT_EQ(open(std::nullopt, id).error(), open_in_editor::kUnknownWorkstation) << id;
    EXPECT_EQ(open(editors::Editor::vscode, id).error(), open_in_editor::kUnknownWorkstation) << id;
  }
  EXPECT_TRUE(fake->received().empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(Editors, SshNameRepliesAndJetBrainsTools) {
  std::ofstream(places.state / "signed-in").close();
  workstation.states({"READY"});
  struct Case {
    Reply ssh;
    std::string_view failure;
  };
  const Case cases[] = {
      {reply(200, R"({"host_alias":"WS.quarn"})"), editors::kBadAlias},
      {reply(200, R"({"host_alias":7})"), open_in_editor::kNoSshName},
      {reply(200, R"(["ws-1.quarn"])"), open_in_editor::kNoSshName},
      {reply(404, R"({"error":{"message":"No such workstation."}})"), "No such workstation."},
  };
  for (const Case& c : cases) {
    workstation.ssh = c.ssh;
    EXPECT_EQ(open(editors::Editor::vscode).error(), c.failure);
  }
  workstation.ssh = reply(200, R"({"host_alias":"ws-1.quarn"})");
  auto gateway = open(editors::Editor::gateway);
  ASSERT_TRUE(gateway) << gateway.error();
  EXPECT_EQ(gateway->alias, "ws-1.quarn");
  EXPECT_FALSE(gateway->opened_workstation);
  EXPECT_TRUE(rt::test::until([] { return fs::exists(places.state / "gateway-ran"); }));
  EXPECT_EQ(open(editors::Editor::toolbox).error(), "JetBrains Toolbox isn't installed.");
  // No handler for the scheme: the opener's own text after the label.
  auto windsurf = open(editors::Editor::windsurf);
  ASSERT_FALSE(windsurf);
  EXPECT_TRUE(windsurf.error().starts_with("Couldn't open Windsurf: ")) << windsurf.error();
}

// ---- editor access -------------------------------------------------------------------------------------------------

TEST_F(Editors, EditorAccessForAppCliAndNone) {
  bool ok = false;
  json::Value before = command("editor_access", json::Value{{"sync", false}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(before["managed_by"], "none");
  EXPECT_TRUE(runs().empty());

  json::Value synced = command("editor_access", json::Value{{"sync", true}}, &ok);
  ASSERT_TRUE(ok) << synced;
  EXPECT_EQ(synced, (json::Value{{"managed_by", "app"},
                                 {"signed_in", false},
                                 {"key_fingerprint", "SHA256:wzXP435aSJwGxcSxgqbNlj4yYdTTSdWgnZGWNIDQzvw"},
                                 {"config", ssh_config().string()},
                                 {"editors",
                                  {{{"id", "vscode"}, {"label", "VS Code"}, {"opens_workstation", true}},
                                   {{"id", "gateway"}, {"label", "JetBrains Gateway"}, {"opens_workstation", false}}}},
                                 {"error", nullptr}}));

  json::Value setup = command("editor_setup", json::Value::object(), &ok);
  ASSERT_TRUE(ok) << setup;
  EXPECT_EQ(setup["signed_in"], true);

  // Another companion command manages the configuration: a sync runs nothing, and the sign-in goes through it.
  const fs::path other = places.root / "other" / "quarn";
  fs::create_directories(other.parent_path());
  fs::copy_file(shipped(), other, fs::copy_options::overwrite_existing);
  write(ssh_config(), "Host *.quarn\n  ProxyCommand \"" + other.string() + "\" ssh-proxy %n\n");
  const std::size_t ran = runs().size();
  json::Value cli = command("editor_access", json::Value{{"sync", true}}, &ok);
  EXPECT_EQ(cli["managed_by"], "cli");
  EXPECT_EQ(cli["signed_in"], nullptr);
  EXPECT_EQ(cli["error"], nullptr);
  EXPECT_EQ(runs().size(), ran);
  ASSERT_TRUE(run(editor_sign_in::ready("org_1")));
  const auto after = runs();
  ASSERT_EQ(after.size(), ran + 2);
  EXPECT_EQ(after[ran], "self=" + other.string() + " pwd=" + places.work.string() + " org=org_1 argv=whoami --json");
  EXPECT_EQ(after[ran + 1],
            "self=" + other.string() + " pwd=" + places.work.string() + " org=org_1 argv=ssh setup --json");

  // A relative command names nothing: the core's copy runs, never the one in the working folder.
  write(ssh_config(), "ProxyCommand quarn ssh-proxy %n\n");
  EXPECT_EQ(command("editor_access", json::Value{{"sync", false}})["managed_by"], "none");
  ASSERT_TRUE(run(editor_sign_in::ready(std::nullopt)));
  EXPECT_EQ(runs().back(),
            "self=" + own_copy().string() + " pwd=" + places.work.string() + " org=(unset) argv=ssh setup --json");
  EXPECT_FALSE(fs::exists(places.root / "working-folder-quarn-ran"));
}

TEST_F(Editors, FailuresOfTheCompanionCommand) {
  // editor_access puts the failure in its answer; editor_setup answers it.
  write(places.state / "ssh-setup",
        "echo 'progress' >&2; echo 'quarn: The network is down.' >&2; echo more >&2\nexit 1\n");
  bool ok = false;
  json::Value access = command("editor_access", json::Value{{"sync", true}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(access["error"], "The network is down.");
  EXPECT_EQ(access["signed_in"], nullptr);
  json::Value setup = command("editor_setup", json::Value::object(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(setup, "The network is down.");

  write(places.state / "ssh-setup", "echo '{\"quarn\":\"q\",\"config\":\"c\"}'\n");
  EXPECT_EQ(command("editor_access", json::Value{{"sync", true}})["error"],
            "quarn answered something the app doesn't understand: missing field `signed_in`");

  // Signed out after login.
  write(places.state / "ssh-setup", "echo '{\"quarn\":\"q\",\"config\":\"c\",\"signed_in\":false}'\n");
  EXPECT_EQ(command("editor_setup", json::Value::object()), std::string(editor_sign_in::kCouldNotSignIn));

  // A status answer that can't be read names the program.
  fs::remove(places.state / "ssh-setup");
  write(places.state / "whoami", "exit 1\n");
  ASSERT_TRUE(run(editors::setup(std::nullopt)));  // writes a configuration naming the core's copy
  EXPECT_EQ(run(editor_sign_in::ready(std::nullopt)).error(),
            own_copy().string() + " answered something the app doesn't understand.");
  write(places.state / "whoami",
        "echo '{\"error\":{\"code\":\"revoked\",\"message\":\"Your session was revoked.\"}}'\nexit 1\n");
  EXPECT_EQ(run(editor_sign_in::ready(std::nullopt)).error(), "Your session was revoked.");
}

TEST_F(Editors, AHangingLoginIsKilledAtItsLimit) {
  editors::limits().login = std::chrono::seconds(1);
  write(places.state / "login", "echo $$ > \"$QUARN_STANDIN_STATE/login.pid\"\nexec sleep 1000\n");
  bool ok = false;
  json::Value setup = command("editor_setup", json::Value::object(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(setup, std::string(editors::kCliTimedOut));
  // When the login got as far as its sleep, that is gone too (killed and reaped).
  if (fs::exists(places.state / "login.pid")) {
    const pid_t pid = std::stoi(read_file(places.state / "login.pid"));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(Editors, ConcurrentInstallsLeaveTheShippedCopy) {
  fs::create_directories(own_copy().parent_path());
  write(own_copy(), "#!/bin/sh\necho an older copy\n", kRunnable);
  std::vector<rt::Task<editor_access::EditorAccess>> syncs;
  for (int i = 0; i < 8; ++i) syncs.push_back(rt::spawn(editor_access::editor_access(true, "org_1")));
  for (auto& s : syncs) {
    auto access = s.join();
    ASSERT_TRUE(access);
    EXPECT_EQ(access->error, std::nullopt) << *access->error;
    EXPECT_EQ(access->managed_by, "app");
  }
  EXPECT_EQ(read_file(own_copy()), read_file(shipped()));
  EXPECT_EQ(fs::status(own_copy()).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(own_copy().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
