// terminal_upload as the interface sends it: a raw body with its metadata headers through the dispatcher, stored
// through the rig's real sshd on the workstation of a terminal opened with terminal_open, with the workspace's
// file-transfer setting answered by the fake service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "platform/crypto/hash.hpp"
#include "platform/framework/framework.hpp"
#include "platform/rt/test_support.hpp"
#include "src/shell/dispatch.hpp"
#include "src/terminals/terminals.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace fw = platform::framework;
namespace json = platform::json;
using platform::rt::test::run;

constexpr const char* kWorkstation = "ws-uploads-1";
constexpr const char* kSpacedWorkstation = "ws-uploads-2";
constexpr const char* kWorkspace = "wsp-uploads";
constexpr const char* kTerminal = "term-upload-1";
// 104'857'600 is 100 * 1024 * 1024. The tests stand on both sides of it: a body of exactly this
// size is stored, and one byte more is refused.
constexpr std::size_t kLimit = 104'857'600;

using test_support::read_file;

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a regular
// file's 0100600 comes back as 0600. A path that can't be read gives 0, which fails the
// comparisons with 0600 and 0700 in expect_stored.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The workstation's local time as `date +%Y%m%d-%H%M%S` writes it (the rig runs on this machine).
std::string stamp_now() {
  // Every field is zero-padded to a fixed width, 8 + 1 + 6 = 15 characters, so comparing two
  // stamps as strings orders them by time: "-095959" sorts before "-100000". expect_stored relies
  // on this.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

// The "Starting session" lines sshd wrote so far: one per session channel that ran a command.
std::size_t sessions_started(const workstation_rig::Rig& rig) {
  // The log is read whole on each call and the rig is shared by the suite, so the count includes
  // the sessions of earlier tests and of SetUp. Only the difference between two calls means
  // anything.
  const std::string log = read_file(fs::path(rig.dir()) / "sshd.log");
  std::size_t count = 0;
  for (std::size_t at = log.find("Starting session"); at != std::string::npos;
       at = log.find("Starting session", at + 1))
    ++count;
  return count;
}

// A rig that doesn't start is recorded as a failure without ending the test, since a function that
// returns a value can't use ASSERT. Callers must check for null before they use the result.
std::unique_ptr<workstation_rig::Rig> start_rig(bool home_with_space) {
  workstation_rig::Options options;
  options.terminal_tools = workstation_rig::TerminalTools::tmux;
  options.home_with_space = home_with_space;
  auto rig = workstation_rig::Rig::start(options);
  if (!rig) {
    ADD_FAILURE() << "the rig didn't start: " << rig.error();
    return nullptr;
  }
  return std::move(*rig);
}

class TerminalUploads : public service_test::RigTest {
 protected:
  // One rig serves the whole suite, so files, log lines and settings on the workstation outlast a
  // single test. The raw pointer owns it from here until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { rig_ = start_rig(false).release(); }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }
  // Runs before each test, in an order that matters: the sign-in comes first because opening the
  // terminal goes through the signed-in app, and the service's answers are scripted before the
  // terminal needs them. ASSERT_NO_FATAL_FAILURE is needed because a fatal failure inside a helper
  // leaves only that helper.
  void SetUp() override {
    ASSERT_NE(rig_, nullptr);
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWorkstation, *rig_));
    in_workspace(kWorkstation);
    allow_transfer("allowed");
    ASSERT_NO_FATAL_FAILURE(open_terminal(kTerminal, kWorkstation));
    std::error_code ec;
    // An earlier test may have left files on the shared rig. With the folder gone, a test can take
    // its existence as proof that its own upload got through. The error code keeps a missing
    // folder from throwing.
    fs::remove_all(uploads(), ec);
  }
  void TearDown() override {
    // The app is missing when SetUp stopped before the sign-in. Its connections are closed before
    // the base class takes the rest down.
    if (app) run(app->close_connections());
    RigTest::TearDown();
  }

  workstation_rig::Rig& rig() { return *rig_; }
  // The uploads folder as this process reaches it.
  fs::path uploads(const workstation_rig::Rig& r) const { return fs::path(r.files()) / ".quarn" / "uploads"; }
  fs::path uploads() const { return uploads(*rig_); }

  void in_workspace(const std::string& workstation) {
    fake->script("GET", "/v1/workstations/" + workstation,
                 {200, std::string(R"({"workspace_id":")") + kWorkspace + R"("})", {}, {}});
  }
  // The setting is pasted into the JSON as it stands, so it must not contain quotes or
  // backslashes.
  void allow_transfer(const std::string& setting) {
    fake->script("GET", "/v1/me",
                 {200,
                  std::string(R"({"workspaces":[{"id":")") + kWorkspace + R"(","effective_file_transfer":")" + setting +
                      R"("}]})",
                  {},
                  {}});
  }
  // A terminal of the main window on `workstation`, opened and attached as the interface opens it.
  void open_terminal(const std::string& id, const std::string& workstation) {
    json::Value args{{"workstationId", workstation}, {"id", id}, {"name", "upload-term"}, {"cols", 80}, {"rows", 24}};
    auto opened = service_test::dispatch("dev.quarnos.uploads", app, "terminal_open", fw::Payload(std::move(args)));
    ASSERT_TRUE(opened) << json::dump(opened.error());
    auto registered = run(app->terminals.snapshot());
    // The snapshot is asked for the identifier first, so a terminal that was never registered
    // fails the assertion with its message instead of failing inside at().
    ASSERT_TRUE(registered.contains(id) && registered.at(id).attached) << id << " isn't attached";
  }

  // The headers as the interface sends them: only those it has.
  static std::map<std::string, std::string> headers(std::optional<std::string> file_name,
                                                    std::optional<std::string> terminal = kTerminal) {
    // An empty optional leaves the header out altogether, which is a different request from one
    // with an empty value.
    std::map<std::string, std::string> h;
    if (file_name) h["x-file-name"] = *file_name;
    if (terminal) h["x-terminal-id"] = *terminal;
    return h;
  }
  lib::Answer upload(fw::Payload body, std::map<std::string, std::string> h, std::string window = "main") {
    return service_test::dispatch("dev.quarnos.uploads", app, "terminal_upload", std::move(body), std::move(h),
                                  std::move(window));
  }

  // Checks an answered path: `home`/.quarn/uploads/<stamp between the two>-`name`; the file holds `bytes`, private
  // in a private folder. The path as this process reaches it.
  fs::path expect_stored(const json::Value& answer, const std::string& home, const fs::path& folder,
                         const std::string& name, const std::string& bytes, const std::string& before,
                         const std::string& after) {
    // These checks are EXPECTs because ASSERT can't be used in a function that returns a value.
    // Only an answer that isn't a string stops early, with an empty path as the result.
    EXPECT_TRUE(answer.is_string()) << json::dump(answer);
    if (!answer.is_string()) return {};
    const std::string path = answer.get<std::string>();
    const std::string prefix = home + "/.quarn/uploads/";
    EXPECT_TRUE(path.starts_with(prefix)) << path;
    // The length is clamped because substr throws when its start lies past the end. A path shorter
    // than the prefix gives an empty base, and the checks below then fail normally.
    const std::string base = path.substr(std::min(prefix.size(), path.size()));
    static const std::regex form("^[0-9]{8}-[0-9]{6}-(.*)$");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(base, m, form)) << base;
    // A match has two entries, the whole text and the captured name. Without a match there are
    // none, and reading m[1] would only add a second, misleading failure.
    if (m.size() == 2) {
      EXPECT_EQ(m[1].str(), name) << path;
    }
    // The first 15 characters are the stamp. It must lie between the times taken just before and
    // just after the upload, both ends included, since an upload can finish within one second.
    const std::string stamp = base.substr(0, 15);
    EXPECT_GE(stamp, before) << path;
    EXPECT_LE(stamp, after) << path;
    const fs::path stored = folder / base;
    // Compared inside EXPECT_TRUE so that a mismatch in a file of up to 100 MiB doesn't print both
    // contents.
    EXPECT_TRUE(read_file(stored) == bytes) << path << ": the bytes differ";
    EXPECT_EQ(mode_of(stored), 0600u) << path;
    EXPECT_EQ(mode_of(folder), 0700u) << path;
    EXPECT_EQ(mode_of(folder.parent_path()), 0700u) << path;
    return stored;
  }

  static inline workstation_rig::Rig* rig_ = nullptr;
};

TEST_F(TerminalUploads, StoresTheExactBytesPrivatelyUnderTheCleanedName) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  // All 256 byte values stand at both ends of 3 MiB (3 << 20) of random bytes. A zero byte, line
  // ending or non-UTF-8 byte that was translated, or a lost first or last byte, shows up as a
  // difference.
  const std::string mixed = every_byte + platform::crypto::random_bytes(3 << 20) + every_byte;
  const std::string limit = platform::crypto::random_bytes(kLimit);
  // `stored` is the name expected after the stamp. For "--my report (v2).txt." the leading dashes
  // and the last dot go, and the space and both brackets each become a dash, which gives
  // "my-report--v2-.txt". In "-.-" nothing is left, so the name becomes "file". The name with byte
  // 0x80 counts as absent, so its .pem ending isn't refused either. A null body stands for an
  // empty file.
  struct Case {
    std::string what;
    const std::string* body;
    std::optional<std::string> file_name;
    std::string stored;
  } cases[] = {
      {"a plain name", &mixed, "notes.txt", "notes.txt"},
      {"a name to clean", &mixed, "--my report (v2).txt.", "my-report--v2-.txt"},
      {"no x-file-name", &mixed, std::nullopt, "file"},
      {"a name of dots and dashes", &mixed, "-.-", "file"},
      {"a name with a byte 0x80: empty", &mixed, std::string("secret\x80.pem"), "file"},
      {"an empty file", nullptr, "empty.txt", "empty.txt"},
      {"exactly 100 MiB", &limit, "big.bin", "big.bin"},
  };
  const std::string nothing;
  for (const auto& c : cases) {
    const std::string& body = c.body ? *c.body : nothing;
    // The stamps are taken around the call itself, which keeps the allowed range as narrow as the
    // upload took.
    const std::string before = stamp_now();
    auto answer = upload(fw::Payload(body), headers(c.file_name));
    const std::string after = stamp_now();
    ASSERT_TRUE(answer) << c.what << ": " << json::dump(answer.error());
    SCOPED_TRACE(c.what);
    const fs::path stored = expect_stored(*answer, rig().home(), uploads(), c.stored, body, before, after);
    std::error_code ec;
    // Each stored file is removed before the next case, so that large files don't pile up on the
    // workstation.
    fs::remove(stored, ec);
  }
}

TEST_F(TerminalUploads, RefusalsInTheirOrder) {
  const std::string over(kLimit + 1, 'x');
  std::string high_id = std::string(kTerminal) + "\x80";
  // Several cases break more than one rule at once, and the message shows which check came first.
  // The 100 MiB + 1 body named .env without a terminal could be refused for its size, its name or
  // its terminal, and the size is what must be reported.
  struct Case {
    std::string what;
    fw::Payload body;
    std::map<std::string, std::string> headers;
    std::string refused;
  } cases[] = {
      {"a JSON body", fw::Payload(json::Value{{"bytes", "x"}}), headers("a.txt"),
       "Send the file's bytes as the request body."},
      {"a JSON body of no terminal",
       fw::Payload(json::Value::object()),
       {},
       "Send the file's bytes as the request body."},
      // The size before the name: a refused name and no terminal don't matter yet.
      {"one byte over 100 MiB", fw::Payload(over), headers(".env", std::nullopt),
       ".env is larger than 100 MiB; use quarn cp"},
      {"one byte over 100 MiB, no name", fw::Payload(over), headers(std::nullopt),
       " is larger than 100 MiB; use quarn cp"},
      // The name before the terminal.
      {"a hidden name", fw::Payload(std::string("x")), headers(".env", "no-such-terminal"),
       "Not uploading .env: it is hidden. Use quarn cp if you really mean to."},
      {"a credential-like name", fw::Payload(std::string("x")), headers("id_ed25519.pub"),
       "Not uploading id_ed25519.pub: its name says it holds credentials. Use quarn cp if you really mean to."},
      {"a key-file name", fw::Payload(std::string("x")), headers("Server.PEM"),
       "Not uploading Server.PEM: it looks like a key or credential file. Use quarn cp if you really mean to."},
      {"an unknown terminal", fw::Payload(std::string("x")), headers("a.txt", "no-such-terminal"),
       "That terminal is closed."},
      {"no x-terminal-id", fw::Payload(std::string("x")), headers("a.txt", std::nullopt), "That terminal is closed."},
      {"a terminal identifier with a byte 0x80: empty", fw::Payload(std::string("x")), headers("a.txt", high_id),
       "That terminal is closed."},
      {"the terminal identifier in another case", fw::Payload(std::string("x")), headers("a.txt", "TERM-UPLOAD-1"),
       "That terminal is closed."},
  };
  const int me_before = fake->count("GET", "/v1/me");
  // Opening the terminal in SetUp has already started a session and may have used the service, so
  // the checks after the loop compare with these counts and not with zero.
  const std::size_t sessions_before = sessions_started(rig());
  // Not const, because each body is moved into its upload. A case can therefore be sent only once.
  for (auto& c : cases) {
    auto answer = upload(std::move(c.body), c.headers);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), json::Value(c.refused)) << c.what << ": " << json::dump(answer.error());
  }
  // None of them asked the service or reached the workstation.
  EXPECT_EQ(fake->count("GET", "/v1/me"), me_before);
  EXPECT_EQ(sessions_started(rig()), sessions_before);
  // SetUp removed the folder, so if it exists now a refused upload created it.
  EXPECT_FALSE(fs::exists(uploads()));
}

TEST_F(TerminalUploads, AnyWindowMayUploadToARegisteredTerminal) {
  const std::string before = stamp_now();
  auto answer = upload(fw::Payload(std::string("from a panel")), headers("panel.txt"), "popout-x");
  ASSERT_TRUE(answer) << json::dump(answer.error());
  auto other = upload(fw::Payload(std::string("from elsewhere")), headers("other.txt"), "settings");
  ASSERT_TRUE(other) << json::dump(other.error());
  // Taken after both uploads, so one range from `before` to `after` covers the two stamps.
  const std::string after = stamp_now();
  expect_stored(*answer, rig().home(), uploads(), "panel.txt", "from a panel", before, after);
  expect_stored(*other, rig().home(), uploads(), "other.txt", "from elsewhere", before, after);
}

TEST_F(TerminalUploads, TheWorkspaceSettingIsAskedOnEveryUpload) {
  // A first upload leaves the connection up, so a refused one could only show as a new session channel.
  ASSERT_TRUE(upload(fw::Payload(std::string("first")), headers("first.txt")));
  // Each case scripts its own answer to the workspace request. The last one allows transfers
  // again, which shows that an earlier refusal isn't remembered.
  struct Case {
    std::string what;
    fake_service::Reply me;
    std::optional<std::string> refused;  // none: stored
  } cases[] = {
      {"off",
       {200,
        std::string(R"({"workspaces":[{"id":")") + kWorkspace + R"(","effective_file_transfer":"blocked"}]})",
        {},
        {}},
       "File transfer is turned off for this workspace."},
      {"an unknown setting",
       {200,
        std::string(R"({"workspaces":[{"id":")") + kWorkspace + R"(","effective_file_transfer":"maybe"}]})",
        {},
        {}},
       "Couldn't read the workspace's file transfer setting."},
      {"the workspace gone",
       {200, R"({"workspaces":[{"id":"wsp-other","effective_file_transfer":"allowed"}]})", {}, {}},
       "This workspace is no longer available."},
      {"the service failing",
       {500, R"({"error":{"message":"Workspaces are resting."}})", {}, {}},
       "Workspaces are resting."},
      {"on again",
       {200,
        std::string(R"({"workspaces":[{"id":")") + kWorkspace + R"(","effective_file_transfer":"allowed"}]})",
        {},
        {}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    fake->script("GET", "/v1/me", c.me);
    std::error_code ec;
    // Cleared for each case, so the folder's absence after a refusal says something about that
    // upload alone.
    fs::remove_all(uploads(), ec);
    const int asked = fake->count("GET", "/v1/me");
    const std::size_t sessions = sessions_started(rig());
    auto answer = upload(fw::Payload(std::string("again")), headers("again.txt"));
    // Exactly one request per upload, refused or not. A setting kept from the upload before would
    // leave the count unchanged.
    EXPECT_EQ(fake->count("GET", "/v1/me"), asked + 1) << c.what;
    if (!c.refused) {
      ASSERT_TRUE(answer) << c.what << ": " << json::dump(answer.error());
      // A stored file takes one session channel of its own on the connection that is already up,
      // while a refused one below must take none.
      EXPECT_EQ(sessions_started(rig()), sessions + 1) << c.what;
      continue;
    }
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), json::Value(*c.refused)) << c.what;
    EXPECT_EQ(sessions_started(rig()), sessions) << c.what << ": a channel was opened";
    EXPECT_FALSE(fs::exists(uploads())) << c.what;
  }
}

TEST_F(TerminalUploads, ACutUploadLeavesNothingUnderItsName) {
  // The files of the uploads folder with their sizes, as the workstation has them now.
  auto files = [&] {
    // The folder is read while the workstation is writing to it. It may not exist yet, which gives
    // an empty map, and a file may vanish between being listed and being measured. That file
    // counts as 0 bytes under its own error code, so the walk goes on.
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    for (fs::directory_iterator it(uploads(), ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code size_ec;
      const auto size = it->file_size(size_ec);
      out[it->path().filename().string()] = size_ec ? 0 : size;
    }
    return out;
  };
  auto listing = [&] {
    std::string out;
    for (const auto& [name, size] : files()) out += name + " (" + std::to_string(size) + " bytes) ";
    return out;
  };
  const std::string big = platform::crypto::random_bytes(kLimit);
  // The upload blocks until it is answered, so it runs on a second thread while this one watches
  // the folder. `big` is captured by reference and must outlive it: the future is declared later,
  // so on an early return it is destroyed first and waits for the upload to end.
  auto answer = std::async(std::launch::async, [&] { return upload(fw::Payload(big), headers("big.bin")); });
  // The link is cut once the workstation has written some of the bytes, whatever it calls them.
  // The limits only guard against a hang.
  constexpr auto kGuard = std::chrono::minutes(3);
  ASSERT_TRUE(platform::rt::test::until(
      [&] {
        for (const auto& [name, size] : files())
          if (size > 0) return true;
        return false;
      },
      kGuard))
      << listing();
  // Cut only after a file with a size above 0 was seen. An earlier cut could pass without the
  // workstation having written anything to clean up.
  ASSERT_TRUE(rig().drop());
  auto cut = answer.get();
  // An upload that finished before the cut would prove nothing about a broken one, so that ends
  // the test as a failure.
  ASSERT_FALSE(cut) << "the whole file arrived before the cut: " << listing();
  // The workstation's side ends once its input has; nothing of the file may stay behind.
  ASSERT_TRUE(platform::rt::test::until(
      [&] {
        for (const auto& [name, size] : files())
          if (name.ends_with(".partial")) return false;
        return true;
      },
      kGuard))
      << listing();
  // The wait above allows for the time the workstation takes to drop its .partial file. This check
  // then covers every other name, including the final one with part of the bytes.
  EXPECT_TRUE(files().empty()) << listing();
}

TEST_F(TerminalUploads, AHomeWithASpaceAnswersThatTheFileLandedSomewhereUnexpected) {
  // A second rig only for this test, as the suite's rig has a home without a space. The app is
  // already signed in, but this workstation must accept the device's key and be known to the
  // service before a terminal can be opened on it.
  auto spaced = start_rig(true);
  ASSERT_NE(spaced, nullptr);
  ASSERT_EQ(spaced->home(), "/home/quarn space");
  ASSERT_TRUE(spaced->authorize(service_test::device_public_line()));
  fake->add_workstation(kSpacedWorkstation, {spaced->ws_url(), spaced->user(), spaced->host_keys()});
  in_workspace(kSpacedWorkstation);
  ASSERT_NO_FATAL_FAILURE(open_terminal("term-upload-spaced", kSpacedWorkstation));

  const std::string before = stamp_now();
  auto answer = upload(fw::Payload(std::string("spaced bytes")), headers("a.txt", "term-upload-spaced"));
  const std::string after = stamp_now();
  ASSERT_FALSE(answer);
  ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
  const std::string text = answer.error().get<std::string>();
  const std::string lead = "The workstation saved the file somewhere unexpected: \"";
  ASSERT_TRUE(text.starts_with(lead) && text.ends_with("\"")) << text;
  // The quoted path is the real one, and the file is there.
  const std::string path = text.substr(lead.size(), text.size() - lead.size() - 1);
  SCOPED_TRACE(path);
  // The upload is answered as an error although the file was stored, so the path from the message
  // goes through the same checks as a successful answer.
  expect_stored(json::Value(path), "/home/quarn space", uploads(*spaced), "a.txt", "spaced bytes", before, after);
}

}  // namespace
