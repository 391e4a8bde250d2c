// The updater against a loopback server: a manifest naming a newer version, a small stand-in package signed with
// a key that minisign made when the build was configured, and the install over a stand-in executable. A package
// signed with another key, changed by one byte or unsigned is refused, and the executable stays as it was.
#include "platform/framework/updater.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/base/encoding.hpp"
#include "platform/rt/test_support.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"
#include "tests/support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace update = platform::framework::update;
using fake_service::Reply;

using test_support::read_file;

void write_file(const fs::path& p, const std::string& bytes, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(p, perms);
}

// The standard output of a command line made of quoted paths of the test's own folder.
std::string run(const std::string& line) {
  std::array<char, 256> buffer{};
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return out;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  return out;
}

// The .minisig text of `file` under the key named `key` ("test" or "other"), base64-encoded as a manifest holds it.
std::string sign(const fs::path& file, const std::string& key) {
  const fs::path sig = file.string() + ".minisig";
  fs::remove(sig);
  const std::string line = std::string("'") + QUARN_MINISIGN + "' -S -s '" + QUARN_UPDATER_KEYS + "/" + key +
                           ".key' -m '" + file.string() + "' -x '" + sig.string() +
                           "' -t 'QuarnOS test' >/dev/null 2>&1";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return platform::base::base64_encode(read_file(sig));
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quarn-updater-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    target = dir / "quarnos";
    write_file(target, "#!/bin/sh\necho old\n");
    package = dir / "package";
    write_file(package, "#!/bin/sh\necho new\n");
    auto made = platform::http::Client::build({});
    ASSERT_TRUE(made);
    client.emplace(std::move(*made));
  }
  void TearDown() override { fs::remove_all(dir); }

  void serve(const std::string& bytes, const std::string& signature, const std::string& version = "2.0.0") {
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Faster."},
                               {"date", "2026-12-16"},
                               {"url", server.url() + "/download/quarnos-" + version},
                               {"signature", signature}};
    server.script_public("GET", "/download/latest.json", Reply{200, manifest.dump(), {}, {}});
    server.script_public("GET", "/download/quarnos-" + version,
                         Reply{200, bytes, {{"content-type", "application/octet-stream"}}, {}});
  }

  // Check, download and install as the plugin does; the error text of the first step that refused.
  std::string update(const std::string& key = QUARN_TEST_PUBKEY) {
    auto found = platform::rt::test::run(
        update::check(*client, server.url() + "/download/latest.json", {{"x-quarn-channel", "rc"}}, "1.0.0"));
    if (!found) return found.error();
    if (!*found) return "nothing newer";
    update::Progress progress{[this](std::optional<std::uint64_t> n) { started = n; },
                              [this](std::uint64_t n) { received += n; }};
    auto bytes = platform::rt::test::run(update::download(*client, **found, key, progress));
    if (!bytes) return bytes.error();
    auto installed = update::install(*bytes, target);
    return installed ? "" : installed.error();
  }

  fake_service::FakeService server;
  std::optional<platform::http::Client> client;
  fs::path dir, target, package;
  std::optional<std::uint64_t> started;
  std::uint64_t received = 0;
};

TEST_F(Updater, DownloadsWithProgressInstallsKeepsTheOldCopyAndTheNewFileRuns) {
  const std::string bytes = read_file(package);
  serve(bytes, sign(package, "test"));
  EXPECT_EQ(update(), "");
  EXPECT_EQ(started, bytes.size());
  EXPECT_EQ(received, bytes.size());
  EXPECT_EQ(server.received("GET", "/download/latest.json").at(0).headers.at("x-quarn-channel"), "rc");
  // What a relaunch starts is the file at the launch path: the new one; the old one is kept beside it.
  EXPECT_EQ(run("'" + target.string() + "'"), "new\n");
  EXPECT_EQ(run("'" + update::kept_copy(target).string() + "'"), "old\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(Updater, RefusesWhatIsNotVerifiedAndLeavesTheExecutableAlone) {
  const std::string bytes = read_file(package);
  std::string changed = bytes;
  changed[changed.size() - 2] ^= 1;
  struct Case {
    const char* name;
    std::string body;
    std::string signature;
    std::string key;
    std::string refusal;
  } cases[] = {
      {"another key", bytes, sign(package, "other"), QUARN_TEST_PUBKEY, "The update was signed with another key."},
      {"a changed byte", changed, sign(package, "test"), QUARN_TEST_PUBKEY,
       "The update's signature doesn't match its contents."},
      {"no signature", bytes, "", QUARN_TEST_PUBKEY, "The update isn't signed."},
      {"no key in this build", bytes, sign(package, "test"), "",
       "This copy of QuarnOS has no update key, so it installs no update."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.body, c.signature);
    EXPECT_EQ(update(c.key), c.refusal);
    EXPECT_EQ(read_file(target), "#!/bin/sh\necho old\n");
    EXPECT_FALSE(fs::exists(update::kept_copy(target)));
  }
}

TEST_F(Updater, FindsNothingWhenTheManifestNamesTheRunningVersion) {
  serve(read_file(package), sign(package, "test"), "1.0.0");
  EXPECT_EQ(update(), "nothing newer");
}

TEST(UpdaterVersions, ComparesDottedNumbers) {
  EXPECT_TRUE(update::is_newer("1.10.0", "1.9.3"));
  EXPECT_FALSE(update::is_newer("1.0.0", "1.0.0"));
  EXPECT_TRUE(update::is_newer("1.0.0", "1.0.0-rc.1"));
  EXPECT_FALSE(update::is_newer("1.0.0-rc.1", "1.0.0"));
  EXPECT_FALSE(update::acceptable_url("http://updates.example/p"));
  EXPECT_TRUE(update::acceptable_url("http://127.0.0.1:4000/p"));
}

}  // namespace
