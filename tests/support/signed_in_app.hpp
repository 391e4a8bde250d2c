#pragma once
// An application state signed in to the fake service with a DPoP-bound desktop session, as the browser sign-in
// leaves it: for the tests and benchmarks that need the service road without going through the sign-in itself.
// Needs a Secret Service (run inside keyring-session).

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/test_support.hpp"
#include "src/account/auth/auth.hpp"
#include "src/account/device_key.hpp"
#include "src/account/session_key.hpp"
#include "src/shell/app_state.hpp"
#include "src/telemetry/identity.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"

namespace service_test {

struct SignedInApp {
  std::unique_ptr<lib::AppState> app;
  platform::rt::Receiver<lib::DropNotice> dropped;
};

// Points the API at `fake`, forgets any earlier account and signs in; the error says which step failed.
inline platform::base::Result<SignedInApp, std::string> signed_in_app(fake_service::FakeService& fake,
                                                                      std::string ca_file = {}) {
  setenv("QUARN_API_URL", fake.url().c_str(), 1);
  auth::forget();
  telemetry::identity::reset();
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/test", .ca_file = std::move(ca_file)});
  if (!client) return platform::base::unexpected("the HTTP client: " + client.error().message);
  auto [tx, rx] = platform::rt::channel<lib::DropNotice>();
  auto app = std::make_unique<lib::AppState>(std::move(*client), std::move(tx), "bridge-test.sock");
  auto key = session_key::install(session_key::fresh());
  if (!key) return platform::base::unexpected("the session key: " + key.error());
  auto s = fake.add_bound_session((*key)->signer().public_point());
  auth::credential::Credential credential(
      auth::credential::Credential::Desktop{s.session_id, s.access_token, s.access_expires_at, s.refresh_token, true});
  auth::store_desktop(credential);
  platform::rt::test::run([](lib::AppState& a, auth::credential::Credential c) -> boost::asio::awaitable<int> {
    auto account = co_await a.account.auth.lock();
    account->apply(auth::AccountChange::SignedIn{std::move(c)});
    co_return 0;
  }(*app, std::move(credential)));
  return SignedInApp{std::move(app), std::move(rx)};
}

// This computer's device key as an OpenSSH public-key line (made on first use); empty, with a test failure, when the
// key can't be read or made.
inline std::string device_public_line() {
  auto key = device_key::load_or_create();
  EXPECT_TRUE(key) << (key ? "" : key.error());
  if (!key) return {};
  auto line = device_key::public_key(*key);
  EXPECT_TRUE(line) << (line ? "" : line.error());
  return line ? *line : std::string();
}

}  // namespace service_test
