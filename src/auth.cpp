/*
 * Moves the account through its sign-in states and keeps the stored secrets in step. Auth::apply
 * turns a change into the next state, then publishes the desktop session's id and drops the user
 * on sign-out; status reads the result for the interface. store_desktop and forget work on the
 * keychain and are not called by apply, so callers must pair them with the state changes
 * themselves.
 */
#include "src/auth.hpp"

#include <cstdio>
#include <mutex>

#include "platform/base/overloaded.hpp"
#include "src/auth/keychain.hpp"
#include "src/session_key.hpp"

namespace auth {

using platform::base::Overloaded;
using state::AuthState;

platform::json::Record AuthStatus::to_json() const {
  platform::json::Record r;
  r["signed_in"] = signed_in;
  r["reconnecting"] = reconnecting;
  // Without a method or user the key is still written, as null, so readers find the same four keys
  // each time.
  r["method"] = method ? platform::json::Record(*method) : platform::json::Record(nullptr);
  // User records are free-form values; written into the record they keep their own (byte) key order.
  r["user"] = user ? platform::json::Record::parse(platform::json::dump(*user)) : platform::json::Record(nullptr);
  return r;
}

void Auth::apply(AccountChange change) {
  // Read before the visit, which may move the credential out of the state.
  const bool was_signed_out = state.signed_out();
  // A new credential gets a new number: one that replaces generation 3 gets 4, and the first after
  // a sign-out gets 1.
  const std::uint64_t next = was_signed_out ? 1 : state.generation() + 1;
  AuthState updated = std::visit(Overloaded{
                                     [&](AccountChange::SignedIn& c) -> AuthState {
                                       return AuthState::SignedIn{std::move(c.credential), next};
                                     },
                                     [&](AccountChange::Refreshed& c) -> AuthState {
                                       // A refresh that finishes after a sign-out is dropped;
                                       // otherwise its late result would sign the user back in.
                                       if (was_signed_out) return AuthState::SignedOut{};
                                       return AuthState::SignedIn{std::move(c.credential), next};
                                     },
                                     [&](AccountChange::RefreshFailed& c) -> AuthState {
                                       if (was_signed_out) return AuthState::SignedOut{};
                                       // Only a rejected refresh ends the session. Other errors
                                       // keep the credential, so that a later Refreshed can bring
                                       // the account back to SignedIn.
                                       if (c.error.is_rejected()) return AuthState::SignedOut{};
                                       if (auto* s = std::get_if<AuthState::SignedIn>(&state.value)) {
                                         // The credential is the same one, so its generation stays
                                         // as it was.
                                         return AuthState::Reconnecting{std::move(s->credential), s->generation};
                                       }
                                       return std::move(state);  // Reconnecting stays as it is
                                     },
                                     [&](AccountChange::SessionEnded&) -> AuthState { return AuthState::SignedOut{}; },
                                     [&](AccountChange::SignedOut&) -> AuthState { return AuthState::SignedOut{}; },
                                 },
                                 change.value);
  // Until here the state may hold a moved-from credential, so nothing may read it between the
  // visit and this line.
  state = std::move(updated);

  std::optional<std::string> session_id;
  if (const auto* c = state.credential()) {
    if (const auto* d = c->desktop()) session_id = d->session_id;
  }
  // Taken from the new state: a sign-out, or a credential without a desktop session, publishes no
  // id.
  session_channel.publish_if_changed(std::move(session_id));

  if (state.signed_out()) user.reset();
}

AuthStatus Auth::status() const {
  AuthStatus s;
  s.signed_in = !state.signed_out();
  s.reconnecting = std::holds_alternative<AuthState::Reconnecting>(state.value);
  if (s.signed_in) s.method = "browser";
  s.user = user;
  return s;
}

void store_desktop(const credential::Credential& credential) {
  const auto* d = credential.desktop();
  // Credentials of other kinds have nothing to store here.
  if (d == nullptr) return;
  const std::string stored =
      credential::StoredDesktopSession{d->session_id, d->refresh_token, d->bound_to_key}.to_json();
  auto written = keychain::set(keychain::kDesktopSession, stored);
  // A failed write is reported but not returned: the session goes on working and is missing only
  // from the keychain.
  if (!written) std::fprintf(stderr, "desktop session kept in memory only: %s\n", written.error().c_str());
}

void forget() {
  keychain::remove(keychain::kSessionKey);
  {
    // The block keeps the lock to the reset alone, so it isn't held during the keychain calls
    // around it.
    std::lock_guard lock(session_key::CURRENT.mu);
    session_key::CURRENT.key.reset();
  }
  keychain::remove(keychain::kDesktopSession);
  keychain::remove(keychain::kWorkosRefreshToken);
  keychain::remove(keychain::kPersonalAccessToken);
}

}  // namespace auth
