/*
 * Checks the account state without network or secret store: how each kind of change moves it, the
 * exact JSON of the status, and how refresh errors are sorted and worded. The first test gives
 * every table row a fresh Auth, replays changes to reach a starting point, applies the change
 * under test, then compares state, generation, session channel and user record. The other two
 * compare literal text, so a reordered key or a reworded message fails them.
 */
#include "src/account/auth/auth.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace auth {
namespace {

using credential::Credential;
using refresh_error::RefreshError;
using state::AuthState;

// Credentials made with the same session_id differ only in access, which is how the table tells a
// refresh from a new session.
Credential desktop(std::string session_id, std::string access = "at") {
  return Credential::Desktop{std::move(session_id), std::move(access), 1000, "rt", true};
}
Credential legacy() { return Credential::Legacy{"", "legacy-rt", 0}; }

// In the order of the alternatives in AuthState's variant, because kind_of casts the variant's
// index; reordering either one alone breaks the table.
enum class Kind { SignedOut, SignedIn, Reconnecting };

Kind kind_of(const AuthState& s) { return static_cast<Kind>(s.value.index()); }

TEST(Auth, ApplyFollowsTheStateTable) {
  using C = AccountChange;
  struct Case {
    std::string name;
    // Replayed on a default Auth; an empty list leaves it signed out.
    std::vector<AccountChange> before;
    AccountChange change;
    Kind kind;
    // Grows by one with each installed credential, stays put on a failed refresh and returns to 0
    // on sign-out: sign in, refresh, failure gives 2.
    std::uint64_t generation;
    std::optional<std::string> channel;
    // Whether the change published a new channel value; a refresh that keeps S1 must not wake
    // anyone.
    bool woken;
  };
  const RefreshError status503 = RefreshError::Status{503};
  const RefreshError rejected = RefreshError::Rejected{"no"};
  const std::vector<AccountChange> signed_in = {C::SignedIn{desktop("S1")}};
  // Ends at generation 2 holding "at2", so the next successful refresh is expected at 3.
  const std::vector<AccountChange> reconnecting = {C::SignedIn{desktop("S1")}, C::Refreshed{desktop("S1", "at2")},
                                                   C::RefreshFailed{status503}};
  const Case cases[] = {
      {"sign in while signed out", {}, C::SignedIn{desktop("S1")}, Kind::SignedIn, 1, "S1", true},
      {"refresh in the same session", signed_in, C::Refreshed{desktop("S1", "at2")}, Kind::SignedIn, 2, "S1", false},
      {"failed refresh",
       {C::SignedIn{desktop("S1")}, C::Refreshed{desktop("S1", "at2")}},
       C::RefreshFailed{status503},
       Kind::Reconnecting,
       2,
       "S1",
       false},
      {"failure while reconnecting", reconnecting, C::RefreshFailed{RefreshError::Transport{}}, Kind::Reconnecting, 2,
       "S1", false},
      {"refresh while reconnecting", reconnecting, C::Refreshed{desktop("S1", "at3")}, Kind::SignedIn, 3, "S1", false},
      {"sign in as another session", signed_in, C::SignedIn{desktop("S2")}, Kind::SignedIn, 2, "S2", true},
      {"refresh while signed out", {}, C::Refreshed{desktop("S1")}, Kind::SignedOut, 0, std::nullopt, false},
      {"failure while signed out", {}, C::RefreshFailed{status503}, Kind::SignedOut, 0, std::nullopt, false},
      {"rejection while signed out", {}, C::RefreshFailed{rejected}, Kind::SignedOut, 0, std::nullopt, false},
      {"rejection while reconnecting", reconnecting, C::RefreshFailed{rejected}, Kind::SignedOut, 0, std::nullopt,
       true},
      {"rejection while signed in", signed_in, C::RefreshFailed{rejected}, Kind::SignedOut, 0, std::nullopt, true},
      {"session ended", signed_in, C::SessionEnded{}, Kind::SignedOut, 0, std::nullopt, true},
      {"signed out", reconnecting, C::SignedOut{}, Kind::SignedOut, 0, std::nullopt, true},
      {"signed out while signed out", {}, C::SignedOut{}, Kind::SignedOut, 0, std::nullopt, false},
      {"legacy sign in", {}, C::SignedIn{legacy()}, Kind::SignedIn, 1, std::nullopt, false},
      {"legacy migrated to a session",
       {C::SignedIn{legacy()}},
       C::Refreshed{desktop("S1")},
       Kind::SignedIn,
       2,
       "S1",
       true},
      {"session replaced by legacy", signed_in, C::SignedIn{legacy()}, Kind::SignedIn, 2, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Auth auth;
    for (const auto& b : c.before) auth.apply(b);
    // Set after the replay, so even rows that start signed out hold a record; the check below then
    // shows that ending signed out clears it, also when the change itself is ignored.
    auth.user = platform::json::Value{{"email", "m@example.com"}};
    const AuthState before = auth.state;
    // Subscribed only now, so has_changed reports the change under test and not the replayed ones.
    auto receiver = auth.session_channel.subscribe();

    auth.apply(c.change);

    EXPECT_EQ(kind_of(auth.state), c.kind);
    EXPECT_EQ(auth.state.generation(), c.generation);
    EXPECT_EQ(auth.session_channel.get(), c.channel);
    EXPECT_EQ(receiver.has_changed(), c.woken);
    EXPECT_EQ(auth.user.has_value(), c.kind != Kind::SignedOut);
    if (c.kind == Kind::Reconnecting) {
      EXPECT_EQ(*auth.state.credential(), *before.credential());  // the credential from before the failure
    }
  }
}

TEST(Auth, StatusJsonKeepsItsKeyOrder) {
  Auth auth;
  EXPECT_EQ(platform::json::dump(auth.status().to_json()),
            R"({"signed_in":false,"reconnecting":false,"method":null,"user":null})");

  auth.apply(AccountChange::SignedIn{legacy()});
  // Inserted name first but expected email first: the nested user object is written in sorted key
  // order, while the outer record keeps its own order.
  auth.user = platform::json::Value{{"name", "N"}, {"email", "m@example.com"}};
  EXPECT_EQ(
      platform::json::dump(auth.status().to_json()),
      R"({"signed_in":true,"reconnecting":false,"method":"browser","user":{"email":"m@example.com","name":"N"}})");

  // A passing failure keeps signed_in true and the user in place; only reconnecting flips.
  auth.apply(AccountChange::RefreshFailed{RefreshError::Transport{}});
  EXPECT_EQ(platform::json::dump(auth.status().to_json()),
            R"({"signed_in":true,"reconnecting":true,"method":"browser","user":{"email":"m@example.com","name":"N"}})");
}

TEST(RefreshError, FromStatusAndDisplayTexts) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> message;
    bool rejected;
    std::string text;
  };
  // 400, 401 and 403 end the sign-in and 402, 404 and 503 don't. The service's message is shown
  // only for a rejection: "bad refresh" appears, "busy" doesn't.
  const Case cases[] = {
      {400, "bad refresh", true, "bad refresh"},
      {401, std::nullopt, true, "Your sign-in ended. Sign in again."},
      {403, std::nullopt, true, "Your sign-in ended. Sign in again."},
      {402, "pay", false, "QuarnOS answered HTTP 402. Retrying."},
      {503, "busy", false, "QuarnOS answered HTTP 503. Retrying."},
      {404, std::nullopt, false, "QuarnOS answered HTTP 404. Retrying."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto e = RefreshError::from_status(c.status, c.message);
    EXPECT_EQ(e.is_rejected(), c.rejected);
    EXPECT_EQ(e.display(), c.text);
  }
  // The transport detail is left out of the text, whereas an unreadable answer shows its detail.
  EXPECT_EQ(RefreshError::from_transport(std::string("connection refused")).display(),
            "Can't reach QuarnOS. Check your connection.");
  EXPECT_EQ(RefreshError(RefreshError::Unreadable{"missing field `x`"}).display(),
            "QuarnOS sent an answer this version can't read: missing field `x`");
}

}  // namespace
}  // namespace auth
