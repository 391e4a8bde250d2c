#pragma once
// The set-up most workstation command tests share: an app signed in to a fake service that hands out the program's
// shared rig as one workstation and registers the device key, which the rig then accepts; the fixture base made of it
// (`RigTest`); and a command run as the dispatcher runs it. Needs a Secret Service (run inside keyring-session) and
// root, as the rig does.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/framework/framework.hpp"
#include "platform/rt/test_support.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace service_test {

// The fake agent's folder on the shared rig: its log and the scripts tests write beside it.
inline std::filesystem::path agent_dir() {
  return std::filesystem::path(workstation_rig::shared_rig().dir()) / "agent";
}

// Removes the fake agent's scripts of earlier tests; its log stays.
inline void clear_agent_scripts() {
  for (const auto& entry : std::filesystem::directory_iterator(agent_dir()))
    if (entry.path().filename() != "log") std::filesystem::remove(entry.path());
}

// Signs in to `fake`, which then hands out `rig` as `workstation` and answers the device key's registration; the key
// is authorized on the rig. The error says which step failed.
inline platform::base::Result<SignedInApp, std::string> signed_in_on_rig(fake_service::FakeService& fake,
                                                                         const std::string& workstation,
                                                                         workstation_rig::Rig& rig) {
  auto signed_in = signed_in_app(fake);
  if (!signed_in) return signed_in;
  fake.script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  const std::string line = device_public_line();
  if (line.empty()) return platform::base::unexpected(std::string("the device key"));
  if (!rig.authorize(line)) return platform::base::unexpected(std::string("the rig refused the device key"));
  fake.add_workstation(workstation, {rig.ws_url(), rig.user(), rig.host_keys()});
  return signed_in;
}
// The same on the program's shared rig.
inline platform::base::Result<SignedInApp, std::string> signed_in_on_rig(fake_service::FakeService& fake,
                                                                         const std::string& workstation) {
  return signed_in_on_rig(fake, workstation, workstation_rig::shared_rig());
}

// The base of the tests that run workstation commands on a rig: an app signed in to a fake service of the test's own
// (`fake`), with the drop notices of its connections (`dropped`); at the end the app is gone and the stored session
// forgotten. A fixture's SetUp calls one of the sign-ins first, and its TearDown ends with RigTest::TearDown.
class RigTest : public ::testing::Test {
 protected:
  // Signed in, with `rig` handed out as `workstation` and the device key authorized on it.
  void sign_in_on_rig(const std::string& workstation, workstation_rig::Rig& rig = workstation_rig::shared_rig()) {
    fake = std::make_unique<fake_service::FakeService>();
    keep(signed_in_on_rig(*fake, workstation, rig));
  }
  // Signed in, with no workstation handed out yet.
  void sign_in() {
    fake = std::make_unique<fake_service::FakeService>();
    keep(signed_in_app(*fake));
  }
  void TearDown() override {
    app.reset();
    auth::forget();
  }

  std::unique_ptr<fake_service::FakeService> fake;
  std::shared_ptr<lib::AppState> app;
  std::optional<platform::rt::Receiver<lib::DropNotice>> dropped;

 private:
  void keep(platform::base::Result<SignedInApp, std::string> signed_in) {
    ASSERT_TRUE(signed_in) << signed_in.error();
    app = std::shared_ptr<lib::AppState>(std::move(signed_in->app));
    dropped.emplace(std::move(signed_in->dropped));
  }
};

// A benchmark's set-up: a rig of its own and an app signed in through `fake`, which hands the rig out as
// `workstation`. On a failure the failing step is printed and nothing is given.
struct OwnRig {
  std::unique_ptr<workstation_rig::Rig> rig;
  std::shared_ptr<lib::AppState> app;
};
inline std::optional<OwnRig> own_rig_signed_in(fake_service::FakeService& fake, const std::string& workstation) {
  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return std::nullopt;
  }
  auto signed_in = signed_in_on_rig(fake, workstation, **rig);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return std::nullopt;
  }
  return OwnRig{std::move(*rig), std::shared_ptr<lib::AppState>(std::move(signed_in->app))};
}

// The service's answers that let `workstation`'s workspace transfer files.
inline void allow_file_transfer(fake_service::FakeService& fake, const std::string& workstation) {
  fake.script("GET", "/v1/workstations/" + workstation, {200, R"({"workspace_id":"wsp-bench"})", {}, {}});
  fake.script("GET", "/v1/me",
              {200, R"({"workspaces":[{"id":"wsp-bench","effective_file_transfer":"allowed"}]})", {}, {}});
}

// The command as the dispatcher runs it for the window `label`, on `app`.
inline lib::Answer dispatch(const char* app_id, std::shared_ptr<lib::AppState> app, const std::string& name,
                            platform::framework::Payload payload, std::map<std::string, std::string> headers = {},
                            std::string label = "main") {
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = std::move(app);
  platform::framework::Request r{name, std::move(payload), std::move(headers), std::move(label),
                                 platform::framework::Responder::make([](bool, const std::string&) {})};
  return platform::rt::test::run(lib::run_command(lib::Call{test_app(app_id), std::move(r), managed}));
}

}  // namespace service_test
