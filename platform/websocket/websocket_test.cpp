#include "platform/websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "platform/websocket/websocket_internal.hpp"
#include "tests/support/tls/test_pki.hpp"
#include "tests/support/tls/tls_front.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using platform::websocket::Client;
using platform::websocket::Message;
using platform::websocket::Options;
using platform::websocket::Result;
namespace pki = quarn::test_pki;
using quarn::test_tls::TlsFront;

// Every address the tests open carries a credential in its query, as the tunnel's does; no failure may repeat it.
constexpr std::string_view kPathAndQuery = "/tunnel?access=SECRET-one-time-credential";

std::string address(std::string_view scheme, std::string_view host, unsigned short port) {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port) + std::string(kPathAndQuery);
}

void expect_no_address(const std::string& failure) {
  for (std::string_view part : {std::string_view("SECRET"), std::string_view("access="), std::string_view("/tunnel")})
    EXPECT_EQ(failure.find(part), std::string::npos) << "the failure repeats the address: " << failure;
}

// The peer: accepts the opening handshake, echoes one message, then closes.
template <class Next>
asio::awaitable<void> echo_once(ws::stream<Next>& peer) {
  auto [aec] = co_await peer.async_accept(asio::as_tuple(asio::use_awaitable));
  if (aec) co_return;
  beast::flat_buffer buffer;
  auto [rec, rn] = co_await peer.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  peer.binary(peer.got_binary());
  auto [wec, wn] = co_await peer.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return;
  auto [cec] = co_await peer.async_close(ws::close_code::normal, asio::as_tuple(asio::use_awaitable));
  (void)cec;
}

// A plain WebSocket peer that echoes one message.
asio::awaitable<void> plain_echo(tcp::socket socket) {
  ws::stream<tcp::socket> peer(std::move(socket));
  co_await echo_once(peer);
}

// A server on 127.0.0.1 running `serve` on each connection, on its own thread.
class Server {
 public:
  using Serve = std::function<asio::awaitable<void>(tcp::socket)>;
  explicit Server(Serve serve) : serve_(std::move(serve)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return port_; }
  std::string url(std::string_view scheme = "ws", std::string_view host = "127.0.0.1") const {
    return address(scheme, host, port_);
  }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve_(std::move(socket)), asio::detached);
    }
  }

  Serve serve_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
};

TEST(WebSocketClient, RoundTripAndThePeersClose) {
  Server server(plain_echo);
  auto got = platform::rt::test::run([&]() -> asio::awaitable<Result<std::vector<std::optional<Message>>>> {
    auto ex = co_await asio::this_coro::executor;
    auto client = co_await Client::connect(ex, server.url());
    if (!client) co_return platform::base::unexpected(client.error());
    auto written = co_await client->write_binary(std::string("ping\0pong", 9));
    if (!written) co_return platform::base::unexpected(written.error());
    std::vector<std::optional<Message>> read;
    for (int i = 0; i < 2; ++i) {
      auto m = co_await client->read();
      if (!m) co_return platform::base::unexpected(m.error());
      read.push_back(std::move(*m));
    }
    co_await client->close();
    co_return read;
  }());
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 2u);
  ASSERT_TRUE((*got)[0]);
  EXPECT_TRUE((*got)[0]->binary);
  EXPECT_EQ((*got)[0]->payload, std::string("ping\0pong", 9));
  EXPECT_FALSE((*got)[1]) << "the peer's close frame is the end of the stream, not an error";
}

TEST(WebSocketClient, ConnectFailuresAreValues) {
  unsigned short closed_port = 0;
  {
    Server gone([](tcp::socket) -> asio::awaitable<void> { co_return; });
    closed_port = gone.port();
  }
  Server not_websocket([](tcp::socket socket) -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    auto [rec, rn] = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    static const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    (void)rec, (void)rn, (void)wec, (void)wn;
  });
  const std::string closed = "ws://127.0.0.1:" + std::to_string(closed_port) + std::string(kPathAndQuery);
  const std::string not_ws_host = "127.0.0.1:" + std::to_string(not_websocket.port());
  const std::string query(kPathAndQuery);
  struct Case {
    std::string url;
    std::string failure_prefix;
    Options options = {};
  };
  const Case cases[] = {
      {"http://127.0.0.1" + query, "not a ws:// or wss:// address"},
      {"ws://:80" + query, "not a ws:// or wss:// address"},
      {"wss://[::1" + query, "not a ws:// or wss:// address"},
      {closed, "couldn't connect to 127.0.0.1:" + std::to_string(closed_port) + ": "},
      {not_websocket.url(), "the WebSocket handshake with " + not_ws_host + " failed: "},
      {"wss://127.0.0.1:1" + query,
       "couldn't load the trusted certificates in /nonexistent/quarn-ca.pem: ",
       {.ca_file = "/nonexistent/quarn-ca.pem", .headers = {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = platform::rt::test::run([&]() -> asio::awaitable<Result<Client>> {
      co_return co_await Client::connect(co_await asio::this_coro::executor, c.url, c.options);
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.failure_prefix)) << r.error();
    expect_no_address(r.error());
  }
}

// Connects to `url`, sends "ping" and gives back the echo.
Result<std::string> echo(const std::string& url, const Options& options,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  return platform::rt::test::run([&]() -> asio::awaitable<Result<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    auto client = co_await Client::connect(ex, url, options);
    if (!client) co_return platform::base::unexpected(client.error());
    asio::steady_timer timer(ex, pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto written = co_await client->write_binary("ping");
    if (!written) co_return platform::base::unexpected(written.error());
    auto m = co_await client->read();
    if (!m) co_return platform::base::unexpected(m.error());
    co_await client->close();
    if (!*m) co_return platform::base::unexpected(std::string("closed without an echo"));
    co_return (*m)->payload;
  }());
}

// A plain peer running `serve`, behind a TLS front with `identity`.
struct TlsServer {
  TlsServer(const pki::Pem& identity, Server::Serve serve)
      : plain(std::move(serve)), front(identity, "127.0.0.1", plain.port()) {}
  std::string url(std::string_view host) const { return address("wss", host, front.port()); }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(front.port()); }
  Server plain;
  TlsFront front;
};

using pki::trusted;

TEST(WebSocketTls, ChainValidityAndNameAreChecked) {
  pki::Authority stranger("Somebody Else's Root");
  const auto days = [](int n) { return std::chrono::seconds(n * 24 * 3600); };
  struct Case {
    const char* what;
    pki::LeafSpec leaf;
    bool signed_by_stranger = false;
    bool trust_test_root = true;
    std::string host = "localhost";
    std::string refusal;  // after "the certificate of <host>:<port> was refused: "; empty: the echo comes back
  };
  const Case cases[] = {
      {"a trusted chain naming the host", {}, false, true, "localhost", ""},
      {"an address literal named in an IP SAN",
       {.common_name = "127.0.0.1", .dns_names = {}, .ip_addresses = {"127.0.0.1"}},
       false,
       true,
       "127.0.0.1",
       ""},
      {"a chain to an unknown root", {}, true, true, "localhost", "unable to get local issuer certificate"},
      {"the test root not added to the trust", {}, false, false, "localhost", "unable to get local issuer certificate"},
      {"an expired certificate",
       {.not_before = days(-30), .not_after = days(-1)},
       false,
       true,
       "localhost",
       "certificate has expired"},
      {"another host's certificate",
       {.common_name = "other.example", .dns_names = {"other.example"}},
       false,
       true,
       "localhost",
       "hostname mismatch"},
      {"the host only in the common name",
       {.common_name = "localhost", .dns_names = {}},
       false,
       true,
       "localhost",
       "hostname mismatch"},
      {"an address literal not among the names", {}, false, true, "127.0.0.1", "IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pki::Authority& signer = c.signed_by_stranger ? stranger : trusted().authority;
    TlsServer peer(signer.issue(c.leaf), plain_echo);
    Options options;
    if (c.trust_test_root) options.ca_file = trusted().file.path();
    auto r = echo(peer.url(c.host), options);
    EXPECT_EQ(peer.front.accepted(), 1);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, "ping");
    } else {
      ASSERT_FALSE(r) << "accepted";
      EXPECT_EQ(r.error(), "the certificate of " + c.host + ":" + std::to_string(peer.front.port()) +
                               " was refused: " + c.refusal);
      expect_no_address(r.error());
    }
  }
}

// A peer that takes the connection and then says nothing.
asio::awaitable<void> silent(tcp::socket socket) {
  char sink[4096];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

TEST(WebSocketOpeningLimit, APeerThatNeverAnswersFailsAtTheLimit) {
  const pki::Pem identity = trusted().authority.issue({.dns_names = {}, .ip_addresses = {"127.0.0.1"}});
  Server no_tls(silent);
  TlsServer no_upgrade(identity, silent);
  struct Case {
    const char* what;
    std::string url;
    std::string failure;
  };
  const std::string none = " failed: no answer within the opening limit";
  const Case cases[] = {
      {"no upgrade over TCP", no_tls.url("ws"), "the WebSocket handshake with " + no_tls.host_port() + none},
      {"no TLS handshake", no_tls.url("wss"), "the TLS handshake with " + no_tls.host_port() + none},
      {"no upgrade after TLS", no_upgrade.url("127.0.0.1"),
       "the WebSocket handshake with " + no_upgrade.host_port() + none},
  };
  const auto limit = std::chrono::milliseconds(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    auto r = echo(c.url, {.ca_file = trusted().file.path(), .open_limit = limit, .headers = {}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << "opened";
    EXPECT_EQ(r.error(), c.failure);
    expect_no_address(r.error());
    EXPECT_GE(took, limit);
    EXPECT_LT(took, Options{}.open_limit) << "the limit given was not the one applied";
  }
}

TEST(WebSocketOpeningLimit, AnOpenConnectionOutlivesIt) {
  const pki::Pem identity = trusted().authority.issue({});
  TlsServer secure(identity, plain_echo);
  Server plain(plain_echo);
  // The pause after the opening carries the use past the limit. A machine too loaded to finish a handshake within
  // the limit makes the opening fail at the limit, which is the limit doing its work: that try says nothing about
  // an open connection, so the limit doubles and the test tries again.
  for (const std::string& url : {plain.url("ws"), secure.url("localhost")}) {
    SCOPED_TRACE(url);
    Options options{.ca_file = trusted().file.path(), .open_limit = std::chrono::milliseconds(500), .headers = {}};
    auto r = echo(url, options, options.open_limit + std::chrono::milliseconds(500));
    while (!r && r.error().ends_with("no answer within the opening limit") &&
           options.open_limit < std::chrono::minutes(1)) {
      options.open_limit *= 2;
      r = echo(url, options, options.open_limit + std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "ping");
  }
}

// The client's steps over an in-memory stream whose nth operation fails, for n = 0, 1, ... until all get through:
// every earlier run must end with the stream's own error in its value (no crash, no hang, no error swallowed).
TEST(WebSocketOverFailingStream, EachFailureIsAValue) {
  const std::string failure = beast::error_code(beast::test::error::test_failure).message();
  bool through = false;
  int n = 0;
  for (; n < 1000 && !through; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    asio::io_context io;
    beast::test::fail_count fails(static_cast<std::size_t>(n));
    ws::stream<beast::test::stream> client(io, fails);
    ws::stream<beast::test::stream> peer(io);
    client.next_layer().connect(peer.next_layer());
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await echo_once(peer);
          peer.next_layer().close();
        },
        asio::detached);
    std::optional<Result<void>> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          got = co_await [&]() -> platform::websocket::Task<Result<void>> {
            namespace detail = platform::websocket::detail;
            if (auto r = co_await detail::open(client, "peer:80", "/tunnel"); !r) co_return r;
            if (auto r = co_await detail::write_message(client, "ping"); !r) co_return r;
            auto echo = co_await detail::read_message(client, std::string());
            if (!echo) co_return platform::base::unexpected(echo.error());
            if (!*echo || (*echo)->payload != "ping") co_return platform::base::unexpected(std::string("no echo"));
            auto end = co_await detail::read_message(client, std::string());
            if (!end) co_return platform::base::unexpected(end.error());
            if (*end) co_return platform::base::unexpected(std::string("a message after the close"));
            co_return Result<void>{};
          }();
          client.next_layer().close();
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(got) << "the client hung";
    if (*got) {
      through = true;
    } else {
      EXPECT_TRUE(got->error().ends_with(failure)) << got->error();
    }
  }
  EXPECT_TRUE(through);
  EXPECT_GT(n, 3) << "too few operations to have covered the failures";
}

}  // namespace
