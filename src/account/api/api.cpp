/*
 * Carries a signed-in call from credential to answer. A call first snapshots the selected
 * organization and its generation, then takes a credential that is refreshed under the account
 * lock when near expiry, then sends the request with the matching authorization headers. A 401
 * leads to one resend with a newer credential, and a second one ends the session if that
 * credential is still current. The generation is compared again after the waits, so a result
 * obtained for an organization that has since been switched away from becomes a failure instead of
 * an answer.
 */
#include "src/account/api/api.hpp"

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/base/overloaded.hpp"
#include "platform/base/text.hpp"
#include "platform/base/time.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/http.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/account_state.hpp"
#include "src/account/dpop.hpp"
#include "src/account/session_key.hpp"
#include "src/settings/config.hpp"

namespace api {

using platform::base::Overloaded;

std::string_view ApiFailure::kind_name() const noexcept {
  return std::visit(Overloaded{
                        [](const SignedOut&) { return std::string_view("signed_out"); },
                        [](const Offline&) { return std::string_view("offline"); },
                        [](const Refused&) { return std::string_view("refused"); },
                        [](const OrganizationChanged&) { return std::string_view("organization_changed"); },
                    },
                    kind_);
}

// Passes a copy, because to_string moves the message out of the failure it is given; this object
// keeps its own.
std::string ApiFailure::text() const { return to_string(*this); }

platform::json::Record ApiFailure::to_json() const {
  platform::json::Record out = platform::json::Record::object();
  out["kind"] = kind_name();
  if (const auto* offline = std::get_if<Offline>(&kind_)) out["message"] = offline->message;
  if (const auto* refused = std::get_if<Refused>(&kind_)) out["message"] = refused->message;
  return out;
}

std::string to_string(ApiFailure failure) {
  return std::visit(Overloaded{
                        [](ApiFailure::SignedOut&) { return std::string(kSignedOutText); },
                        [](ApiFailure::Offline& k) { return std::move(k.message); },
                        [](ApiFailure::Refused& k) { return std::move(k.message); },
                        [](ApiFailure::OrganizationChanged&) { return std::string(kOrganizationChangedText); },
                    },
                    failure.kind());
}

}  // namespace api

// ---- the client ----------------------------------------------------------------------------------------------------

namespace api {

namespace {

namespace base = platform::base;
namespace http = platform::http;
namespace json = platform::json;
namespace rt = platform::rt;
using auth::credential::Credential;

// Relies on a credential being either desktop or legacy: when desktop() is null, legacy() is
// dereferenced without a check.
std::uint64_t expiry_of(const Credential& c) {
  if (const auto* d = c.desktop()) return d->access_expires_at;
  return c.legacy()->access_expires_at;
}

const std::string& access_token_of(const Credential& c) {
  if (const auto* d = c.desktop()) return d->access_token;
  return c.legacy()->access_token;
}

// Takes an unsigned char because std::isalnum is undefined for negative values other than EOF,
// which a plain char above 0x7F could become.
bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  // Bytes from 0x80 up are rejected first, so a locale that counts them as letters can't let them
  // through. "GET" passes, while "GET /" fails at the space.
  for (unsigned char c : method)
    if (c >= 0x80 || !is_tchar(c)) return false;
  return true;
}

// The string at "/a/b" of an object body; none when any step is missing or of another type.
std::optional<std::string> string_at(const json::Value& body, std::string_view outer, std::string_view inner) {
  // The type is tested before each lookup, so a body that is null, plain text or an array gives no
  // string instead of an error.
  if (!body.is_object()) return std::nullopt;
  auto o = body.find(outer);
  if (o == body.end() || !o->is_object()) return std::nullopt;
  auto i = o->find(inner);
  if (i == o->end() || !i->is_string()) return std::nullopt;
  return i->get<std::string>();
}

// Forgets the stored credentials of the current session and ends it; called with the account lock held.
boost::asio::awaitable<void> end_session(auth::Auth& account) {
  auto forget = [] { auth::forget(); };
  // The caller's account lock stays held across this wait, so nobody else who takes that lock can
  // change the account between the deletion and the state change that follows.
  co_await rt::spawn_blocking(std::move(forget));
  account.apply(auth::AccountChange::SessionEnded{});
}

}  // namespace

json::Record ApiResponse::to_json() const {
  json::Record r = json::Record::object();
  r["status"] = status;
  r["body"] = json::Record(body);
  // The key is present even without an organization; it then holds null.
  r["organization"] = organization ? json::Record(*organization) : json::Record(nullptr);
  return r;
}

bool needs_refresh(const Credential& credential, std::uint64_t now_ms) {
  const std::uint64_t expiry = expiry_of(credential);
  // The sum is capped at the maximum, since a wrapped sum would be small and make an expiring
  // token look fresh. With now_ms at 1000000 the limit is 1120000: an expiry of 1120000 is
  // refreshed, one of 1120001 is not yet.
  const std::uint64_t limit = now_ms > UINT64_MAX - kRefreshMarginMs ? UINT64_MAX : now_ms + kRefreshMarginMs;
  return expiry <= limit;
}

bool requires_sso(const ApiResponse& response) {
  // On a 401 this code sets the answer apart from a rejected session: call_with then neither
  // refreshes nor signs out, and the caller gets the answer itself.
  auto code = error_code(response);
  return code && *code == "sso_required";
}

std::optional<std::string> error_code(const ApiResponse& response) { return string_at(response.body, "error", "code"); }

std::string api_error(const ApiResponse& response) {
  if (auto message = string_at(response.body, "error", "message")) return std::move(*message);
  return "QuarnOS returned HTTP " + std::to_string(response.status);
}

namespace {

// The "authorization" value, or the refusal of a token that can't be sent in a header.
base::Result<std::string, ApiFailure> authorization_of(const Credential& credential) {
  const auto* desktop = credential.desktop();
  // Only a desktop credential can be bound to a key, so a legacy one is sent as Bearer.
  const bool bound = desktop != nullptr && desktop->bound_to_key;
  std::string authorization = bound ? "DPoP " : "Bearer ";
  authorization += access_token_of(credential);
  if (!valid_header_value(authorization)) return base::unexpected(ApiFailure::refused(std::string(kTokenRefused)));
  return authorization;
}

bool key_bound(const Credential& credential) {
  const auto* desktop = credential.desktop();
  return desktop != nullptr && desktop->bound_to_key;
}

// A key-bound session's headers with the session key as read.
base::Result<CredentialHeaders, ApiFailure> bound_headers(const Credential& credential, std::string authorization,
                                                          base::Result<session_key::SharedSessionKey, std::string> key,
                                                          std::string_view method, std::string_view url) {
  // Two separate outcomes are told apart: the key couldn't be read, which carries the reader's own
  // text, and the read worked but gave no key.
  if (!key) return base::unexpected(ApiFailure::refused(std::move(key).error()));
  if (!*key) return base::unexpected(ApiFailure::refused(std::string(auth::kSessionKeyMissing)));
  // The proof is made from this method, address and access token, so a request with another token
  // needs a new one. The resend gets it by going through send again.
  auto proof = dpop::proof(
      (*key)->signer(), dpop::Request{.method = method, .address = url, .access_token = access_token_of(credential)});
  if (!proof) return base::unexpected(ApiFailure::refused(std::move(proof).error()));
  return CredentialHeaders{std::move(authorization), std::move(*proof)};
}

}  // namespace

base::Result<CredentialHeaders, ApiFailure> credential_headers(const Credential& credential, std::string_view method,
                                                               std::string_view url) {
  // The token is checked before the key is touched, so an unsendable token fails without a read of
  // the secret store.
  auto authorization = authorization_of(credential);
  if (!authorization) return base::unexpected(std::move(authorization).error());
  if (!key_bound(credential)) return CredentialHeaders{std::move(*authorization), std::nullopt};
  return bound_headers(credential, std::move(*authorization), session_key::current(), method, url);
}

boost::asio::awaitable<base::Result<Usable, ApiFailure>> refresh_locked(account::AccountState& app, auth::Auth& account,
                                                                        Credential credential) {
  auto renewed = co_await auth::refresh(app.http, std::move(credential));
  if (!renewed) {
    // The text and the rejected flag are taken out first, because the error itself is moved into
    // the account change below.
    auth::refresh_error::RefreshError error = std::move(renewed).error();
    std::string text = error.display();
    const bool rejected = error.is_rejected();
    account.apply(auth::AccountChange::RefreshFailed{std::move(error)});
    // Only a rejection forgets the stored credentials and reports a sign-out. Any other failure
    // leaves them stored and is reported as offline with the error's text.
    if (rejected) {
      auto forget = [] { auth::forget(); };
      co_await rt::spawn_blocking(std::move(forget));
      co_return base::unexpected(ApiFailure::signed_out());
    }
    co_return base::unexpected(ApiFailure::offline(std::move(text)));
  }
  // Two copies are needed: one moves into the account state, the other goes back to the caller for
  // its request.
  Credential fresh = renewed->credential;
  account.apply(auth::AccountChange::Refreshed{std::move(renewed->credential)});
  // A refresh that brings no user leaves the one already known in place.
  if (renewed->user) account.user = std::move(renewed->user);
  // The counters are read after the change is applied, so they belong to the new credential;
  // call_with later compares this serial.
  co_return Usable{std::move(fresh), account.state.generation(), account.serial};
}

boost::asio::awaitable<base::Result<Usable, ApiFailure>> usable_credential(account::AccountState& app) {
  // The lock is held through the refresh as well. Calls that arrive meanwhile wait here, then find
  // the renewed credential and needn't refresh it again.
  auto account = co_await app.auth.lock();
  const Credential* current = account->state.credential();
  if (current == nullptr) co_return base::unexpected(ApiFailure::signed_out());
  // Copied because a refresh changes the account state that `current` points into.
  Credential copy = *current;
  if (!needs_refresh(copy, base::now_ms()))
    co_return Usable{std::move(copy), account->state.generation(), account->serial};
  co_return co_await refresh_locked(app, *account, std::move(copy));
}

boost::asio::awaitable<base::Result<ApiResponse, ApiFailure>> send(account::AccountState& app,
                                                                   const Credential& credential,
                                                                   const std::optional<std::string>& organization,
                                                                   std::string_view method, std::string_view path,
                                                                   const std::optional<ApiBody>& body) {
  // The path is appended directly to the base address, so its leading slash is what separates the
  // two.
  if (path.empty() || path.front() != '/') co_return base::unexpected(ApiFailure::refused(std::string(kPathRefused)));
  if (!valid_method(method)) co_return base::unexpected(ApiFailure::refused(std::string(kMethodRefused)));
  http::Request request;
  request.method = std::string(method);
  request.url = config::api_url() + std::string(path);

  auto authorization = authorization_of(credential);
  if (!authorization) co_return base::unexpected(std::move(authorization).error());
  // Starts as the complete header set of an unbound session; a key-bound one replaces it below
  // with a set that has a proof, or with a failure.
  base::Result<CredentialHeaders, ApiFailure> headers = CredentialHeaders{std::move(*authorization), std::nullopt};
  if (key_bound(credential)) {
    // Cached after its first use; that one reads the secret store off the runtime's threads.
    auto key = co_await session_key::load();
    // Signs the method and address stored in the request, so the proof matches exactly what is
    // sent. The authorization text is moved into the argument before `headers` is assigned, so
    // overwriting its source is fine.
    headers = bound_headers(credential, std::move(headers->authorization), std::move(key), request.method, request.url);
  }
  if (!headers) co_return base::unexpected(std::move(headers).error());
  request.headers.emplace_back("authorization", std::move(headers->authorization));
  if (headers->proof) request.headers.emplace_back("dpop", std::move(*headers->proof));
  request.headers.emplace_back("accept", "application/json");
  if (organization) request.headers.emplace_back(std::string(kOrganizationHeader), *organization);
  if (body) {
    if (const auto* bytes = std::get_if<std::string>(&body->value)) {
      request.headers.emplace_back("content-type", "application/octet-stream");
      request.body = *bytes;
    } else {
      request.headers.emplace_back("content-type", "application/json");
      request.body = json::dump(std::get<json::Value>(body->value));
    }
  }

  auto answer = co_await app.http.send(std::move(request));
  // Only a request that got no answer ends here, with one fixed text in place of the client's own
  // error. An HTTP error status continues below as a normal response.
  if (!answer) co_return base::unexpected(ApiFailure::offline(auth::refresh_error::kTransportText));

  ApiResponse response;
  response.organization = organization;
  response.status = static_cast<std::uint16_t>(answer->status);
  if (auto value = answer->header("retry-after"))
    response.retry_after = retry_after_delay(*value, std::chrono::system_clock::now());
  // The body ends up as null when empty, as the parsed value when it is JSON, and otherwise as a
  // string. An HTML page sent with status 502 becomes a string, so error_code finds nothing and
  // api_error falls back to the sentence with 502.
  if (answer->body.empty()) {
    response.body = nullptr;
  } else if (auto parsed = json::parse_value(answer->body)) {
    response.body = std::move(*parsed);
  } else {
    response.body = platform::base::utf8_lossy(answer->body);
  }
  co_return response;
}

boost::asio::awaitable<base::Result<ApiResponse, ApiFailure>> call_with(account::AccountState& app, std::string method,
                                                                        std::string path, std::optional<ApiBody> body) {
  // Taken before the credential, since getting that may wait for the lock or a refresh. A switch
  // during the wait then shows as a changed generation, and the organization sent always belongs
  // to the generation compared.
  const auto snapshot = co_await app.selection();
  auto usable = co_await usable_credential(app);
  if (!usable) co_return base::unexpected(std::move(usable).error());
  // Stops before anything is sent if the organization changed while the credential was being
  // fetched.
  if (app.organization_generation.load() != snapshot.generation)
    co_return base::unexpected(ApiFailure::organization_changed());

  auto answer = co_await send(app, usable->credential, snapshot.organization, method, path, body);
  if (!answer) co_return base::unexpected(std::move(answer).error());

  if (answer->status == 401 && !requires_sso(*answer)) {
    // Lives outside the block so that the account lock is released before the resend. Other calls
    // needn't wait for that request, and the second 401 path can take the lock again.
    std::optional<Usable> next;
    {
      auto account = co_await app.auth.lock();
      if (account->state.signed_out()) {
        // Someone else ended the session meanwhile: there is nothing current left to forget.
        co_return base::unexpected(ApiFailure::signed_out());
      }
      // The serial is compared, not the generation, which restarts after a sign-out and could
      // repeat. Say two calls go out with serial 7 and both get a 401: the first one refreshes and
      // the serial moves on, so the second sees a value other than 7 and uses the new credential.
      if (account->serial != usable->serial) {
        // Another task installed a credential meanwhile (a refresh, or a new sign-in): use it, no refresh.
        next = Usable{*account->state.credential(), account->state.generation(), account->serial};
      } else {
        auto refreshed = co_await refresh_locked(app, *account, usable->credential);
        if (!refreshed) co_return base::unexpected(std::move(refreshed).error());
        next = std::move(*refreshed);
      }
    }
    // The refresh may have taken a while, and the resend would still name the organization of the
    // snapshot, so the check is repeated before it.
    if (app.organization_generation.load() != snapshot.generation)
      co_return base::unexpected(ApiFailure::organization_changed());
    // There is no loop: the request is sent at most twice, and this second answer replaces the
    // first for everything below.
    answer = co_await send(app, next->credential, snapshot.organization, method, path, body);
    if (!answer) co_return base::unexpected(std::move(answer).error());
    if (answer->status == 401 && !requires_sso(*answer)) {
      // The lock was free during the resend, so the state is read again before deciding whether to
      // end the session.
      auto account = co_await app.auth.lock();
      // Only the credential that was refused is forgotten; a newer one (signed in meanwhile) stays.
      if (!account->state.signed_out() && account->serial == next->serial) co_await end_session(*account);
      // Returned even when a newer credential was kept: this call isn't tried a third time.
      co_return base::unexpected(ApiFailure::signed_out());
    }
  }

  const auto& observers = app.answer_observers();
  // Reads the status through `answer` when it is called, so after a resend the observers are asked
  // about the final status.
  const auto wants = [&](const account::AnswerObserver& o) { return o.wants(method, path, answer->status); };
  // The organization lock is taken only if at least one observer wants this answer; other calls
  // skip the wait.
  if (std::any_of(observers.begin(), observers.end(), wants)) {
    // Told under the organization lock after the generation check, so a late answer for an organization the
    // member has left can't reach them after the switch reset what they keep.
    auto selected = co_await app.organization.lock();
    if (app.organization_generation.load() != snapshot.generation)
      co_return base::unexpected(ApiFailure::organization_changed());
    // Holds views and a reference into this call's own data, so an observer must copy whatever it
    // keeps after `tell` returns.
    const account::Answered told{method, path, answer->status, answer->body};
    // Each observer is asked again, since the test above only showed that at least one wants the
    // answer. `tell` runs with the organization lock held, so it must not wait for that lock
    // itself.
    for (const auto& observer : observers)
      if (wants(observer)) observer.tell(told);
    co_return std::move(*answer);
  }
  // With no observer to tell, the atomic counter is enough and no lock is needed. A call that
  // already took effect at the service still reports the switch here, so this failure doesn't mean
  // that nothing was done.
  if (app.organization_generation.load() != snapshot.generation)
    co_return base::unexpected(ApiFailure::organization_changed());
  co_return std::move(*answer);
}

}  // namespace api
