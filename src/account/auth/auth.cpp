/*
 * Holds the account's sign-in state and moves its credentials between memory, the keychain and the
 * service. Auth::apply() is the step from one state to the next, and status() reports the result.
 * read_stored() rebuilds a credential without an access token, so refresh() has to run before it
 * is of use; a legacy credential goes on to migrate(), which tries to turn it into a desktop
 * session. refresh() and migrate() save what they obtain but don't touch the Auth state: the new
 * credential goes back to the caller in Renewed.
 */
#include "src/account/auth/auth.hpp"

#include <mutex>

#include "platform/base/diagnostics.hpp"
#include "platform/base/overloaded.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/auth/desktop_session.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/auth/workos.hpp"
#include "src/account/device_key.hpp"
#include "src/account/session_key.hpp"

namespace auth {

using platform::base::Overloaded;
using state::AuthState;

// An unset method or user is written as null, so the record has the same four keys whether or not
// someone is signed in.
platform::json::Record AuthStatus::to_json() const {
  platform::json::Record r;
  r["signed_in"] = signed_in;
  r["reconnecting"] = reconnecting;
  r["method"] = platform::json::or_null(method);
  // User records are free-form values; converted into the record they keep their own (byte) key order.
  r["user"] = platform::json::or_null(user);
  return r;
}

// Works out the new state first and installs it afterwards. What depends on the old state
// (was_signed_out, next) is read before the visit, because some branches move the credential or
// the whole state away.
void Auth::apply(AccountChange change) {
  const bool was_signed_out = state.signed_out();
  // Counts credentials within one sign-in: the first gets 1, a refresh makes it 2. It starts again
  // at 1 after a sign-out, so it can't tell two sign-ins apart; serial isn't reset here and goes
  // on counting.
  const std::uint64_t next = was_signed_out ? 1 : state.generation() + 1;
  AuthState updated = std::visit(Overloaded{
                                     [&](AccountChange::SignedIn& c) -> AuthState {
                                       return AuthState::SignedIn{std::move(c.credential), next};
                                     },
                                     [&](AccountChange::Refreshed& c) -> AuthState {
                                       // A refresh that finishes after the user signed out must
                                       // not sign them in again.
                                       if (was_signed_out) return AuthState::SignedOut{};
                                       return AuthState::SignedIn{std::move(c.credential), next};
                                     },
                                     [&](AccountChange::RefreshFailed& c) -> AuthState {
                                       if (was_signed_out) return AuthState::SignedOut{};
                                       // A rejected credential ends the sign-in. Other errors keep
                                       // it and move to Reconnecting, so that a refresh can be
                                       // tried again.
                                       if (c.error.is_rejected()) return AuthState::SignedOut{};
                                       if (auto* s = std::get_if<AuthState::SignedIn>(&state.value)) {
                                         // Keeps the old generation, not next, because the
                                         // credential is still the same one.
                                         return AuthState::Reconnecting{std::move(s->credential), s->generation};
                                       }
                                       return std::move(state);  // Reconnecting stays as it is
                                     },
                                     [&](AccountChange::SessionEnded&) -> AuthState { return AuthState::SignedOut{}; },
                                     [&](AccountChange::SignedOut&) -> AuthState { return AuthState::SignedOut{}; },
                                 },
                                 change.value);
  // A refresh dropped because of a sign-out installs nothing and must not raise serial. The visit
  // moved the credential out of change, but the variant still holds the same alternative, so
  // asking for its type works.
  const bool installs = std::holds_alternative<AccountChange::SignedIn>(change.value) ||
                        (std::holds_alternative<AccountChange::Refreshed>(change.value) && !was_signed_out);
  state = std::move(updated);
  if (installs) ++serial;

  // Taken from the new state: signed out or with a legacy credential there is no session id, and
  // nullopt is what gets published.
  std::optional<std::string> session_id;
  if (const auto* c = state.credential()) {
    if (const auto* d = c->desktop()) session_id = d->session_id;
  }
  session_channel.publish_if_changed(std::move(session_id));

  // The user record lasts through refreshes and Reconnecting, but must not carry over to the next
  // account.
  if (state.signed_out()) user.reset();
}

AuthStatus Auth::status() const {
  AuthStatus s;
  // Reconnecting still counts as signed in, so both flags can be true at once.
  s.signed_in = !state.signed_out();
  s.reconnecting = std::holds_alternative<AuthState::Reconnecting>(state.value);
  if (s.signed_in) s.method = "browser";
  s.user = user;
  return s;
}

// Saves only the session id, the refresh token and the key binding; the access token and its
// expiry are left out. A legacy credential is skipped. A failed write is only logged, so the
// session goes on in memory and callers aren't told.
void store_desktop(const credential::Credential& credential) {
  const auto* d = credential.desktop();
  if (d == nullptr) return;
  const std::string stored =
      credential::StoredDesktopSession{d->session_id, d->refresh_token, d->bound_to_key}.to_json();
  auto written = keychain::set(keychain::kDesktopSession, stored);
  if (!written) platform::base::diagnostics::warn("desktop session kept in memory only", written.error());
}

// Returns a credential, an error, or neither when nothing is saved. The legacy token is looked at
// only if there is no desktop entry: a desktop entry that can't be read or parsed ends in an
// error, not in a fall back to the older sign-in.
StoredAccount read_stored() {
  using credential::Credential;
  keychain::remove(keychain::kPersonalAccessToken);
  auto desktop = keychain::get(keychain::kDesktopSession);
  if (!desktop) return {std::nullopt, std::move(desktop).error()};
  if (*desktop) {
    auto parsed = credential::StoredDesktopSession::parse(**desktop);
    if (!parsed) return {std::nullopt, "The saved desktop session is unreadable: " + parsed.error()};
    // The empty access token and expiry 0 make needs_refresh() true, so the first use fetches a
    // real token.
    return {Credential(Credential::Desktop{parsed->session_id, "", 0, parsed->refresh_token, parsed->bound_to_key}),
            std::nullopt};
  }
  auto legacy = keychain::get(keychain::kWorkosRefreshToken);
  if (!legacy) return {std::nullopt, std::move(legacy).error()};
  if (*legacy) return {Credential(Credential::Legacy{"", **legacy, 0}), std::nullopt};
  return {};
}

// Clears the older kinds of entry, or read_stored() could later fall back to a legacy token from
// an earlier sign-in.
void store_signed_in(const credential::Credential& credential) {
  keychain::remove(keychain::kPersonalAccessToken);
  keychain::remove(keychain::kWorkosRefreshToken);
  store_desktop(credential);
}

void forget() {
  keychain::remove(keychain::kSessionKey);
  // The cached copy has to go as well, or the key would live on in memory after its keychain entry
  // is gone.
  session_key::forget_cached();
  keychain::remove(keychain::kDesktopSession);
  keychain::remove(keychain::kWorkosRefreshToken);
  keychain::remove(keychain::kPersonalAccessToken);
}

}  // namespace auth

// ---- refresh and legacy migration -----------------------------------------------------------------------------------

namespace auth {

namespace {

namespace base = platform::base;
namespace rt = platform::rt;
using refresh_error::RefreshError;

RefreshError unreadable(std::string text) { return RefreshError::Unreadable{std::move(text)}; }

}  // namespace

// The credential is taken by value so that it lives in the coroutine across its suspensions;
// client is only a reference and must outlive the call.
boost::asio::awaitable<base::Result<Renewed, RefreshError>> refresh(const platform::http::Client& client,
                                                                    credential::Credential credential) {
  if (const auto* legacy = credential.legacy()) co_return co_await migrate(client, *legacy);
  const auto desktop = *credential.desktop();
  desktop_session::RefreshProof proof;
  // A bound session proves itself with the session key, any other with the device key. A bound
  // session whose key is gone can't be renewed, so that is Rejected, on which apply() signs out; a
  // key that couldn't be read is reported as Unreadable.
  if (desktop.bound_to_key) {
    auto key = co_await session_key::load();
    if (!key) co_return base::unexpected(unreadable(std::move(key).error()));
    if (!*key) co_return base::unexpected(RefreshError(RefreshError::Rejected{std::string(kSessionKeyMissing)}));
    proof = std::move(*key);
  } else {
    auto load = [] { return device_key::load_or_create(); };
    auto key = co_await rt::spawn_blocking(std::move(load));
    if (!key) co_return base::unexpected(unreadable(std::move(key).error()));
    proof = std::move(*key);
  }
  auto renewed = co_await desktop_session::refresh(client, desktop.session_id, desktop.refresh_token, std::move(proof));
  if (!renewed) co_return base::unexpected(std::move(renewed).error());
  // Captures a copy, since *renewed is moved into the result below. The write is awaited, so the
  // caller gets the new credential only after the attempt to save it.
  auto store = [c = *renewed] { store_desktop(c); };
  co_await rt::spawn_blocking(std::move(store));
  co_return Renewed{std::move(*renewed), std::nullopt};
}

// Trades the legacy refresh token for new tokens, then tries to open a desktop session with them.
// Only a failed authenticate() is an error. If the session id, a key or the create call is missing
// or fails, the renewed legacy credential is returned instead.
boost::asio::awaitable<base::Result<Renewed, RefreshError>> migrate(const platform::http::Client& client,
                                                                    credential::Credential::Legacy legacy) {
  auto tokens = co_await workos::authenticate(client, legacy.refresh_token);
  if (!tokens) co_return base::unexpected(std::move(tokens).error());
  const auto claims = workos::jwt_claims(tokens->access_token);
  std::uint64_t expiry = 0;
  std::optional<std::string> sid;
  if (claims && claims->is_object()) {
    // JWT expiry is in seconds and the credential's in milliseconds: 1700000000 becomes
    // 1700000000000. Without a usable claim it stays 0, which makes the next check ask for a
    // refresh.
    if (auto exp = claims->find("exp"); exp != claims->end() && exp->is_number_unsigned())
      expiry = exp->get<std::uint64_t>() * 1000;
    if (auto s = claims->find("sid"); s != claims->end() && s->is_string()) sid = s->get<std::string>();
  }
  credential::Credential fallback(credential::Credential::Legacy{tokens->access_token, tokens->refresh_token, expiry});

  auto load = [] { return device_key::load_or_create(); };
  auto device = co_await rt::spawn_blocking(std::move(load));
  if (sid && device) {
    auto install = [] { return session_key::install(session_key::fresh()); };
    auto key = co_await rt::spawn_blocking(std::move(install));
    if (key) {
      auto created = co_await desktop_session::create(client, tokens->access_token, *sid, *key, *device);
      if (created) {
        auto keep = [c = *created] {
          // Stored before the legacy token is removed: if the program stops in between, both
          // entries exist and read_stored() picks the desktop one.
          store_desktop(c);
          keychain::remove(keychain::kWorkosRefreshToken);
        };
        co_await rt::spawn_blocking(std::move(keep));
        co_return Renewed{std::move(*created), std::move(tokens->user)};
      }
    }
  }
  // The provider has replaced the old refresh token, so only the new one is worth keeping. When it can't be
  // stored it is kept in memory (as a desktop session would be): the old one no longer works.
  auto write = [token = tokens->refresh_token] { return keychain::set(keychain::kWorkosRefreshToken, token); };
  auto written = co_await rt::spawn_blocking(std::move(write));
  if (!written) platform::base::diagnostics::warn("legacy sign-in kept in memory only", written.error());
  // Still a legacy credential, so the next refresh() comes back here and tries the desktop session
  // again.
  co_return Renewed{std::move(fallback), std::move(tokens->user)};
}

}  // namespace auth
