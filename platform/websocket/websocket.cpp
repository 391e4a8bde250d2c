#include "platform/websocket/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace platform::websocket {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;

struct Client::Impl {
  explicit Impl(Executor ex) : strand(asio::make_strand(ex)), stream(strand) {}
  asio::strand<Executor> strand;
  ws::stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
};

namespace {

// The largest message the SSH tunnel writes in one go is a pipe read (32 KiB) plus a little.
constexpr std::size_t kWriteBufferBytes = 65536;

struct Address {
  std::string host, port, target;
};

std::optional<Address> parse_ws_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  Address a;
  a.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    a.host = std::string(authority);
    a.port = "80";
  } else {
    a.host = std::string(authority.substr(0, colon));
    a.port = std::string(authority.substr(colon + 1));
  }
  if (a.host.empty() || a.port.empty()) return std::nullopt;
  return a;
}

template <class T>
Task<T> on(const asio::strand<Executor>& strand, Task<T> task) {
  co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

}  // namespace

Client::Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Task<Result<Client>> Client::connect(Executor executor, std::string url) {
  auto address = parse_ws_url(url);
  if (!address) co_return base::unexpected("not a ws:// address: " + url);
  auto impl = std::make_shared<Impl>(executor);
  auto run = [](std::shared_ptr<Impl> i, Address a) -> Task<Result<void>> {
    tcp::resolver resolver(i->strand);
    auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return base::unexpected(rec.message());
    auto& layer = beast::get_lowest_layer(i->stream);
    auto [cec, ep] = co_await layer.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) co_return base::unexpected(cec.message());
    std::string host = a.host + ":" + a.port;
    auto [hec] = co_await i->stream.async_handshake(host, a.target, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return base::unexpected(hec.message());
    i->stream.binary(true);
    // One frame per message, masked in one pass: Beast's defaults cut each message into 4 KiB frames and mask it
    // 4 KiB at a time, one socket write each.
    i->stream.auto_fragment(false);
    i->stream.write_buffer_bytes(kWriteBufferBytes);
    co_return Result<void>{};
  };
  auto r = co_await on(impl->strand, run(impl, std::move(*address)));
  if (!r) co_return base::unexpected(std::move(r).error());
  Client c;
  c.impl_ = std::move(impl);
  co_return c;
}

Task<Result<std::optional<Message>>> Client::read() {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i) -> Task<Result<std::optional<Message>>> {
    i->buffer.clear();
    auto [ec, n] = co_await i->stream.async_read(i->buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == ws::error::closed) co_return std::optional<Message>();
    if (ec) co_return base::unexpected(ec.message());
    Message m;
    m.binary = i->stream.got_binary();
    m.payload = beast::buffers_to_string(i->buffer.data());
    co_return std::optional<Message>(std::move(m));
  };
  co_return co_await on(impl_->strand, run(impl_));
}

Task<Result<void>> Client::write_binary(std::string bytes) {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i, std::string b) -> Task<Result<void>> {
    auto [ec, n] = co_await i->stream.async_write(asio::buffer(b), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return base::unexpected(ec.message());
    co_return Result<void>{};
  };
  co_return co_await on(impl_->strand, run(impl_, std::move(bytes)));
}

Task<void> Client::close() {
  if (!impl_) co_return;
  auto run = [](std::shared_ptr<Impl> i) -> Task<void> {
    if (!i->stream.is_open()) co_return;
    auto [ec] = co_await i->stream.async_close(ws::close_code::normal, asio::as_tuple(asio::use_awaitable));
    (void)ec;
  };
  co_await on(impl_->strand, run(impl_));
}

}  // namespace platform::websocket
