#pragma once
// Who is signed in: the account state, its one way of changing, the status the interface reads, and the
// secret-store writes that belong to the account (the stored desktop session, forgetting every credential).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/result.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/watch.hpp"
#include "src/account/auth/credential.hpp"
#include "src/account/auth/refresh_error.hpp"
#include "src/account/auth/state.hpp"

namespace auth {

struct AccountChange {
  // A completed browser sign-in, or a session restored at start.
  struct SignedIn {
    credential::Credential credential;
  };
  // A successful refresh or legacy migration.
  struct Refreshed {
    credential::Credential credential;
  };
  // A failed refresh or legacy migration.
  struct RefreshFailed {
    refresh_error::RefreshError error;
  };
  // The API client forgot a session that the service keeps refusing.
  struct SessionEnded {};
  // The sign-out command forgot the stored credentials.
  struct SignedOut {};

  AccountChange(SignedIn v) : value(std::move(v)) {}
  AccountChange(Refreshed v) : value(std::move(v)) {}
  AccountChange(RefreshFailed v) : value(std::move(v)) {}
  AccountChange(SessionEnded v) : value(v) {}
  AccountChange(SignedOut v) : value(v) {}

  std::variant<SignedIn, Refreshed, RefreshFailed, SessionEnded, SignedOut> value;
};

// The sign-in status shown to the interface.
struct AuthStatus {
  bool signed_in = false;
  bool reconnecting = false;
  std::optional<std::string> method;  // "browser" when signed in
  std::optional<platform::json::Value> user;

  // {"signed_in", "reconnecting", "method", "user"} in this order; absent values are null.
  platform::json::Record to_json() const;
};

// The account state. One value lives in AppState behind the async account lock; `apply` and `status` are called
// with that lock held.
class Auth {
 public:
  Auth() = default;

  // The only way the state changes. Does not touch the secret store.
  void apply(AccountChange change);
  AuthStatus status() const;

  state::AuthState state;  // SignedOut at start-up
  // The member's user record: {"email", "name"} after a browser sign-in, the identity provider's user object
  // after a legacy migration; cleared by every change that ends signed out.
  std::optional<platform::json::Value> user;
  // The current desktop session's identifier (nothing when signed out or on a legacy credential); published only
  // when it changes, so receivers wake only for a new value.
  platform::rt::Watch<std::optional<std::string>> session_channel;
  // Raised by every credential installed, and unlike the generation never restarted by a sign-out: a task that
  // noted it can tell whether the credential it used is still the current one across a sign-out and a new
  // sign-in.
  std::uint64_t serial = 0;
};

// Writes the "desktop-session" entry for a desktop credential (a legacy one writes nothing). A failure is only
// reported on stderr: the session then lives in memory until the program ends. Blocks on the secret store.
void store_desktop(const credential::Credential& credential);

// What the secret store holds of a session, read at restore: the stored credential, or why it can't be read.
// Removes an old personal access token on the way. Blocks on the secret store.
struct StoredAccount {
  std::optional<credential::Credential> credential;
  std::optional<std::string> failure;
};
StoredAccount read_stored();

// Stores a fresh sign-in's desktop credential and removes the entries of older sign-ins. Blocks on the secret
// store.
void store_signed_in(const credential::Credential& credential);

// Deletes every credential entry (not the device key) and empties the session-key cache; never fails. Does not
// change the account state: callers apply the change themselves. Blocks on the secret store.
void forget();

// A renewed credential, with the identity provider's user record when a legacy migration got one.
struct Renewed {
  credential::Credential credential;
  std::optional<platform::json::Value> user;
};

// Refreshes a desktop session (proved by the session key when bound, by the device key otherwise) and stores it,
// or migrates a legacy token. Runs the secret-store steps on the blocking pool.
boost::asio::awaitable<platform::base::Result<Renewed, refresh_error::RefreshError>> refresh(
    const platform::http::Client& client, credential::Credential credential);

// Exchanges a legacy token at the identity provider and turns it into a desktop session bound to a fresh session
// key; when no session can be made, keeps the provider's renewed legacy token.
boost::asio::awaitable<platform::base::Result<Renewed, refresh_error::RefreshError>> migrate(
    const platform::http::Client& client, credential::Credential::Legacy legacy);

inline constexpr std::string_view kSessionKeyMissing =
    "This computer's session key is missing from the Keychain. Sign in again.";

}  // namespace auth
