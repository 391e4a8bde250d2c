#include "platform/websocket/websocket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "platform/websocket/websocket_internal.hpp"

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

// Runs `task` on the connection's strand; what it throws (an allocation) becomes its failure, not the caller's.
template <class T>
Task<Result<T>> on(const asio::strand<Executor>& strand, Task<Result<T>> task) {
  std::string failure;
  try {
    co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return base::unexpected("the WebSocket failed: " + failure);
}

Task<void> on(const asio::strand<Executor>& strand, Task<void> task) {
  try {
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  } catch (const std::exception&) {
  }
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
    const std::string host = a.host + ":" + a.port;
    tcp::resolver resolver(i->strand);
    auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return base::unexpected("couldn't resolve " + a.host + ": " + rec.message());
    auto& layer = beast::get_lowest_layer(i->stream);
    auto [cec, ep] = co_await layer.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) co_return base::unexpected("couldn't connect to " + host + ": " + cec.message());
    co_return co_await detail::open(i->stream, host, a.target);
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
    co_return co_await detail::read_message(i->stream, i->buffer);
  };
  co_return co_await on(impl_->strand, run(impl_));
}

Task<Result<void>> Client::write_binary(std::string bytes) {
  if (!impl_) co_return base::unexpected(std::string("not connected"));
  auto run = [](std::shared_ptr<Impl> i, std::string b) -> Task<Result<void>> {
    co_return co_await detail::write_message(i->stream, std::move(b));
  };
  co_return co_await on(impl_->strand, run(impl_, std::move(bytes)));
}

Task<void> Client::close() {
  if (!impl_) co_return;
  auto run = [](std::shared_ptr<Impl> i) -> Task<void> { co_await detail::close(i->stream); };
  co_await on(impl_->strand, run(impl_));
}

}  // namespace platform::websocket
