#include "platform/websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "platform/websocket/websocket_internal.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using platform::websocket::Client;
using platform::websocket::Message;
using platform::websocket::Result;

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
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/tunnel"; }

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
  Server server([](tcp::socket socket) -> asio::awaitable<void> {
    ws::stream<tcp::socket> peer(std::move(socket));
    co_await echo_once(peer);
  });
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
  const std::string closed = "ws://127.0.0.1:" + std::to_string(closed_port) + "/";
  const std::string not_ws_host = "127.0.0.1:" + std::to_string(not_websocket.port());
  struct Case {
    std::string url;
    std::string failure_prefix;
  };
  const Case cases[] = {
      {"http://127.0.0.1/", "not a ws:// address: http://127.0.0.1/"},
      {"ws://:80/", "not a ws:// address: ws://:80/"},
      {closed, "couldn't connect to 127.0.0.1:" + std::to_string(closed_port) + ": "},
      {not_websocket.url(), "the WebSocket handshake with " + not_ws_host + " failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = platform::rt::test::run([&]() -> asio::awaitable<Result<Client>> {
      co_return co_await Client::connect(co_await asio::this_coro::executor, c.url);
    }());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.failure_prefix)) << r.error();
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
            beast::flat_buffer buffer;
            auto echo = co_await detail::read_message(client, buffer);
            if (!echo) co_return platform::base::unexpected(echo.error());
            if (!*echo || (*echo)->payload != "ping") co_return platform::base::unexpected(std::string("no echo"));
            auto end = co_await detail::read_message(client, buffer);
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
