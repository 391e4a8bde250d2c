#include "src/connection/ssh_over_websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "platform/rt/time.hpp"

namespace ssh {

namespace asio = boost::asio;
namespace base = platform::base;
namespace pssh = platform::ssh;
namespace websocket = platform::websocket;

pssh::Settings connection_settings() {
  pssh::Settings s;
  s.rekey_bytes = 1073741824;
  s.rekey_time = std::chrono::seconds(3600);
  s.keepalive_interval = std::chrono::seconds(5);
  s.keepalive_max_unanswered = 2;
  s.channel_buffer_messages = 100;
  return s;
}

namespace {

// Both directions at once; whichever ends first ends the other. A message of any other kind than binary is not
// SSH data and is skipped (pings are the WebSocket client's own business).
asio::awaitable<void> pump(websocket::Client websocket, pssh::TunnelEnd end) {
  using namespace asio::experimental::awaitable_operators;
  auto down = [&]() -> asio::awaitable<void> {
    // Each message is read into the last one's string: a fresh one per message would be fresh pages, whose first
    // touch costs more than the bytes' copy. One that grew past a few packets is let go rather than kept.
    std::string room;
    for (;;) {
      auto message = co_await websocket.read(std::move(room));
      if (!message || !*message) co_return;
      std::string& bytes = (*message)->payload;
      if ((*message)->binary) {
        auto written = co_await end.write(bytes);
        if (!written) co_return;
      }
      if (bytes.capacity() <= kTunnelKeptRoom) room = std::move(bytes);
    }
  };
  auto up = [&]() -> asio::awaitable<void> {
    std::string buffer(kTunnelReadBytes, '\0');
    for (;;) {
      auto n = co_await end.read_some(buffer.data(), buffer.size());
      if (!n || *n == 0) co_return;
      auto sent = co_await websocket.write_binary(buffer.substr(0, *n));
      if (!sent) co_return;
    }
  };
  asio::awaitable<void> from_websocket = down();  // named: g++ 12 and temporaries inside co_await
  asio::awaitable<void> from_pipe = up();
  co_await (std::move(from_websocket) || std::move(from_pipe));
  co_await websocket.close();
  end.close();
}

}  // namespace

void tunnel(websocket::Client websocket, pssh::TunnelEnd end, asio::any_io_executor executor) {
  asio::co_spawn(executor, pump(std::move(websocket), std::move(end)), asio::detached);
}

asio::awaitable<base::Result<pssh::Client, std::string>> connect(ConnectInputs inputs, ConnectOptions options) {
  auto pinned = read_host_keys(inputs.access.host_keys);
  if (pinned.empty()) co_return base::unexpected(std::string(kHostKeysUnknown));

  // The address goes out as the service gave it, with no headers of our own.
  websocket::Options ws_options;
  ws_options.ca_file = options.ca_file;
  ws_options.open_limit = options.open_limit;
  auto opened = co_await websocket::Client::open(options.loop, inputs.access.url, ws_options);
  if (!opened) {
    if (opened.error().timed_out) co_return base::unexpected(std::string(kNoAnswer));
    co_return base::unexpected(std::string(kUnreachable) + opened.error().message);
  }
  auto pipe = pssh::make_pipe(options.loop);
  if (!pipe) co_return base::unexpected(std::string(kUnreachable) + pipe.error());
  tunnel(std::move(*opened), std::move(pipe->tunnel), options.loop);

  auto handler = std::make_shared<Pinned>(std::move(pinned), std::move(inputs.drop), inputs.bridge);
  auto handshake = pssh::Client::connect(options.loop, std::move(pipe->client), handler,
                                         options.settings.value_or(connection_settings()));
  auto shaken = co_await platform::rt::timeout(options.handshake_limit, std::move(handshake));
  if (!shaken) co_return base::unexpected(std::string(kHandshakeTooSlow));
  if (!*shaken) {
    const pssh::Error& e = shaken->error();
    if (e.kind == pssh::ErrorKind::refused) co_return base::unexpected(std::string(kIdentityMismatch));
    co_return base::unexpected(std::string(kHandshakeFailed) + e.message);
  }
  pssh::Client client = std::move(**shaken);

  // No limit of its own: a workstation that stops answering is caught by the keepalive.
  auto signed_in = co_await client.authenticate(inputs.access.user, inputs.key);
  if (!signed_in) {
    const pssh::Error& e = signed_in.error();
    if (e.kind == pssh::ErrorKind::refused || e.kind == pssh::ErrorKind::disconnected)
      co_return base::unexpected(std::string(kKeyNotAccepted));
    co_return base::unexpected(std::string(kSignInFailed) + e.message);
  }
  co_return client;
}

}  // namespace ssh
