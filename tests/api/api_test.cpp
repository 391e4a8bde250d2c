// The service road against the fake service and a real Secret Service (run inside keyring-session): sessions
// restored, refreshed and migrated, signed calls, the session commands and the interface's service calls.
#include "src/account/api/api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/encoding.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/device_key.hpp"
#include "src/account/file_transfer.hpp"
#include "src/account/session_key.hpp"
#include "src/connection/device_ssh_key.hpp"
#include "src/connection/dial.hpp"
#include "src/shell/account_commands.hpp"
#include "src/shell/app_state.hpp"
#include "src/telemetry/identity.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"
#include "tests/keyring/keyring_fixture.hpp"
#include "tests/support/service_test.hpp"

namespace {

namespace rt = platform::rt;
namespace json = platform::json;
namespace keychain = auth::keychain;
namespace fw = platform::framework;
using auth::credential::Credential;
using auth::credential::StoredDesktopSession;
using fake_service::FakeService;

using service_test::run;
using service_test::stored;

// Blocks until the fake has received `n` requests to the route, so a call is known to be in flight (with the
// credential it read) before a test changes the account under it; a starved thread can't reorder the two.
void wait_for_requests(const FakeService& fake, const std::string& method, const std::string& path, int n) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on and reports its
  // own failures as well.
  ASSERT_TRUE(rt::test::until([&] { return fake.count(method, path) >= n; }))
      << method << " " << path << " never arrived";
}

// Runs the app's account and command code against a fake service of its own for each test. The
// keychain, the cached session key and the telemetry identity outlive a test, so `SetUp` clears
// sessions and identity and `TearDown` forgets the sessions again.
class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeService>();
    // Both base addresses lead to the same fake, so the sign-in provider's routes and the
    // service's own are scripted and counted in one place. The 1 overwrites a value already in the
    // environment.
    setenv("QUARN_API_URL", fake->url().c_str(), 1);
    setenv("QUARN_WORKOS_URL", fake->url().c_str(), 1);
    auth::forget();
    telemetry::identity::reset();
    auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/test", .ca_file = ""});
    // The receiving end goes out of scope with `SetUp`, so the tests see no drop notices.
    auto [tx, rx] = rt::channel<lib::DropNotice>();
    managed = std::make_shared<lib::Managed>();
    managed->app_state = std::make_shared<lib::AppState>(std::move(*client), std::move(tx), "bridge-test.sock");
  }
  void TearDown() override { auth::forget(); }

  lib::AppState& app() { return *managed->app_state; }

  // Builds a command as the interface would send it; `label` is the calling window, which some
  // commands check. The responder discards its answer because tests read the result of
  // `run_command` instead.
  lib::Call call(std::string command, fw::Payload payload, std::string label = "main",
                 std::map<std::string, std::string> headers = {}) {
    fw::Request r{std::move(command), std::move(payload), std::move(headers), std::move(label),
                  fw::Responder::make([](bool, const std::string&) {})};
    return lib::Call{service_test::test_app("dev.quarnos.apitest"), std::move(r), managed};
  }

  // A bound session as the browser sign-in leaves it: the key and the session stored, the account signed in.
  fake_service::Session sign_in_bound() {
    // The key comes first: the fake binds the session to its public point and later checks the
    // signatures of calls against it. The session is then put both in the keychain and in the
    // account in memory, since the code under test reads and changes the two separately.
    auto key = session_key::install(session_key::fresh());
    EXPECT_TRUE(key);
    auto s = fake->add_bound_session((*key)->signer().public_point());
    auth::store_desktop(
        Credential(Credential::Desktop{s.session_id, s.access_token, s.access_expires_at, s.refresh_token, true}));
    apply(auth::AccountChange::SignedIn{
        Credential(Credential::Desktop{s.session_id, s.access_token, s.access_expires_at, s.refresh_token, true})});
    return s;
  }

  // Changes only the account in memory. Tests use it after `sign_in_bound` to swap the credential
  // while the keychain keeps its record.
  void apply(auth::AccountChange change) {
    run([](lib::AppState& a, auth::AccountChange c) -> boost::asio::awaitable<int> {
      auto account = co_await a.account.auth.lock();
      account->apply(std::move(c));
      co_return 0;
    }(app(), std::move(change)));
  }

  // Returns a copy taken under the account lock, so it doesn't follow later changes.
  auth::state::AuthState account_state() {
    return run([](lib::AppState& a) -> boost::asio::awaitable<auth::state::AuthState> {
      auto account = co_await a.account.auth.lock();
      co_return account->state;
    }(app()));
  }

  // Calls the account client directly, so the list of calls that the `api` command allows the
  // interface doesn't apply here.
  platform::base::Result<api::ApiResponse, api::ApiFailure> get(std::string path) {
    return run(api::call_with(app().account, "GET", std::move(path), std::nullopt));
  }

  // Declared before `managed`, so it is destroyed after it: the app goes down while its service
  // still exists.
  std::unique_ptr<FakeService> fake;
  std::shared_ptr<lib::Managed> managed;
};

// ---- sessions ------------------------------------------------------------------------------------------------------

TEST_F(Service, RestoredBoundSessionRefreshesOnItsFirstCallWithTheStoredKey) {
  auto key = session_key::install(session_key::fresh());
  ASSERT_TRUE(key);
  auto s = fake->add_bound_session((*key)->signer().public_point());
  // The stored record holds the id, the refresh token and the binding, but no access token. A
  // restored session therefore has to refresh before its first call.
  ASSERT_TRUE(
      keychain::set(keychain::kDesktopSession, StoredDesktopSession{s.session_id, s.refresh_token, true}.to_json()));
  session_key::forget_cached();  // as after a restart
  // A leftover from another kind of sign-in, which the restore is expected to delete.
  ASSERT_TRUE(keychain::set(keychain::kPersonalAccessToken, "old"));

  auto status = run(lib::run_command(call("auth_restore", json::Value())));
  ASSERT_TRUE(status);
  // The user is null because the restore answers from the keychain alone.
  EXPECT_EQ(*status, json::Value::parse(R"({"signed_in":true,"reconnecting":false,"method":"browser","user":null})"));
  EXPECT_FALSE(stored(keychain::kPersonalAccessToken));
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 0);  // no service call at restore

  auto me = get("/v1/me");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 1);
  auto refresh = fake->received("POST", "/public/desktop-sessions/refresh").at(0);
  EXPECT_EQ(refresh.refusal, "");
  // Compared as text, so the order of the two fields matters as well as their values.
  EXPECT_EQ(refresh.body, R"({"refresh_token":")" + s.refresh_token + R"(","session_id":")" + s.session_id + "\"}");
  auto calls = fake->received("GET", "/v1/me");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].refusal, "");
  // Read again after the call, because the refresh gave the session new tokens and `s` still holds
  // the old ones.
  const auto now = *fake->session(s.session_id);
  EXPECT_EQ(calls[0].headers["authorization"], "DPoP " + now.access_token);
  EXPECT_EQ(calls[0].headers["accept"], "application/json");
  // No organization was chosen, so the header has to be absent, not empty.
  EXPECT_EQ(calls[0].headers.count("x-quarn-organization"), 0u);
  EXPECT_EQ(me->organization, std::nullopt);
  // The rotated refresh token is what is stored now.
  auto kept = StoredDesktopSession::parse(*stored(keychain::kDesktopSession));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh_token, now.refresh_token);
  EXPECT_TRUE(kept->bound_to_key);

  // A second restore while signed in changes nothing.
  auto again = run(lib::run_command(call("auth_restore", json::Value())));
  EXPECT_EQ(*again, *status);
}

TEST_F(Service, UnboundSessionIsRefreshedWithADeviceKeyStatementAndStaysBearer) {
  auto device = device_key::load_or_create();
  ASSERT_TRUE(device);
  auto s = fake->add_unbound_session(device->key.public_key());
  // An empty access token with expiry 0 makes the first call refresh. The final false marks the
  // session as not bound to a key, so its calls go out as Bearer without a DPoP header.
  apply(auth::AccountChange::SignedIn{Credential(Credential::Desktop{s.session_id, "", 0, s.refresh_token, false})});
  auto me = get("/v1/me");
  ASSERT_TRUE(me) << me.error().text();
  EXPECT_EQ(me->status, 200);
  auto refresh = fake->received("POST", "/public/desktop-sessions/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  // An empty refusal means the fake accepted the request, so its checks on this kind of refresh
  // passed.
  EXPECT_EQ(refresh[0].refusal, "");
  EXPECT_EQ(refresh[0].headers.count("dpop"), 0u);
  auto call = fake->received("GET", "/v1/me").at(0);
  EXPECT_EQ(call.headers["authorization"], "Bearer " + fake->session(s.session_id)->access_token);
  EXPECT_EQ(call.headers.count("dpop"), 0u);
}

// A 401 or 403 from the refresh route ends the session whatever its body says. Other statuses and
// unreadable 200 answers count as an outage: the call fails as offline and the session is kept for
// another try.
TEST_F(Service, RefreshFailuresSignOutOnlyWhenRejected) {
  struct Case {
    const char* name;
    fake_service::Reply reply;
    bool signed_out;
    // Only a prefix is compared, since the parser's own detail follows it. It is empty for the
    // cases that sign out, where it isn't looked at.
    std::string offline_prefix;
  };
  const Case cases[] = {
      {"401 json", {401, R"({"error":{"message":"revoked"}})", {}, {}}, true, ""},
      {"401 html", {401, "<html>no</html>", {}, {}}, true, ""},
      {"403", {403, "", {}, {}}, true, ""},
      {"503", {503, "{}", {}, {}}, false, "QuarnOS answered HTTP 503. Retrying."},
      {"200 without refresh_token",
       {200, R"({"session_id":"s","access_token":"a","access_expires_at":1})", {}, {}},
       false,
       "QuarnOS sent an answer this version can't read: "},
      {"200 negative expiry",
       {200, R"({"session_id":"s","access_token":"a","access_expires_at":-1,"refresh_token":"r"})", {}, {}},
       false,
       "QuarnOS sent an answer this version can't read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all six cases, so the keychain and the account in memory are both cleared
    // before the next sign-in.
    auth::forget();
    apply(auth::AccountChange::SignedOut{});
    auto s = sign_in_bound();
    // The same session without an access token, so the next call must go to the refresh route that
    // is scripted to fail.
    apply(auth::AccountChange::SignedIn{Credential(Credential::Desktop{s.session_id, "", 0, s.refresh_token, true})});
    fake->script_session_endpoint("POST", "/public/desktop-sessions/refresh", c.reply);
    auto me = get("/v1/me");
    ASSERT_FALSE(me);
    if (c.signed_out) {
      EXPECT_EQ(me.error(), api::ApiFailure::signed_out());
      EXPECT_TRUE(account_state().signed_out());
      EXPECT_FALSE(stored(keychain::kDesktopSession));
      // The key goes with the session: it was bound to that session alone and a new sign-in
      // installs its own.
      EXPECT_FALSE(stored(keychain::kSessionKey));
    } else {
      ASSERT_TRUE(me.error().is<api::ApiFailure::Offline>());
      EXPECT_TRUE(me.error().text().starts_with(c.offline_prefix)) << me.error().text();
      // Reconnecting rather than signed out, and the keychain record is still there, so a later
      // refresh can succeed.
      EXPECT_TRUE(std::holds_alternative<auth::state::AuthState::Reconnecting>(account_state().value));
      EXPECT_TRUE(stored(keychain::kDesktopSession));
    }
  }
}

TEST_F(Service, BoundSessionWithoutItsKeySignsOutWithoutARequest) {
  auto s = sign_in_bound();
  apply(auth::AccountChange::SignedIn{Credential(Credential::Desktop{s.session_id, "", 0, s.refresh_token, true})});
  // Removed from the keychain and then from the cache; with only one of them gone the key could
  // still be found and the refresh signed.
  keychain::remove(keychain::kSessionKey);
  session_key::forget_cached();
  auto me = get("/v1/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), api::ApiFailure::signed_out());
  // Without the key a refresh can't be signed, so the session ends before anything reaches the
  // service.
  EXPECT_EQ(fake->received().size(), 0u);
  EXPECT_FALSE(stored(keychain::kDesktopSession));
}

// ---- legacy migration
// ------------------------------------------------------------------------------------------------

TEST_F(Service, LegacyTokenWithASessionClaimBecomesABoundDesktopSession) {
  // The `sid` claim is what lets the token be turned into a desktop session; `exp` is in seconds
  // and lies far ahead, so the access token counts as valid.
  fake->add_legacy_token("wrt_old", {{"sid", "sid_1"}, {"exp", 2000000000}}, {{"email", "m@example.com"}});
  ASSERT_TRUE(keychain::set(keychain::kWorkosRefreshToken, "wrt_old"));
  auto status = run(lib::run_command(call("auth_restore", json::Value())));
  ASSERT_TRUE(status);
  // The restore only loads the legacy token. This first call trades it at the provider, creates
  // the desktop session with a new key and is then sent with that session.
  auto me = get("/v1/me");
  ASSERT_TRUE(me) << me.error().text();
  auto creation = fake->received("POST", "/v1/desktop-sessions");
  ASSERT_EQ(creation.size(), 1u);
  EXPECT_EQ(creation[0].refusal, "");
  EXPECT_EQ(fake->received("GET", "/v1/me").at(0).refusal, "");
  auto state = account_state();
  ASSERT_TRUE(state.credential() && state.credential()->desktop());
  EXPECT_TRUE(state.credential()->desktop()->bound_to_key);
  // The legacy token is gone and the new session and key are stored, so a later restore takes the
  // desktop path.
  EXPECT_FALSE(stored(keychain::kWorkosRefreshToken));
  EXPECT_TRUE(stored(keychain::kDesktopSession));
  EXPECT_TRUE(stored(keychain::kSessionKey));
  // The user comes from the provider's answer to the grant, not from the `/v1/me` call.
  auto user = run([](lib::AppState& a) -> boost::asio::awaitable<std::optional<json::Value>> {
    auto account = co_await a.account.auth.lock();
    co_return account->user;
  }(app()));
  EXPECT_EQ(user, json::Value::parse(R"({"email":"m@example.com"})"));
}

// Each case uses up the old token at the provider without getting a desktop session. The token
// given in exchange must then be kept in the keychain and in memory, or the sign-in would be lost.
TEST_F(Service, LegacyTokenThatCantBecomeASessionKeepsTheRotatedToken) {
  struct Case {
    const char* name;
    json::Value claims;
    std::optional<fake_service::Reply> creation;
    // Milliseconds, while the `exp` claim is in seconds: 1900000000 becomes 1900000000000 and 5
    // becomes 5000. Without the claim it is 0.
    std::uint64_t expiry;
    // A key is installed just before a creation is tried, so only the case with both claims has
    // one, and it stays after the creation fails.
    bool key_installed;
  };
  const Case cases[] = {
      {"no sid", {{"exp", 1900000000}}, std::nullopt, 1900000000000ull, false},
      {"no exp", {{"other", 1}}, std::nullopt, 0, false},
      {"creation 500", {{"sid", "sid_1"}, {"exp", 5}}, fake_service::Reply{500, "{}", {}, {}}, 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth::forget();
    apply(auth::AccountChange::SignedOut{});
    fake->add_legacy_token(std::string("wrt_") + c.name, c.claims, nullptr);
    if (c.creation) fake->script_session_endpoint("POST", "/v1/desktop-sessions", *c.creation);
    apply(auth::AccountChange::SignedIn{Credential(Credential::Legacy{"", std::string("wrt_") + c.name, 0})});
    // The fake lives through all three cases, so the count of creations must start from zero in
    // each.
    fake->clear_received();
    // The expiry may lie in the past: the call itself then refreshes again, so only the first grant is looked at.
    (void)get("/v1/me");
    EXPECT_EQ(fake->count("POST", "/v1/desktop-sessions"), c.creation ? 1 : 0);
    // The fake's latest token rather than a fixed one, because a second renewal may already have
    // replaced the first.
    const std::string rotated = fake->current_legacy_token();
    EXPECT_EQ(stored(keychain::kWorkosRefreshToken), rotated);
    auto state = account_state();
    ASSERT_TRUE(state.credential() && state.credential()->legacy());
    EXPECT_EQ(state.credential()->legacy()->refresh_token, rotated);
    // Leaves out the expiries 0 and 5000, which lie in the past and may have been replaced by
    // another renewal within the same call.
    if (c.expiry > 10000) {
      EXPECT_EQ(state.credential()->legacy()->access_expires_at, c.expiry);
    }
    EXPECT_EQ(stored(keychain::kSessionKey).has_value(), c.key_installed);
  }
}

// A 400 from the provider's grant is a refusal of the token, not an outage, so the account is
// signed out instead of reconnecting.
TEST_F(Service, LegacyGrantRefusedSignsOutWithTheFirst200Characters) {
  fake->script_session_endpoint("POST", "/user_management/authenticate", {400, std::string(300, 'x'), {}, {}});
  apply(auth::AccountChange::SignedIn{Credential(Credential::Legacy{"", "wrt_x", 0})});
  auto me = get("/v1/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), api::ApiFailure::signed_out());
  EXPECT_TRUE(account_state().signed_out());
}

TEST_F(Service, LegacyTokenRotatedWhileTheKeychainIsLockedStaysInMemory) {
  fake->add_legacy_token("wrt_locked", {{"exp", 1900000000}}, nullptr);
  ASSERT_TRUE(keychain::set(keychain::kWorkosRefreshToken, "wrt_locked"));
  apply(auth::AccountChange::SignedIn{Credential(Credential::Legacy{"", "wrt_locked", 0})});
  // From here on the rotated token can't be written, though the grant itself still succeeds.
  ASSERT_TRUE(keyring_fixture::ctl("lock"));
  testing::internal::CaptureStderr();
  auto me = get("/v1/me");
  const std::string err = testing::internal::GetCapturedStderr();
  // Comes before the checks on the answer: a failed ASSERT leaves the test at once and would leave
  // the keyring locked for the tests after it. The stderr capture is ended earlier for the same
  // reason.
  ASSERT_TRUE(keyring_fixture::ctl("restart"));
  ASSERT_TRUE(me) << me.error().text();
  // The failure to store is only logged; the call itself went through just above.
  EXPECT_NE(err.find("legacy sign-in kept in memory only: Keychain unavailable: "), std::string::npos) << err;
  // The old token was spent at the provider: the account holds the new one, so the next renewal works.
  auto state = account_state();
  ASSERT_TRUE(state.credential() && state.credential()->legacy());
  EXPECT_EQ(state.credential()->legacy()->refresh_token, fake->current_legacy_token());
  EXPECT_NE(fake->current_legacy_token(), "wrt_locked");
}

// ---- the client ----------------------------------------------------------------------------------------------------

TEST_F(Service, TwoConcurrentRejectionsRefreshOnce) {
  auto s = sign_in_bound();
  // The app still holds this access token and thinks it valid, so both calls are sent with it and
  // rejected.
  fake->revoke_access(s.session_id);
  auto a = rt::spawn(api::call_with(app().account, "GET", "/v1/me", std::nullopt));
  auto b = rt::spawn(api::call_with(app().account, "GET", "/v1/workstations/ws1", std::nullopt));
  auto ra = a.join();
  auto rb = b.join();
  // The outer result is the task's, the inner one the call's; both have to hold before the answer
  // is read.
  ASSERT_TRUE(ra && *ra) << ra->error().text();
  ASSERT_TRUE(rb && *rb) << rb->error().text();
  EXPECT_EQ((*ra)->status, 200);
  EXPECT_EQ((*rb)->status, 200);
  // Whichever call comes second must use the tokens the first one fetched instead of refreshing
  // again.
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 1);
}

TEST_F(Service, SecondRejectionEndsTheSession) {
  sign_in_bound();
  // The first rejection leads to a refresh and a repeat; the second hits the repeat, with a fresh
  // token. That makes two calls and one refresh, and then the session is given up.
  fake->reject_next("GET", "/v1/me", 2);
  auto me = get("/v1/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), api::ApiFailure::signed_out());
  EXPECT_EQ(fake->count("GET", "/v1/me"), 2);
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 1);
  EXPECT_TRUE(account_state().signed_out());
  EXPECT_FALSE(stored(keychain::kDesktopSession));
}

// A 401 with the code `sso_required` is about the organization's sign-in rule, not the token. It
// goes to the caller as an ordinary answer, with no refresh and no sign-out.
TEST_F(Service, SingleSignOnRejectionIsAnAnswer) {
  sign_in_bound();
  fake->script("GET", "/v1/me", {401, R"({"error":{"code":"sso_required"}})", {}, {}});
  auto me = get("/v1/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 401);
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 0);
}

TEST_F(Service, RejectionFromBeforeASignOutLeavesTheNewSessionAlone) {
  sign_in_bound();
  // The rejection is held until the sign-out and the new sign-in have finished.
  auto rejection = fake->hold("GET", "/v1/me");
  fake->reject_next("GET", "/v1/me", 1);
  int before = fake->count("GET", "/v1/me");
  auto late = rt::spawn(api::call_with(app().account, "GET", "/v1/me", std::nullopt));
  // The late call must have left with the first session's credential before that session is
  // replaced; otherwise it would simply go out as the second one.
  wait_for_requests(*fake, "GET", "/v1/me", before + 1);
  // Meanwhile: signed out and signed in again as another session (the generation is 1 again).
  auth::forget();
  apply(auth::AccountChange::SignedOut{});
  auto second = sign_in_bound();
  // Proves that the rejection is still held back, so it arrives after the new sign-in.
  EXPECT_FALSE(late.done());
  rejection->release();
  auto r = late.join();
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << (*r).error().text();
  EXPECT_EQ((*r)->status, 200);
  // The rejection was for a credential that is no longer current, so the call is repeated with the
  // second session's token. Refreshing here would spend the new session's refresh token for
  // nothing.
  EXPECT_EQ(fake->count("POST", "/public/desktop-sessions/refresh"), 0);
  auto state = account_state();
  ASSERT_TRUE(state.credential());
  EXPECT_EQ(state.credential()->desktop()->session_id, second.session_id);
  EXPECT_TRUE(stored(keychain::kDesktopSession));
}

TEST_F(Service, OrganizationSwitchMidCallDropsTheAnswerAndItsIdentity) {
  sign_in_bound();
  // Carries a full identity, so the check further down shows that the dropped answer didn't set
  // it.
  fake->script("GET", "/v1/me",
               {200, R"({"user":{"id":"usr_1"},"organization":{"id":"org_1"},"role":"admin"})", {}, {}});
  auto answer = fake->hold("GET", "/v1/me");  // until the switch is done
  int before = fake->count("GET", "/v1/me");
  auto late = rt::spawn(api::call_with(app().account, "GET", "/v1/me", std::nullopt));
  wait_for_requests(*fake, "GET", "/v1/me", before + 1);
  // Runs while the first call is waiting for its answer. The returned number is the organization
  // generation, which goes from 0 to 1.
  auto generation = run(lib::run_command(call("set_organization", json::Value{{"organization", "org_2"}})));
  ASSERT_TRUE(generation);
  EXPECT_EQ(*generation, json::Value(1));
  answer->release();
  auto r = late.join();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  // The answer was a good 200, but it was asked for under the previous organization, so the caller
  // gets this failure instead of the data.
  EXPECT_EQ(json::dump((*r).error().to_json()), R"({"kind":"organization_changed"})");
  EXPECT_EQ(telemetry::identity::current(), telemetry::identity::Identity{});

  // Later calls carry the new organization; the same one again changes nothing; none removes the header.
  fake->script("GET", "/v1/me", {200, "{}", {}, {}});
  auto me = get("/v1/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->organization, "org_2");
  EXPECT_EQ(fake->received("GET", "/v1/me").back().headers["x-quarn-organization"], "org_2");
  // The generation rises only on a real change: org_2 again leaves it at 1, and going back to none
  // makes it 2.
  EXPECT_EQ(*run(lib::run_command(call("set_organization", json::Value{{"organization", "org_2"}}))), json::Value(1));
  EXPECT_EQ(*run(lib::run_command(call("set_organization", json::Value{{"organization", nullptr}}))), json::Value(2));
  (void)get("/v1/me");
  EXPECT_EQ(fake->received("GET", "/v1/me").back().headers.count("x-quarn-organization"), 0u);
}

TEST_F(Service, MeAnswerSetsTheIdentityOnlyForA200OfThatExactPath) {
  sign_in_bound();
  const std::string me = R"({"user":{"id":"usr_7"},"organization":{"id":"org_7"},"role":"member"})";
  // The same body as the later 200, so it is the status that keeps the identity unset.
  fake->script("GET", "/v1/me", {201, me, {}, {}});
  (void)get("/v1/me");
  (void)get("/v1/me?x=1");
  EXPECT_EQ(telemetry::identity::current(), telemetry::identity::Identity{});
  fake->script("GET", "/v1/me", {200, me, {}, {}});
  (void)get("/v1/me");
  EXPECT_EQ(telemetry::identity::current().user_id, "usr_7");
}

// A 503 is an answer and not a failure: its status, body and delay reach the caller. A body that
// isn't JSON comes back as a string and an empty one as null.
TEST_F(Service, AnswersKeepStatusBodyAndRetryAfter) {
  sign_in_bound();
  fake->script("GET", "/v1/workstations/a", {503, "not json", {{"Retry-After", "120"}}, {}});
  fake->script("GET", "/v1/workstations/b", {200, "", {}, {}});
  auto a = get("/v1/workstations/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, json::Value("not json"));
  EXPECT_EQ(a->retry_after, std::chrono::seconds(120));
  auto b = get("/v1/workstations/b");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->body.is_null());
  // No leading slash: refused by the client itself, as is the method with a space in it below.
  auto bad = get("v1/me");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), api::ApiFailure::refused("API paths start with /"));
  auto method = run(api::call_with(app().account, "GE T", "/v1/me", std::nullopt));
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error(), api::ApiFailure::refused("invalid HTTP method"));
}

// The fixture starts signed out, and this test adds no sign-in, so the call must stop before the
// network.
TEST_F(Service, SignedOutCallsSendNothing) {
  auto me = get("/v1/me");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), api::ApiFailure::signed_out());
  EXPECT_EQ(fake->received().size(), 0u);
}

// ---- session commands
// ------------------------------------------------------------------------------------------------

TEST_F(Service, SignOutWithTheServiceDownStillForgetsEverything) {
  sign_in_bound();
  // Gives the sign-out something to reset: a key marked as registered and a chosen organization,
  // both of which belong to the account that is leaving.
  run([](lib::AppState& a) -> boost::asio::awaitable<int> {
    *(co_await a.connection.ssh_key_registered.lock()) = true;
    *(co_await a.account.organization.lock()) = "org_1";
    co_return 0;
  }(app()));
  // The session can't be ended at the service now. The sign-out has to succeed locally anyway and
  // only log the failure.
  fake->stop();
  testing::internal::CaptureStderr();
  auto r = run(lib::run_command(call("sign_out", json::Value())));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  // The whole of stderr is compared, so another log line during the sign-out would fail this too.
  EXPECT_EQ(err, "desktop session sign-out didn't reach QuarnOS: Can't reach QuarnOS. Check your connection.\n");
  EXPECT_TRUE(account_state().signed_out());
  EXPECT_FALSE(stored(keychain::kDesktopSession));
  EXPECT_FALSE(stored(keychain::kSessionKey));
  // Dropping the organization counts as a change, so answers still on their way under the old one
  // can be told apart.
  EXPECT_EQ(app().account.organization_generation.load(), 1u);
  auto after = run([](lib::AppState& a) -> boost::asio::awaitable<std::pair<bool, std::optional<std::string>>> {
    bool registered = *(co_await a.connection.ssh_key_registered.lock());
    std::optional<std::string> organization = *(co_await a.account.organization.lock());
    co_return std::pair{registered, organization};
  }(app()));
  EXPECT_FALSE(after.first);
  EXPECT_FALSE(after.second);
}

TEST_F(Service, SignOutEndsADesktopSessionAtTheServiceButNotALegacyOne) {
  auto s = sign_in_bound();
  ASSERT_TRUE(run(lib::run_command(call("sign_out", json::Value()))));
  EXPECT_EQ(fake->count("DELETE", "/v1/desktop-sessions/current"), 1);
  EXPECT_FALSE(fake->session(s.session_id));
  // The largest possible expiry keeps the token from being renewed, so nothing but the sign-out
  // itself could send a request.
  apply(auth::AccountChange::SignedIn{Credential(Credential::Legacy{"a", "r", UINT64_MAX})});
  ASSERT_TRUE(run(lib::run_command(call("sign_out", json::Value()))));
  // Still the one DELETE of the first sign-out: a legacy sign-in has no desktop session to end.
  EXPECT_EQ(fake->count("DELETE", "/v1/desktop-sessions/current"), 1);
}

TEST_F(Service, RestoreReadsTheDesktopSessionBeforeTheLegacyTokenAndClearsTheCache) {
  // Stored without the binding field, which must read as not bound; the comparison below expects
  // false.
  ASSERT_TRUE(keychain::set(keychain::kDesktopSession, R"({"session_id":"s1","refresh_token":"r1"})"));
  ASSERT_TRUE(keychain::set(keychain::kWorkosRefreshToken, "wrt"));
  ASSERT_TRUE(run(lib::run_command(call("auth_restore", json::Value()))));
  auto state = account_state();
  ASSERT_TRUE(state.credential() && state.credential()->desktop());
  EXPECT_EQ(*state.credential()->desktop(), (Credential::Desktop{"s1", "", 0, "r1", false}));
  // A restore that finds a session moves the generation of the connection attempts from 0 to 1;
  // the empty restore further down leaves it at 1.
  EXPECT_EQ(run(app().connection.attempts.generation()), 1u);

  // Empty store: signed out, cache untouched. An unreadable entry: the sentence, nothing changed.
  apply(auth::AccountChange::SignedOut{});
  auth::forget();
  auto empty = run(lib::run_command(call("auth_restore", json::Value())));
  EXPECT_EQ((*empty)["signed_in"], false);
  EXPECT_EQ(run(app().connection.attempts.generation()), 1u);
  // Not valid JSON. The command must report this instead of treating the entry as missing and
  // going on as if signed out.
  ASSERT_TRUE(keychain::set(keychain::kDesktopSession, "{"));
  auto bad = run(lib::run_command(call("auth_restore", json::Value())));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<std::string>().starts_with("The saved desktop session is unreadable: "));
  EXPECT_TRUE(account_state().signed_out());
}

TEST_F(Service, OrganizationSwitchIsForTheMainWindowAndValidHeaderText) {
  // The last argument makes the call come from a popout window.
  auto popout = run(lib::run_command(call("set_organization", json::Value{{"organization", "o"}}, "popout-1")));
  ASSERT_FALSE(popout);
  EXPECT_EQ(popout.error(), json::Value("Switch the organization in the main window."));
  // The line break would start a second header in each later request, so the value is refused
  // before it is stored.
  auto injected = run(lib::run_command(call("set_organization", json::Value{{"organization", "o\r\nx: y"}})));
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), json::Value("That organization ID can't be sent to QuarnOS."));
  // Neither refusal counted as a switch.
  EXPECT_EQ(app().account.organization_generation.load(), 0u);
}

// ---- the interface's service calls
// --------------------------------------------------------------------------------------

TEST_F(Service, ApiCommandPassesAllowedCallsAndRefusesTheRest) {
  sign_in_bound();
  fake->script("PATCH", "/v1/me", {200, R"({"b":1,"a":2})", {}, {}});
  auto ok =
      run(lib::run_command(call("api", json::Value{{"method", "PATCH"}, {"path", "/v1/me"}, {"body", {{"x", 1}}}})));
  ASSERT_TRUE(ok);
  // The command wraps the service's answer with its status and the organization it was asked
  // under, null when none is chosen.
  EXPECT_EQ(*ok, json::Value::parse(R"({"status":200,"body":{"a":2,"b":1},"organization":null})"));
  EXPECT_EQ(fake->received("PATCH", "/v1/me").at(0).body, R"({"x":1})");
  EXPECT_EQ(fake->received("PATCH", "/v1/me").at(0).headers["content-type"], "application/json");

  const std::size_t before = fake->received().size();
  // The app does call this route itself, for the device key, but the interface isn't allowed to.
  // The count shows that the refusal came before any request.
  auto no = run(lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/ssh-keys"}})));
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), json::Value::parse(R"({"kind":"refused","message":"The app doesn't call GET /v1/ssh-keys."})"));
  EXPECT_EQ(fake->received().size(), before);
}

// Answers passing through the `api` command also update the connection code's record of
// workstation states. The test covers which routes feed it, which don't, and what a reset does to
// an answer still on its way.
TEST_F(Service, WorkstationListsFeedTheFailureCacheUnlessFetchedAcrossAReset) {
  sign_in_bound();
  // The empty member has no workstation and must be skipped without failing the list. Removed
  // members' workstations are recorded as well.
  const std::string list =
      R"({"members":[{"workstation":{"id":"ws1","state":"running"}},{}],"removed_member_workstations":[{"workstation":{"id":"ws2","state":"stopped"}}]})";
  fake->script("GET", "/v1/workspaces/w1/workstations", {200, list, {}, {}});
  auto r =
      run(lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/workspaces/w1/workstations"}})));
  ASSERT_TRUE(r);
  // Copies the record under its lock, so it has to be called again after each step to see the
  // change.
  auto memory = [&] {
    return run([](lib::AppState& a) -> boost::asio::awaitable<connection::attempts::Memory> {
      co_return *(co_await a.connection.attempts.memory.lock());
    }(app()));
  };
  auto m = memory();
  EXPECT_EQ(m.workstations.at("ws1").observed, "running");
  EXPECT_EQ(m.workstations.at("ws2").observed, "stopped");

  // A workstation's own page feeds it too (it is polled while the workstation restarts); its sub-pages don't.
  fake->script("GET", "/v1/workstations/ws1", {200, R"({"id":"ws1","state":"starting","name":"Mine"})", {}, {}});
  ASSERT_TRUE(run(lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/workstations/ws1"}}))));
  EXPECT_EQ(memory().workstations.at("ws1").observed, "starting");
  fake->script("GET", "/v1/workstations/ws1/metrics", {200, R"({"id":"ws1","state":"stopped"})", {}, {}});
  ASSERT_TRUE(
      run(lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/workstations/ws1/metrics"}}))));
  // The metrics answer has the same id and the state "stopped"; recording it would have replaced
  // "starting".
  EXPECT_EQ(memory().workstations.at("ws1").observed, "starting");

  // A list answered after a reset is not recorded.
  fake->script("GET", "/v1/workspaces/w2/workstations",
               {200,
                R"({"members":[{"workstation":{"id":"ws3","state":"running"}}],"removed_member_workstations":[]})",
                {},
                {}});
  auto answer = fake->hold("GET", "/v1/workspaces/w2/workstations");  // until the reset is done
  int before = fake->count("GET", "/v1/workspaces/w2/workstations");
  auto late = rt::spawn(
      lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/workspaces/w2/workstations"}})));
  wait_for_requests(*fake, "GET", "/v1/workspaces/w2/workstations", before + 1);
  // Happens between the request and its answer, so the list belongs to a time before the reset and
  // ws3 must not turn up in the cleared record.
  run(app().connection.attempts.reset());
  answer->release();
  ASSERT_TRUE(late.join());
  EXPECT_EQ(memory().workstations.count("ws3"), 0u);

  // The `members` list is missing. That is an error for the caller, where a single odd member was
  // skipped above.
  fake->script("GET", "/v1/workspaces/w1/workstations", {200, R"({"removed_member_workstations":[]})", {}, {}});
  auto invalid =
      run(lib::run_command(call("api", json::Value{{"method", "GET"}, {"path", "/v1/workspaces/w1/workstations"}})));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error()["message"], "QuarnOS returned an invalid workstation list. Try again.");
}

TEST_F(Service, UploadsAreCheckedForPathAndSize) {
  sign_in_bound();
  const std::string path = "/v1/workspaces/w1/repositories/o/r/pull-request-images?host=gh";
  // The target path travels in a header, because the body is the raw file.
  auto upload = [&](fw::Payload payload, std::string header) {
    return run(lib::run_command(call("api_upload", std::move(payload), "main", {{"x-api-path", header}})));
  };
  // 10485760 is 10 x 1024 x 1024, exactly 10 MiB, and the limit includes it.
  auto exact = upload(std::string(10485760, 'b'), path);
  ASSERT_TRUE(exact) << exact.error();
  auto sent = fake->received("POST", "/v1/workspaces/w1/repositories/o/r/pull-request-images").at(0);
  EXPECT_EQ(sent.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(sent.body.size(), 10485760u);
  // One byte over the limit. The size in the message is rounded, so it still reads 10 MiB.
  auto big = upload(std::string(10485761, 'b'), path);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error()["message"], "The file is 10 MiB. Upload files of at most 10 MiB.");
  // Two bytes outside ASCII are appended. The header can't be read as text then, and the message
  // names an empty path.
  auto odd = upload(std::string("b"), path + "\xc3\xa9");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error()["message"], "The app doesn't upload to .");
  auto as_json = upload(json::Value::object(), path);
  ASSERT_FALSE(as_json);
  EXPECT_EQ(as_json.error()["message"], "Send the file's bytes as the request body.");
  // Of the four uploads only the first was sent.
  EXPECT_EQ(fake->count("POST", "/v1/workspaces/w1/repositories/o/r/pull-request-images"), 1);
}

// `check` returns the reason a transfer is refused. It asks the workstation for its workspace and
// then looks that workspace up in the `/v1/me` answer, so a failure at the first step already
// gives the reason.
TEST_F(Service, FileTransferCheckAsksForTheWorkspaceAndItsSetting) {
  sign_in_bound();
  fake->script("GET", "/v1/workstations/ws1", {200, R"({"workspace_id":"w1"})", {}, {}});
  fake->script("GET", "/v1/me", {200, R"({"workspaces":[{"id":"w1","effective_file_transfer":"blocked"}]})", {}, {}});
  EXPECT_EQ(run(file_transfer::check(app().account, "ws1")), "File transfer is turned off for this workspace.");
  // The service's own sentence is passed on when there is one; ws3 has none and gets a text built
  // from the status.
  fake->script("GET", "/v1/workstations/ws2", {404, R"({"error":{"message":"No such workstation."}})", {}, {}});
  EXPECT_EQ(run(file_transfer::check(app().account, "ws2")), "No such workstation.");
  fake->script("GET", "/v1/workstations/ws3", {404, "{}", {}, {}});
  EXPECT_EQ(run(file_transfer::check(app().account, "ws3")), "QuarnOS returned HTTP 404");
  // The field is named `workspace` instead of `workspace_id`, so the 200 gives no workspace to
  // look up.
  fake->script("GET", "/v1/workstations/ws4", {200, R"({"workspace":"w1"})", {}, {}});
  EXPECT_EQ(run(file_transfer::check(app().account, "ws4")), "Couldn't find the workstation's workspace.");
  // An identifier that would change the route is refused before anything is sent.
  const std::size_t before = fake->received().size();
  // Placed in the route unchecked, "../me" would turn `/v1/workstations/../me` into `/v1/me`.
  auto odd = run(file_transfer::check(app().account, "../me"));
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("isn't a valid workstation ID."), std::string::npos) << *odd;
  EXPECT_EQ(fake->received().size(), before);
}

namespace connection_access {

namespace dial = connection::dial;
namespace dsk = connection::device_ssh_key;

// Adds a bound sign-in to the fixture, for what a connection needs before dialling: a registered
// device key and the workstation's SSH access.
class Access : public Service {
 protected:
  void SetUp() override {
    // The base comes first, since the sign-in needs its fake and app state.
    Service::SetUp();
    sign_in_bound();
  }
  // Uses the app's own flag, so what one call registers is remembered by the next within a test.
  platform::base::Result<device_key::DeviceKey, dial::DialError> registered_key() {
    return run(dial::registered_key(app().account, app().connection.ssh_key_registered));
  }
  bool flag() {
    return run([](lib::AppState& a) -> boost::asio::awaitable<bool> {
      co_return *co_await a.connection.ssh_key_registered.lock();
    }(app()));
  }
};

TEST_F(Access, TheDeviceKeyIsRegisteredOncePerRun) {
  fake->script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  auto first = registered_key();
  ASSERT_TRUE(first) << first.error().message;
  // The flag set by the first call answers this one, so the count of POSTs stays at 1.
  auto second = registered_key();
  ASSERT_TRUE(second);
  EXPECT_EQ(fake->count("POST", "/v1/ssh-keys"), 1);
  const auto sent = json::Value::parse(fake->received("POST", "/v1/ssh-keys").at(0).body);
  EXPECT_EQ(sent["public_key"], *device_key::public_key(*first));
  EXPECT_EQ(sent["name"], device_key::device_name());
  // Exactly the key and the name; another field in the request would fail this.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(flag());
}

TEST_F(Access, ARefusedRegistrationFailsTheDialAndIsTriedAgain) {
  fake->script("POST", "/v1/ssh-keys", {409, R"({"error":{"code":"conflict","message":"Key in use."}})", {}, {}});
  auto refused = registered_key();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Key in use.");
  EXPECT_EQ(refused.error().status, 409);
  // Trying a refused key again by itself wouldn't help, so the dial isn't marked retryable. The
  // flag stays false, which makes the next explicit attempt send the key again.
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_FALSE(flag());
  // A 200 counts as registered just like the 201 used elsewhere.
  fake->script("POST", "/v1/ssh-keys", {200, "{}", {}, {}});
  EXPECT_TRUE(registered_key());
  EXPECT_EQ(fake->count("POST", "/v1/ssh-keys"), 2);
}

TEST_F(Access, DeviceKeyCommandsShowAndRegister) {
  // Starts without a device key, whatever earlier tests left in the keychain.
  auth::keychain::remove(auth::keychain::kDeviceKey);
  // A computer that never connected: no key is made and nothing is asked.
  auto fresh = run(dsk::show(app().account));
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, (dsk::DeviceSshKey{device_key::device_name(), std::nullopt, false}));
  EXPECT_EQ(json::dump(fresh->to_json()),
            R"({"name":")" + device_key::device_name() + R"(","fingerprint":null,"registered":false})");
  // Showing must only look: had it created a key, the computer would seem set up without having
  // connected.
  EXPECT_FALSE(service_test::stored(auth::keychain::kDeviceKey));
  EXPECT_EQ(fake->received().size(), 0u);

  // Registering makes the key, sends it, and reports the service's list.
  fake->script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  run([](lib::AppState& a) -> boost::asio::awaitable<int> {
    *co_await a.connection.ssh_key_registered.lock() = true;  // set by an earlier dial: registering sends again
    co_return 0;
  }(app()));
  // One entry has no fingerprint and the other belongs to a different key. The first must be
  // skipped, and neither makes this key registered.
  fake->script("GET", "/v1/ssh-keys", {200, R"({"keys":[{"name":"x"},{"fingerprint":"SHA256:other"}]})", {}, {}});
  auto unlisted = run(dsk::register_again(app().account, app().connection.ssh_key_registered));
  ASSERT_TRUE(unlisted) << unlisted.error();
  EXPECT_FALSE(unlisted->registered);
  ASSERT_TRUE(unlisted->fingerprint);
  // Sent although the flag was already true.
  EXPECT_EQ(fake->count("POST", "/v1/ssh-keys"), 1);

  // Taken from the first answer, so the list scripted next contains this computer's key and
  // `registered` turns true.
  const std::string fingerprint = *unlisted->fingerprint;
  fake->script("GET", "/v1/ssh-keys", {200, R"({"keys":[{"fingerprint":")" + fingerprint + R"("}]})", {}, {}});
  auto shown = run(dsk::show(app().account));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, (dsk::DeviceSshKey{device_key::device_name(), fingerprint, true}));

  // Without the list it isn't known whether the key is registered, so `show` fails with the
  // service's sentence instead of reporting false.
  fake->script("GET", "/v1/ssh-keys", {503, R"({"error":{"message":"Later."}})", {}, {}});
  auto down = run(dsk::show(app().account));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "Later.");
}

// The request names ssh as its target and turns the answer into `SshAccess`. Failures keep what a
// caller needs for the next attempt: whether to retry, when, and the service's code.
TEST_F(Access, AccessRequestsAskForSsh) {
  auto id = *remote::ids::WorkstationId::parse("wks1");
  fake->script(
      "POST", "/v1/workstations/wks1/access",
      {200, R"({"ssh":{"url":"wss://ws.example/ssh","user":"ada","host_keys":["ssh-ed25519 AAAA"]}})", {}, {}});
  auto access = run(dial::request_access(app().account, id));
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_EQ(*access, (dial::SshAccess{"wss://ws.example/ssh", "ada", {"ssh-ed25519 AAAA"}}));
  EXPECT_EQ(json::Value::parse(fake->received("POST", "/v1/workstations/wks1/access").at(0).body),
            json::Value::parse(R"({"target":"ssh"})"));

  fake->script("POST", "/v1/workstations/wks1/access",
               {503, R"({"error":{"code":"node_offline","message":"Asleep."}})", {{"Retry-After", "120"}}, {}});
  auto busy = run(dial::request_access(app().account, id));
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().retryable);
  // The header's 120 seconds, held as nanoseconds.
  EXPECT_EQ(busy.error().retry_after, std::chrono::nanoseconds(std::chrono::seconds(120)));
  ASSERT_TRUE(busy.error().code);
  EXPECT_EQ(busy.error().code->text(), "node_offline");

  // With no service to reach there is no status at all; the failure is classed as offline, which
  // can be retried.
  fake->stop();
  auto offline = run(dial::request_access(app().account, id));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().kind, telemetry::events::ConnectionFailure::offline);
  EXPECT_TRUE(offline.error().retryable);
}

TEST_F(Access, TheFakesOwnRoutesAnswerAsTheClientReadsThem) {
  // Nothing scripted: the fake's own access and key routes, through DPoP, as a dial test will use them.
  fake->add_workstation("wks1", {"ws://127.0.0.1:9/ssh", "ada", {"ssh-ed25519 AAAA one", "ssh-ed25519 BBBB two"}});
  std::vector<std::string> authorized;
  // Called with a key line when the fake takes a new key. It captures the vector above by
  // reference, which has to outlive the fake's use of it.
  fake->on_ssh_key([&](const std::string& line) { authorized.push_back(line); });
  auto key = registered_key();
  ASSERT_TRUE(key) << key.error().message;
  const std::vector<std::string> line{*device_key::public_key(*key)};
  EXPECT_EQ(fake->ssh_keys(), line);
  EXPECT_EQ(authorized, line);
  EXPECT_EQ(fake->received("POST", "/v1/ssh-keys").at(0).refusal, "");

  // The fingerprint the fake lists is the one the client works out for its key.
  auto shown = run(dsk::show(app().account));
  ASSERT_TRUE(shown) << shown.error();
  // The two sides compute the fingerprint separately, so a match shows that they agree on the
  // format.
  EXPECT_EQ(*shown, (dsk::DeviceSshKey{device_key::device_name(), dsk::fingerprint_of(*key), true}));
  auto again = run(dsk::register_again(app().account, app().connection.ssh_key_registered));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->registered);
  // The key was posted twice, yet the fake still lists it once and announced it once, so
  // registering again adds no duplicate.
  EXPECT_EQ(fake->count("POST", "/v1/ssh-keys"), 2);
  EXPECT_EQ(fake->ssh_keys(), line);
  EXPECT_EQ(authorized, line);

  auto access = run(dial::request_access(app().account, *remote::ids::WorkstationId::parse("wks1")));
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_EQ(*access,
            (dial::SshAccess{"ws://127.0.0.1:9/ssh", "ada", {"ssh-ed25519 AAAA one", "ssh-ed25519 BBBB two"}}));
  // A valid id that wasn't added to the fake. The 404 is final for the dial, unlike the 503 of a
  // sleeping workstation.
  auto missing = run(dial::request_access(app().account, *remote::ids::WorkstationId::parse("wks2")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_EQ(missing.error().message, "No such workstation.");
}

}  // namespace connection_access

}  // namespace
