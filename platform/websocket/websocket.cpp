#include "platform/websocket/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>

#include "platform/rt/strand.hpp"
#include "platform/tls/tls.hpp"
#include "platform/websocket/websocket_internal.hpp"

namespace platform::websocket {
namespace asio = boost::asio;
namespace rt = platform::rt;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

using PlainStream = ws::stream<beast::tcp_stream>;
using SecureStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

// Exactly one of `plain` and `secure` is set.
struct Client::Impl {
  explicit Impl(Executor ex) : strand(asio::make_strand(ex)) {}
  asio::strand<Executor> strand;
  asio::ssl::context tls{asio::ssl::context::tls_client};  // outlives `secure`, which uses it
  std::optional<PlainStream> plain;
  std::optional<SecureStream> secure;
};

namespace {

struct Address {
  bool secure = false;
  std::string host, port, target;
};

std::optional<Address> parse_ws_url(std::string_view url) {
  Address a;
  if (url.starts_with("ws://")) {
    url.remove_prefix(5);
    a.port = "80";
  } else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    a.secure = true;
    a.port = "443";
  } else {
    return std::nullopt;
  }
  const auto end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  if (end == std::string_view::npos) {
    a.target = "/";
  } else {
    std::string_view rest = url.substr(end);
    rest = rest.substr(0, rest.find('#'));  // a fragment is never sent
    a.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  }
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_part;
  if (authority.starts_with('[')) {  // an IPv6 literal
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    a.host = std::string(authority.substr(1, close - 1));
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && !port_part.starts_with(':')) return std::nullopt;
  } else {
    const auto colon = authority.rfind(':');
    a.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_part = authority.substr(colon);
  }
  if (port_part.starts_with(':')) a.port = std::string(port_part.substr(1));
  if (a.host.empty() || a.port.empty()) return std::nullopt;
  return a;
}

// Runs `task` on the connection's strand, the caller's cancellation relayed (platform/rt/strand.hpp); what it throws (an allocation) becomes its failure, not the caller's.
template <class T>
Task<Result<T>> on(const asio::strand<Executor>& strand, Task<Result<T>> task) {
  std::string failure;
  try {
    co_return co_await rt::on_strand(strand, std::move(task));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return base::unexpected("the WebSocket failed: " + failure);
}

Task<void> on(const asio::strand<Executor>& strand, Task<void> task) {
  try {
    co_await rt::on_strand(strand, std::move(task));
  } catch (const std::exception&) {
  }
}

// Resolves and connects `stream` to `a`, the stream's deadline already set.
Task<Result<void>> connect_tcp(beast::tcp_stream& stream, const Address& a, const std::string& host_port) {
  tcp::resolver resolver(stream.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return base::unexpected("couldn't resolve " + a.host + ": " + rec.message());
  auto [cec, ep] = co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return base::unexpected("couldn't connect to " + host_port + ": " + detail::opening_failure(cec));
  boost::system::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return Result<void>{};
}

}  // namespace

Client::Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Task<Result<Client>> Client::connect(Executor executor, std::string url) {
  return connect(std::move(executor), std::move(url), Options{});
}

Task<Result<Client>> Client::connect(Executor executor, std::string url, Options options) {
  auto opened = co_await open(std::move(executor), std::move(url), options);
  if (!opened) co_return base::unexpected(std::move(opened.error().message));
  co_return std::move(*opened);
}

Task<base::Result<Client, OpenError>> Client::open(Executor executor, std::string url, Options options) {
  // Never the address itself in the text: its query may hold a credential.
  auto address = parse_ws_url(url);
  if (!address) co_return base::unexpected(OpenError{"not a ws:// or wss:// address", false});
  auto impl = std::make_shared<Impl>(executor);
  if (address->secure) {
    if (auto trusted = platform::tls::trust(impl->tls, options.ca_file); !trusted)
      co_return base::unexpected(OpenError{trusted.error(), false});
    impl->secure.emplace(impl->strand, impl->tls);
  } else {
    impl->plain.emplace(impl->strand);
  }
  auto run = [](std::shared_ptr<Impl> i, Address a, std::chrono::milliseconds limit,
                std::vector<std::pair<std::string, std::string>> headers) -> Task<Result<void>> {
    const bool literal = a.host.find(':') != std::string::npos;
    const std::string host_port = (literal ? "[" + a.host + "]" : a.host) + ":" + a.port;
    // One deadline over connect, TLS and the opening handshake; lifted once open, so that an idle tunnel lives.
    auto& lowest = i->secure ? beast::get_lowest_layer(*i->secure) : beast::get_lowest_layer(*i->plain);
    lowest.expires_after(limit);
    if (auto connected = co_await connect_tcp(lowest, a, host_port); !connected) co_return connected;
    Result<void> opened;
    if (i->secure) {
      auto& tls = i->secure->next_layer();
      if (auto checked = platform::tls::expect_host(tls.native_handle(), a.host); !checked) co_return checked;
      auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      if (hec) {
        const long verdict = SSL_get_verify_result(tls.native_handle());
        if (verdict != X509_V_OK)
          co_return base::unexpected("the certificate of " + host_port +
                                     " was refused: " + X509_verify_cert_error_string(verdict));
        co_return base::unexpected("the TLS handshake with " + host_port + " failed: " + detail::opening_failure(hec));
      }
      opened = co_await detail::open(*i->secure, host_port, a.target, std::move(headers));
    } else {
      opened = co_await detail::open(*i->plain, host_port, a.target, std::move(headers));
    }
    if (!opened) co_return opened;
    lowest.expires_never();
    co_return Result<void>{};
  };
  const auto started = std::chrono::steady_clock::now();
  auto r = co_await on(impl->strand, run(impl, std::move(*address), options.open_limit, std::move(options.headers)));
  // Every opening step runs under the one deadline, so a failure at the limit is the limit's.
  if (!r)
    co_return base::unexpected(
        OpenError{std::move(r).error(), std::chrono::steady_clock::now() - started >= options.open_limit});
  Client c;
  c.impl_ = std::move(impl);
  co_return c;
}

Task<Result<std::optional<Message>>> Client::read() { co_return co_await read(std::string()); }

Task<Result<std::optional<Message>>> Client::read(std::string room) {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i, std::string r) -> Task<Result<std::optional<Message>>> {
    if (i->secure) co_return co_await detail::read_message(*i->secure, std::move(r));
    co_return co_await detail::read_message(*i->plain, std::move(r));
  };
  co_return co_await on(impl_->strand, run(impl_, std::move(room)));
}

Task<Result<void>> Client::write_binary(std::string bytes) {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i, std::string b) -> Task<Result<void>> {
    if (i->secure) co_return co_await detail::write_message(*i->secure, std::move(b));
    co_return co_await detail::write_message(*i->plain, std::move(b));
  };
  co_return co_await on(impl_->strand, run(impl_, std::move(bytes)));
}

Task<Result<void>> Client::write_text(std::string text) {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i, std::string t) -> Task<Result<void>> {
    if (i->secure) co_return co_await detail::write_message(*i->secure, std::move(t), false);
    co_return co_await detail::write_message(*i->plain, std::move(t), false);
  };
  co_return co_await on(impl_->strand, run(impl_, std::move(text)));
}

Task<void> Client::close() {
  if (!impl_) co_return;
  auto run = [](std::shared_ptr<Impl> i) -> Task<void> {
    if (i->secure)
      co_await detail::close(*i->secure);
    else
      co_await detail::close(*i->plain);
  };
  co_await on(impl_->strand, run(impl_));
}

}  // namespace platform::websocket
