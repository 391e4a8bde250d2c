#include "src/desktop_api/signals.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <utility>
#include <vector>

#include "platform/base/diagnostics.hpp"
#include "platform/base/time.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "platform/url/url.hpp"
#include "platform/websocket/websocket.hpp"
#include "src/account/api/api.hpp"
#include "src/desktop/signal.hpp"
#include "src/settings/config.hpp"

namespace signals {

namespace asio = boost::asio;
namespace rt = platform::rt;
namespace websocket = platform::websocket;
using Key = std::optional<std::string>;

void Signals::publish(const EmitToMain& emit, bool connected) {
  if (connected_.exchange(connected) == connected) return;
  if (auto r = emit(kConnectedEvent, platform::json::Value(connected)); !r)
    platform::base::diagnostics::warn("couldn't report the signal connection", r.error());
}

std::optional<std::string> stream_address(std::string_view https_address) {
  auto url = platform::url::parse(https_address);
  if (!url) return std::nullopt;
  if (url->scheme == "https") {
    url->scheme = "wss";
  } else if (url->scheme == "http") {
    std::string host = url->host.value_or("");
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return std::nullopt;
    url->scheme = "ws";
  } else {
    return std::nullopt;
  }
  return url->href();
}

Next after(std::chrono::milliseconds backoff, Ended ended, const Timing& timing) {
  if (ended.connected && !ended.short_by_deadline) backoff = timing.first_backoff;
  return Next{backoff, std::min(backoff * 2, timing.max_backoff)};
}

namespace {

struct Context {
  account::AccountState& account;
  Signals& signals;
  EmitToMain emit;
  Timing timing;
};

asio::awaitable<void> forever() {
  for (;;) co_await rt::sleep(std::chrono::hours(24));
}

asio::awaitable<void> keep_alive(websocket::Client& client, const Timing& timing) {
  for (;;) {
    co_await rt::sleep(timing.ping_every);
    asio::awaitable<websocket::Result<void>> ping = client.write_text("ping");
    auto sent = co_await rt::timeout(timing.ping_limit, std::move(ping));
    if (!sent || !*sent) co_return;
  }
}

asio::awaitable<void> receive(websocket::Client& client, const EmitToMain& emit) {
  for (;;) {
    auto message = co_await client.read();
    if (!message || !*message) co_return;  // an error, the end of the stream or a close frame
    const websocket::Message& m = **message;
    if (m.binary || m.payload == "pong") continue;
    if (!names_pull_request_updates(m.payload)) continue;
    if (auto r = emit(kPullRequestUpdatesEvent, platform::json::Value()); !r)
      platform::base::diagnostics::warn("couldn't report pull request updates", r.error());
  }
}

// One attempt: the credential, the headers, the WebSocket; once open, the session until it ends.
asio::awaitable<Ended> attempt(Context& c, const std::string& key, const std::string& organization) {
  auto usable = co_await api::usable_credential(c.account);
  if (!usable) co_return Ended{};
  const auth::credential::Credential::Desktop* desktop = usable->credential.desktop();
  if (!desktop || desktop->session_id != key) co_return Ended{};
  const std::string address = config::api_url() + std::string(kPath);
  // The proof is for the https (or http) address, before the swap to wss (ws).
  auto headers = api::credential_headers(usable->credential, "GET", address);
  if (!headers) co_return Ended{};
  auto ws_address = stream_address(address);
  if (!ws_address) co_return Ended{};
  websocket::Options options;
  options.open_limit = c.timing.open_limit;
  options.headers = {{"authorization", headers->authorization}, {std::string(api::kOrganizationHeader), organization}};
  if (headers->proof) options.headers.emplace_back("dpop", *headers->proof);
  for (const auto& [name, value] : options.headers)
    if (!api::valid_header_value(value)) co_return Ended{};
  const std::uint64_t expires_at = desktop->access_expires_at;
  auto executor = co_await asio::this_coro::executor;
  auto opened = co_await websocket::Client::open(executor, std::move(*ws_address), std::move(options));
  if (!opened) co_return Ended{};
  websocket::Client client = std::move(*opened);
  c.signals.publish(c.emit, true);

  // The credential's deadline on the monotonic clock, from its expiry by the wall clock.
  const auto opened_at = rt::Clock::now();
  const std::uint64_t now = platform::base::now_ms();
  const auto deadline = opened_at + std::chrono::milliseconds(expires_at > now ? expires_at - now : 0);
  asio::awaitable<void> expiry = rt::sleep_until(deadline);  // named: g++ 12 and temporaries inside co_await
  asio::awaitable<void> pings = keep_alive(client, c.timing);
  asio::awaitable<void> frames = receive(client, c.emit);
  asio::awaitable<rt::Selected<std::monostate, std::monostate>> traffic =
      rt::select(std::move(pings), std::move(frames));
  auto raced = co_await rt::select(std::move(expiry), std::move(traffic));
  const bool by_deadline = raced.winner == 0;
  co_return Ended{true, by_deadline && rt::Clock::now() - opened_at < c.timing.short_session};
}

asio::awaitable<void> session(Context& c, Key key, Key organization) {
  if (!key || !organization) co_await forever();
  auto backoff = c.timing.first_backoff;
  for (;;) {
    Ended ended = co_await attempt(c, *key, *organization);
    c.signals.publish(c.emit, false);
    Next next = after(backoff, ended, c.timing);
    co_await rt::sleep(next.wait);
    backoff = next.backoff;
  }
}

}  // namespace

asio::awaitable<void> follow(account::AccountState& account, Signals& signals, EmitToMain emit, Timing timing) {
  Context c{account, signals, std::move(emit), timing};
  // The account lock is held only for the subscription.
  std::optional<rt::WatchReceiver<Key>> subscribed;
  {
    auto locked = co_await account.auth.lock();
    subscribed.emplace(locked->session_channel.subscribe());
  }
  rt::WatchReceiver<Key> credentials = std::move(*subscribed);
  rt::WatchReceiver<Key> organizations = signals.organization.subscribe();
  for (;;) {
    Key key = credentials.borrow_and_update();
    Key organization = organizations.borrow_and_update();
    asio::awaitable<platform::base::Result<void, rt::WatchClosed>> credential_changed = credentials.changed();
    asio::awaitable<platform::base::Result<void, rt::WatchClosed>> organization_changed = organizations.changed();
    auto changes = rt::select(std::move(credential_changed), std::move(organization_changed));
    asio::awaitable<void> stream = session(c, std::move(key), std::move(organization));
    auto raced = co_await rt::select(std::move(changes), std::move(stream));
    if (raced.first) {
      const auto& changed = *raced.first;
      bool closed = (changed.first && !*changed.first) || (changed.second && !*changed.second);
      if (closed) co_return;
    }
    signals.publish(c.emit, false);
  }
}

asio::awaitable<void> follow(account::AccountState& account, Signals& signals, EmitToMain emit) {
  return follow(account, signals, std::move(emit), Timing{});
}

}  // namespace signals
