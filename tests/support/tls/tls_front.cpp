#include "tests/support/tls/tls_front.hpp"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quarn::test_tls {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// How long a client gets to answer the front's close_notify before the socket is closed under it.
constexpr std::chrono::seconds kCloseLimit{2};

void check(const error_code& ec, const char* what) {
  if (!ec) return;
  std::fprintf(stderr, "TLS front: %s failed: %s\n", what, ec.message().c_str());
  std::abort();
}

// One carried connection. Both pumps run on the front's one thread, so the flags need no lock.
struct Link {
  Link(tcp::socket socket, ssl::context& tls)
      : client(std::move(socket), tls), target(client.get_executor()), up_done(client.get_executor()) {
    up_done.expires_at(asio::steady_timer::time_point::max());
  }
  ssl::stream<tcp::socket> client;
  tcp::socket target;
  asio::steady_timer up_done;  // cancelled when the client-to-target pump has ended
  bool ending = false;         // one side has ended: the other pump stops
  bool up_ended = false;
};

// Copies `from` to `to` until either fails or the link is ending.
template <class From, class To>
asio::awaitable<void> copy(From& from, To& to, const Link& l) {
  std::array<char, 16384> bytes;
  for (;;) {
    auto [rec, n] = co_await from.async_read_some(asio::buffer(bytes), kAwait);
    if (rec || l.ending) co_return;
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(bytes.data(), n), kAwait);
    if (wec) co_return;
  }
}

// Client to target. When the client ends first, both sockets close at once.
asio::awaitable<void> up(std::shared_ptr<Link> l) {
  co_await copy(l->client, l->target, *l);
  l->up_ended = true;
  l->up_done.cancel();
  if (l->ending) co_return;
  l->ending = true;
  error_code ec;
  l->target.close(ec);
  l->client.next_layer().close(ec);
}

// Target to client. When the target ends first, the client's TLS is ended cleanly: its pending read is cancelled
// (a TLS shutdown must not read beside it), then close_notify goes out, within a limit.
asio::awaitable<void> down(std::shared_ptr<Link> l) {
  co_await copy(l->target, l->client, *l);
  if (l->ending) co_return;
  l->ending = true;
  error_code ec;
  l->target.close(ec);
  l->client.next_layer().cancel(ec);
  if (!l->up_ended) co_await l->up_done.async_wait(kAwait);
  asio::steady_timer limit(l->client.get_executor(), kCloseLimit);
  limit.async_wait([l](const error_code& e) {
    error_code ignored;
    if (!e) l->client.next_layer().close(ignored);
  });
  co_await l->client.async_shutdown(kAwait);
  limit.cancel();
  l->client.next_layer().close(ec);
}

}  // namespace

struct TlsFront::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  tcp::resolver::results_type target;
  unsigned short port = 0;
  std::atomic<int> accepted{0};
  std::thread thread;

  asio::awaitable<void> carry(tcp::socket socket) {
    auto l = std::make_shared<Link>(std::move(socket), tls);
    auto [hec] = co_await l->client.async_handshake(ssl::stream_base::server, kAwait);
    if (hec) co_return;
    auto [cec, at] = co_await asio::async_connect(l->target, target, kAwait);
    if (cec) co_return;
    // Small writes (an SSH window adjust, a short reply) go at once, as through the fronts this one stands for.
    error_code ec;
    l->client.next_layer().set_option(tcp::no_delay(true), ec);
    l->target.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(io, up(l), asio::detached);
    asio::co_spawn(io, down(l), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      ++accepted;
      asio::co_spawn(io, carry(std::move(socket)), asio::detached);
    }
  }
};

TlsFront::TlsFront(const test_pki::Pem& identity, const std::string& target_host, unsigned short target_port)
    : impl_(std::make_unique<Impl>()) {
  error_code ec;
  impl_->tls.use_certificate_chain(asio::buffer(identity.certificate), ec);
  check(ec, "loading the certificate");
  impl_->tls.use_private_key(asio::buffer(identity.key), ssl::context::pem, ec);
  check(ec, "loading the key");
  impl_->target = tcp::resolver(impl_->io).resolve(target_host, std::to_string(target_port), ec);
  check(ec, "resolving the target");
  const tcp::endpoint here(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(here.protocol(), ec);
  check(ec, "opening the listening socket");
  impl_->acceptor.bind(here, ec);
  check(ec, "binding 127.0.0.1");
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  check(ec, "listening");
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TlsFront::~TlsFront() {
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short TlsFront::port() const { return impl_->port; }

int TlsFront::accepted() const { return impl_->accepted; }

}  // namespace quarn::test_tls
