/*
 * Answers the app's account commands: restoring a session, signing out, choosing an organization,
 * and passing API calls and uploads on. They share the application state, whose account,
 * organization and key flag each sit behind their own lock. Calls and uploads are checked against
 * the allowed routes before anything is sent. Signing out or changing organization raises the
 * organization generation and closes the connections made before.
 */
#include "src/lib/account_commands.hpp"

#include <cstdio>

#include "platform/rt/runtime.hpp"
#include "src/api.hpp"
#include "src/auth/keychain.hpp"
#include "src/connection/observations.hpp"
#include "src/telemetry.hpp"
#include "src/telemetry/identity.hpp"

namespace lib {

namespace {

namespace rt = platform::rt;
namespace keychain = auth::keychain;
using auth::credential::Credential;

Answer failed(const api::ApiFailure& failure) { return base::unexpected(json::Value(failure.to_json())); }

Answer refused(std::string message) { return failed(api::ApiFailure::refused(std::move(message))); }

// What the secret store holds of a session, read at restore.
struct Stored {
  // Both empty means that nothing was saved, which is no failure; the reader below never fills
  // both.
  std::optional<Credential> credential;
  std::optional<std::string> failure;
};

// The desktop session is looked up first, and the legacy token only when there is none. A desktop
// entry that can't be read or parsed ends the search with a failure rather than falling back to
// the older token.
Stored read_stored() {
  keychain::remove(keychain::kPersonalAccessToken);
  auto desktop = keychain::get(keychain::kDesktopSession);
  if (!desktop) return {std::nullopt, std::move(desktop).error()};
  if (*desktop) {
    auto parsed = auth::credential::StoredDesktopSession::parse(**desktop);
    if (!parsed) return {std::nullopt, "The saved desktop session is unreadable: " + parsed.error()};
    return {Credential(Credential::Desktop{parsed->session_id, "", 0, parsed->refresh_token, parsed->bound_to_key}),
            std::nullopt};
  }
  auto legacy = keychain::get(keychain::kWorkosRefreshToken);
  if (!legacy) return {std::nullopt, std::move(legacy).error()};
  if (*legacy) return {Credential(Credential::Legacy{"", **legacy, 0}), std::nullopt};
  return {};
}

}  // namespace

// Sizes are whole MiB, rounded down: 1,572,864 bytes print as 1 MiB.
std::string upload_too_large(std::size_t length) {
  return "The file is " + std::to_string(length / 1048576) + " MiB. Upload files of at most " +
         std::to_string(kUploadLimit / 1048576) + " MiB.";
}

boost::asio::awaitable<Answer> auth_restore(Call call) {
  AppState& app = call.state();
  auto account = co_await app.auth.lock();
  // The account stays locked from this test through the store read to the change, so two restores
  // can't both find it signed out and apply a credential twice. An account already signed in is
  // answered from memory.
  if (account->state.signed_out()) {
    auto read = [] { return read_stored(); };
    // The secret store blocks, so it is read off the coroutine's own thread.
    Stored stored = co_await rt::spawn_blocking(std::move(read));
    // The account is left signed out on a failure, so a later restore reads the store again.
    if (stored.failure) co_return base::unexpected(json::Value(std::move(*stored.failure)));
    if (stored.credential) {
      account->apply(auth::AccountChange::SignedIn{std::move(*stored.credential)});
      // Inside the account lock, the one place the failure cache's lock nests in it.
      co_await app.attempts.reset();
    }
  }
  co_return json::Value(account->status().to_json());
}

// The order matters: the server is told while the credential is still there, then the stored
// secrets go, then the state in memory, and last the connections. Each lock is taken in its own
// block, so no two of them are held together.
boost::asio::awaitable<Answer> sign_out(Call call) {
  AppState& app = call.state();
  telemetry::identity::reset();
  bool desktop = false;
  {
    auto account = co_await app.auth.lock();
    // The pointer leads into the locked state, so only the boolean leaves this block, and the lock
    // is not held during the request.
    const Credential* c = account->state.credential();
    desktop = c != nullptr && c->desktop() != nullptr;
  }
  if (desktop) {
    std::string method = "DELETE";
    std::string path = "/v1/desktop-sessions/current";
    auto answer = co_await api::call_with(app, std::move(method), std::move(path), std::nullopt);
    // A failed request is only logged; the sign-out on this computer goes on regardless.
    if (!answer)
      std::fprintf(stderr, "desktop session sign-out didn't reach QuarnOS: %s\n", answer.error().text().c_str());
  }
  auto forget = [] { auth::forget(); };
  co_await rt::spawn_blocking(std::move(forget));
  {
    auto account = co_await app.auth.lock();
    account->apply(auth::AccountChange::SignedOut{});
  }
  {
    auto organization = co_await app.organization.lock();
    organization->reset();
    // The signal stream's organization channel joins here when the signal state lands.
    ++app.organization_generation;
  }
  {
    auto registered = co_await app.ssh_key_registered.lock();
    *registered = false;
  }
  co_await app.close_connections();
  co_return json::Value();
}

// Leaving the organization out clears the choice. The answer is the generation: choosing the
// current organization again returns the same number and keeps the connections, while a real
// change adds one and closes them.
boost::asio::awaitable<Answer> set_organization(Call call) {
  auto requested = optional<std::string>(call, "organization");
  if (!requested) co_return base::unexpected(json::Value(std::move(requested).error()));
  if (auto refused = window_rule_failure(*find_command("set_organization"), call.request.window_label))
    co_return base::unexpected(std::move(*refused));
  // The value becomes a request header of every later call: text that can't be a header value is refused here
  // rather than failing (or splitting) every request after it.
  if (*requested && !api::valid_header_value(**requested))
    co_return base::unexpected(json::Value(std::string(kOrganizationRefused)));
  AppState& app = call.state();
  // Held until the connections are closed, so a second change waits and can't mix its steps with
  // this one's.
  auto selected = co_await app.organization.lock();
  if (*selected == *requested) co_return json::Value(app.organization_generation.load());
  telemetry::identity::reset();
  *selected = *requested;
  // The signal stream's organization channel joins here when the signal state lands.
  ++app.organization_generation;
  co_await app.close_connections();
  co_return json::Value(app.organization_generation.load());
}

boost::asio::awaitable<Answer> api_call(Call call) {
  auto method = required<std::string>(call, "method");
  if (!method) co_return base::unexpected(json::Value(std::move(method).error()));
  auto path = required<std::string>(call, "path");
  if (!path) co_return base::unexpected(json::Value(std::move(path).error()));
  auto body = optional<json::Value>(call, "body");
  if (!body) co_return base::unexpected(json::Value(std::move(body).error()));
  // Checked before the state is touched, so a refused method or path never becomes a request.
  if (!api::api_allowed(*method, *path)) {
    telemetry::record_code(telemetry::events::EventKind::security_refusal, "api_path_refused");
    co_return refused("The app doesn't call " + *method + " " + *path + ".");
  }
  AppState& app = call.state();
  // Noted before the request, so the states read from the answer are reported under the generation
  // in which they were asked for, even if the attempts are reset meanwhile.
  const std::uint64_t noted = co_await app.attempts.generation();
  std::optional<api::ApiBody> request_body;
  if (*body) request_body = api::ApiBody::json(std::move(**body));
  auto answer = co_await api::call_with(app, *method, *path, std::move(request_body));
  if (!answer) co_return failed(answer.error());
  const std::string& p = *path;
  // Only a successful workstation list feeds the attempts: GET "/v1/workspaces/w1/workstations"
  // does, the same path with a query string doesn't. Other statuses go back to the caller as
  // ordinary answers.
  if (*method == "GET" && p.starts_with("/v1/workspaces/") && p.ends_with("/workstations") && answer->status == 200) {
    auto list = connection::observations::Workstations::read(json::Node::from(answer->body));
    // A list that can't be read turns the whole call into a refusal, although the request itself
    // succeeded.
    if (!list) co_return refused(std::string(kInvalidList));
    co_await app.attempts.observe(noted, list->states());
  }
  co_return json::Value(answer->to_json());
}

boost::asio::awaitable<Answer> api_upload(Call call) {
  // The bytes stay owned by the call, which lives in this coroutine until it ends, so the pointer
  // holds across the request.
  const auto* bytes = std::get_if<std::string>(&call.request.payload);
  if (bytes == nullptr) co_return refused("Send the file's bytes as the request body.");
  std::string path;
  // A missing or unprintable header leaves the path empty; the route check then judges that, and
  // the raw header never reaches the refusal text.
  if (auto header = call.request.headers.find("x-api-path");
      header != call.request.headers.end() && api::printable(header->second))
    path = header->second;
  if (!api::allowed(api::upload_routes(), "POST", path)) {
    telemetry::record_code(telemetry::events::EventKind::security_refusal, "api_path_refused");
    co_return refused("The app doesn't upload to " + path + ".");
  }
  // A file of exactly the limit passes; one byte more is refused before anything is sent.
  if (bytes->size() > kUploadLimit) co_return refused(upload_too_large(bytes->size()));
  std::string method = "POST";
  auto answer = co_await api::call_with(call.state(), std::move(method), std::move(path), api::ApiBody::bytes(*bytes));
  if (!answer) co_return failed(answer.error());
  co_return json::Value(answer->to_json());
}

}  // namespace lib
