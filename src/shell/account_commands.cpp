/*
 * Carries out the interface's account commands: restoring and ending the sign-in, choosing the
 * organization, and passing calls and uploads to the API. The commands share AppState, whose parts
 * have locks of their own, and sign_out and set_organization both raise the organization
 * generation and close the connections. api_call and api_upload check the route before anything is
 * sent, and turn failures into JSON through failed and refused.
 */
#include "src/shell/account_commands.hpp"

#include "platform/base/diagnostics.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/api/api.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/telemetry.hpp"

namespace lib {

namespace {

namespace rt = platform::rt;
using auth::credential::Credential;

Answer failed(const api::ApiFailure& failure) { return base::unexpected(json::Value(failure.to_json())); }

Answer refused(std::string message) { return failed(api::ApiFailure::refused(std::move(message))); }

}  // namespace

// Both figures are whole MiB, rounded down: 158000000 bytes reads as 150 MiB.
std::string upload_too_large(std::size_t length) {
  return "The file is " + std::to_string(length / 1048576) + " MiB. Upload files of at most " +
         std::to_string(kUploadLimit / 1048576) + " MiB.";
}

boost::asio::awaitable<Answer> auth_restore(Call call) {
  AppState& app = call.state();
  auto account = co_await app.account.auth.lock();
  if (account->state.signed_out()) {
    auto read = [] { return auth::read_stored(); };
    // The account lock stays held during the read, so a second restore waits and then sees the
    // state this one left. The blocking read runs off the event loop.
    auth::StoredAccount stored = co_await rt::spawn_blocking(std::move(read));
    if (stored.failure) co_return base::unexpected(json::Value(std::move(*stored.failure)));
    if (stored.credential) {
      account->apply(auth::AccountChange::SignedIn{std::move(*stored.credential)});
      // Inside the account lock, the one place the failure cache's lock nests in it.
      co_await app.connection.attempts.reset();
    }
  }
  co_return json::Value(account->status().to_json());
}

boost::asio::awaitable<Answer> sign_out(Call call) {
  AppState& app = call.state();
  telemetry::identity::reset();
  bool desktop = false;
  {
    auto account = co_await app.account.auth.lock();
    // The pointer is used only under the lock; just the flag leaves the block.
    const Credential* c = account->state.credential();
    desktop = c != nullptr && c->desktop() != nullptr;
  }
  if (desktop) {
    std::string method = "DELETE";
    std::string path = "/v1/desktop-sessions/current";
    // Made while the credential is still in place, because the steps below remove it. A failure is
    // only logged, and the sign-out goes on locally.
    auto answer = co_await api::call_with(app.account, std::move(method), std::move(path), std::nullopt);
    if (!answer)
      platform::base::diagnostics::warn("desktop session sign-out didn't reach QuarnOS", answer.error().text());
  }
  // The stored credential goes before the state in memory: the other way round, an auth_restore in
  // between would find the account signed out, read the store and sign in again.
  auto forget = [] { auth::forget(); };
  co_await rt::spawn_blocking(std::move(forget));
  {
    auto account = co_await app.account.auth.lock();
    account->apply(auth::AccountChange::SignedOut{});
  }
  {
    auto organization = co_await app.account.organization.lock();
    organization->reset();
    app.signals.organization.publish_if_changed(std::nullopt);
    ++app.account.organization_generation;
  }
  {
    auto registered = co_await app.connection.ssh_key_registered.lock();
    *registered = false;
  }
  co_await app.close_connections();
  co_return json::Value();
}

boost::asio::awaitable<Answer> set_organization(Call call, std::optional<std::string> requested) {
  // The value becomes a request header of every later call: text that can't be a header value is refused here
  // rather than failing (or splitting) every request after it.
  if (requested && !api::valid_header_value(*requested))
    co_return base::unexpected(json::Value(std::string(kOrganizationRefused)));
  AppState& app = call.state();
  // Held to the end, so switches run one after another and the generation answered is this
  // switch's own.
  auto selected = co_await app.account.organization.lock();
  // Choosing the current organization again keeps the connections: generation 4 is answered as 4,
  // while a real change answers 5.
  if (*selected == requested) co_return json::Value(app.account.organization_generation.load());
  telemetry::identity::reset();
  *selected = std::move(requested);
  app.signals.organization.publish_if_changed(*selected);
  ++app.account.organization_generation;
  co_await app.close_connections();
  co_return json::Value(app.account.organization_generation.load());
}

boost::asio::awaitable<Answer> api_call(Call call, std::string method, std::string path,
                                        std::optional<json::Value> body) {
  if (!api::api_allowed(method, path)) {
    telemetry::record_code(telemetry::events::EventKind::security_refusal, "api_path_refused");
    co_return refused("The app doesn't call " + method + " " + path + ".");
  }
  AppState& app = call.state();
  // Each observer that may read this route marks the call before it is made; the answer is told after.
  const auto& observers = app.account.bridge_observers();
  // One slot per observer, at the same index; an empty one means the observer didn't want this
  // route and isn't told the answer.
  std::vector<std::optional<std::uint64_t>> marks(observers.size());
  for (std::size_t i = 0; i < observers.size(); ++i)
    if (observers[i].wants(method, path)) marks[i] = co_await observers[i].before();
  std::optional<api::ApiBody> request_body;
  if (body) request_body = api::ApiBody::json(std::move(*body));
  auto answer = co_await api::call_with(app.account, method, path, std::move(request_body));
  if (!answer) co_return failed(answer.error());
  const account::Answered told{method, path, answer->status, answer->body};
  for (std::size_t i = 0; i < observers.size(); ++i) {
    if (!marks[i]) continue;
    // A refusal takes the place of the API's answer, though the call has already been made.
    if (auto refusal = co_await observers[i].after(*marks[i], told)) co_return refused(std::move(*refusal));
  }
  co_return json::Value(answer->to_json());
}

boost::asio::awaitable<Answer> api_upload(Call call) {
  const auto* bytes = std::get_if<std::string>(&call.request.payload);
  if (bytes == nullptr) co_return refused("Send the file's bytes as the request body.");
  std::string path;
  // A missing or unprintable header leaves the path empty, so the refusal below never repeats raw
  // header bytes.
  if (auto header = call.request.headers.find("x-api-path");
      header != call.request.headers.end() && api::printable(header->second))
    path = header->second;
  if (!api::allowed(api::upload_routes(), "POST", path)) {
    telemetry::record_code(telemetry::events::EventKind::security_refusal, "api_path_refused");
    co_return refused("The app doesn't upload to " + path + ".");
  }
  if (bytes->size() > kUploadLimit) co_return refused(upload_too_large(bytes->size()));
  std::string method = "POST";
  auto answer =
      co_await api::call_with(call.state().account, std::move(method), std::move(path), api::ApiBody::bytes(*bytes));
  if (!answer) co_return failed(answer.error());
  co_return json::Value(answer->to_json());
}

}  // namespace lib
