/*
 * These tests drive the HTTP client end to end against servers on the loopback interface, and its
 * lower-level exchange functions over in-memory streams that fail at a chosen operation. Each
 * server runs its own `io_context` on a second thread, so the test thread can block on a call
 * while the server answers it. `answer` is the server side shared by the one-shot `Server` and the
 * in-memory tests, while `KeepAliveServer` has a loop of its own because it must count and reuse
 * connections. Most behaviour is laid out in case tables, with a fresh server for each case, so no
 * connection or count carries over from one case to the next.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_internal.hpp"
#include "platform/rt/test_support.hpp"
#include "tests/support/tls/test_pki.hpp"
#include "tests/support/tls/tls_front.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace pki = quarn::test_pki;
using tcp = asio::ip::tcp;
using platform::http::Client;
using platform::http::Error;
using platform::http::Options;
using platform::http::Request;
using platform::http::Response;
using quarn::test_tls::TlsFront;
using Result = platform::base::Result<Response, Error>;

constexpr std::uint64_t kMiB = 1024 * 1024;

// What a test server answers: `text` as it stands, then `flood` bytes of filler (as chunks of the chunked coding when
// `chunked`), until the peer stops reading.
struct Reply {
  // Sent byte for byte, status line and headers included, so a case can announce a length that its
  // body doesn't have.
  std::string text;
  // Counts body bytes, without the chunk framing, and is rounded up to whole pieces of 65536: 64
  // MiB makes 1024 writes, 1 byte would still make one.
  std::uint64_t flood = 0;
  bool chunked = false;
};

// The length is taken from `body`, so ok("hello") announces 5. It says `Connection: close` because
// `Server` answers once per connection and then drops the socket.
Reply ok(std::string body) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
}

// A template so that one server side runs over a TCP socket, a TLS stream and Beast's test stream.
// Both parameters are references held across suspensions, so the caller must keep them alive until
// the coroutine ends. It reads one request, ignores what it asks for, and returns quietly on an
// error, since a client that hangs up early is an expected outcome here.
template <class Stream>
asio::awaitable<void> answer(Stream& stream, const Reply& reply) {
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> request;
  // `as_tuple` delivers the error as a value; without it a client hanging up would throw out of
  // the coroutine.
  auto [rec, rn] = co_await bhttp::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return;
  auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(reply.text), asio::as_tuple(asio::use_awaitable));
  if (wec) co_return;
  constexpr std::size_t piece = 65536;
  std::string filler(piece, 'x');
  // The chunk size is hexadecimal: 10000 is 65536, the value of `piece`, so the two must change
  // together. No closing zero-length chunk is ever sent, which leaves the chunked body unfinished.
  if (reply.chunked) filler = "10000\r\n" + filler + "\r\n";
  for (std::uint64_t sent = 0; sent < reply.flood; sent += piece) {
    auto [fec, fn] = co_await asio::async_write(stream, asio::buffer(filler), asio::as_tuple(asio::use_awaitable));
    // The usual way out of a flood: the client has passed its limit and closed, so the next write
    // fails.
    if (fec) co_return;
  }
}

// A server on 127.0.0.1 answering every connection with `reply`; with `identity`, reached through a TLS front that
// has it.
class Server {
 public:
  // The socket is already listening when the thread starts, so a client that connects before the
  // first accept is queued rather than refused. The TLS front comes last because it needs the port
  // number that the bind produced.
  explicit Server(Reply reply, std::optional<pki::Pem> identity = std::nullopt) : reply_(std::move(reply)) {
    acceptor_.open(tcp::v4());
    // Port 0 lets the system pick a free port, so tests running side by side don't collide;
    // `local_endpoint` then tells which one it was.
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Spawned before `run` is called: an `io_context` with no work returns from `run` at once, and
    // the thread would end without serving.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    if (identity) front_.emplace(*identity, "127.0.0.1", port_);
  }
  // The front goes first, while the server behind it still runs. `stop` is needed because the
  // accept loop always has a wait pending, so `run` wouldn't return by itself. The join must come
  // before the members are destroyed, as the thread uses them.
  ~Server() {
    front_.reset();
    io_.stop();
    thread_.join();
  }
  std::string url(const std::string& host) const {
    return (front_ ? "https://" : "http://") + host + ":" + std::to_string(front_ ? front_->port() : port_) + "/hello";
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Each connection gets its own coroutine, so a long flood on one doesn't hold up accepting
      // the next.
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  // The socket is taken by value to live in the coroutine's frame. It closes when the coroutine
  // ends, and that close is what ends a body sent without a length.
  asio::awaitable<void> serve(tcp::socket socket) { co_await answer(socket, reply_); }

  Reply reply_;
  // Declared before `acceptor_`, which is constructed from it, and after `reply_`, which the
  // coroutines it holds refer to. Members are destroyed in reverse, so this order matters at both
  // ends.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
  std::optional<TlsFront> front_;
};

// One call on a client of its own, so nothing is kept from one `get` to the next; tests of
// connection reuse build their client themselves. An empty `body_limit` leaves the client's limit
// in force.
Result get(const std::string& url, Options options = {}, std::optional<std::uint64_t> body_limit = std::nullopt) {
  auto client = Client::build(std::move(options));
  // A client that can't be built ends in the same error type as a failed call, so the tests have
  // one result to look at.
  if (!client) return platform::base::unexpected(client.error());
  Request request;
  request.url = url;
  request.body_limit = body_limit;
  return platform::rt::test::run(client->send(std::move(request)));
}

using pki::trusted;

// Each case issues a leaf certificate, serves it and makes one call. Failures are compared with
// the full message, so a certificate refused for the wrong reason fails the test too.
TEST(HttpTls, ChainValidityAndNameAreChecked) {
  // A second authority whose root is never put in the client's trust file; what it signs must be
  // refused even though the names and dates are fine.
  pki::Authority stranger("Somebody Else's Root");
  // Joined with a case's `failure` to make the whole message, for example "the certificate of
  // localhost was refused: certificate has expired".
  const std::string refused = "the certificate of ";
  struct Case {
    const char* what;
    pki::LeafSpec leaf;
    bool signed_by_stranger = false;
    // When false, `ca_file` stays unset and the client has only its default trust, which doesn't
    // include the test root.
    bool trust_test_root = true;
    std::string host = "localhost";
    std::string failure;  // empty: the call goes through
  };
  // Offsets in seconds, negative for the past: days(-1) is -86400, so a leaf running from
  // days(-30) to days(-1) ended a day ago.
  const auto days = [](int n) { return std::chrono::seconds(n * 24 * 3600); };
  const Case cases[] = {
      {"a trusted chain naming the host", {}, false, true, "localhost", ""},
      {"an address literal named in an IP SAN",
       {.common_name = "127.0.0.1", .dns_names = {}, .ip_addresses = {"127.0.0.1"}},
       false,
       true,
       "127.0.0.1",
       ""},
      {"a chain to an unknown root",
       {},
       true,
       true,
       "localhost",
       "localhost was refused: unable to get local issuer certificate"},
      {"the test root not added to the trust",
       {},
       false,
       false,
       "localhost",
       "localhost was refused: unable to get local issuer certificate"},
      {"an expired certificate",
       {.not_before = days(-30), .not_after = days(-1)},
       false,
       true,
       "localhost",
       "localhost was refused: certificate has expired"},
      {"a certificate not valid yet",
       {.not_before = days(1), .not_after = days(30)},
       false,
       true,
       "localhost",
       "localhost was refused: certificate is not yet valid"},
      {"another host's certificate",
       {.common_name = "other.example", .dns_names = {"other.example"}},
       false,
       true,
       "localhost",
       "localhost was refused: hostname mismatch"},
      {"the host only in the common name",
       {.common_name = "localhost", .dns_names = {}},
       false,
       true,
       "localhost",
       "localhost was refused: hostname mismatch"},
      {"an address literal not among the names",
       {},
       false,
       true,
       "127.0.0.1",
       "127.0.0.1 was refused: IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pki::Authority& signer = c.signed_by_stranger ? stranger : trusted().authority;
    Server server(ok("hello"), signer.issue(c.leaf));
    Options options;
    if (c.trust_test_root) options.ca_file = trusted().file.path();
    auto r = get(server.url(c.host), options);
    if (c.failure.empty()) {
      // An ASSERT rather than an EXPECT, because the lines after it read the response, which a
      // failed result doesn't hold.
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, 200u);
      EXPECT_EQ(r->body, "hello");
    } else {
      ASSERT_FALSE(r) << "accepted";
      EXPECT_EQ(r.error().message, refused + c.failure);
    }
  }
}

TEST(HttpTls, ABodyEndedByTheServersCloseArrivesWhole) {
  // No length: the body ends with the stream, which over TLS is the close_notify, not the TCP close alone.
  Server server({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello, whole"}, trusted().authority.issue({}));
  Options options;
  options.ca_file = trusted().file.path();
  auto r = get(server.url("localhost"), options);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "hello, whole");
}

// The trust file is read when the client is built, so a bad path shows up there and not at the
// first call. Only the start of the message is compared; the reason after it isn't fixed by this
// test.
TEST(HttpTls, AnUnreadableTrustFileIsAClearFailure) {
  Options options;
  options.ca_file = "/nonexistent/quarn-ca.pem";
  auto client = Client::build(options);
  ASSERT_FALSE(client);
  EXPECT_TRUE(
      client.error().message.starts_with("couldn't load the trusted certificates in /nonexistent/quarn-ca.pem: "))
      << client.error().message;
}

TEST(HttpBodyLimit, AnswersOverTheLimitAreRefusedPromptly) {
  const std::string too_large = "the answer is larger than its limit of 4 MiB";
  // One MiB over the default limit, and under the 8 MiB that two cases raise it to.
  const std::string five_mib(5 * kMiB, 'y');
  struct Case {
    const char* what;
    Reply reply;
    std::uint64_t client_limit = platform::http::kDefaultBodyLimit;
    // Takes precedence over `client_limit` in both directions: 8 MiB lets a 5 MiB body through
    // under the default limit, and 9 bytes refuses a 10-byte body that the default would allow.
    std::optional<std::uint64_t> call_limit;
    std::string failure;  // empty: the whole body arrives
  };
  // The limit is inclusive: exactly 4 MiB arrives, while 10 bytes against a limit of 9 is refused.
  // The cases also cover the ways a body can be framed, because an announced length can be refused
  // from the headers alone but the other two only by counting what arrives.
  const Case cases[] = {
      {"an announced length of 100 GB",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\nxx", 0, false},
       platform::http::kDefaultBodyLimit,
       std::nullopt,
       too_large},
      {"a body without a length that never ends",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 64 * kMiB, false},
       platform::http::kDefaultBodyLimit,
       std::nullopt,
       too_large},
      {"a chunked body that never ends",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 64 * kMiB, true},
       platform::http::kDefaultBodyLimit,
       std::nullopt,
       too_large},
      {"a 5 MiB body", ok(five_mib), platform::http::kDefaultBodyLimit, std::nullopt, too_large},
      {"a 5 MiB body under the call's raised limit", ok(five_mib), platform::http::kDefaultBodyLimit, 8 * kMiB, ""},
      {"a 5 MiB body under the client's raised limit", ok(five_mib), 8 * kMiB, std::nullopt, ""},
      {"a body at the limit exactly", ok(std::string(4 * kMiB, 'z')), platform::http::kDefaultBodyLimit, std::nullopt,
       ""},
      {"a call's limit in bytes", ok("0123456789"), platform::http::kDefaultBodyLimit, 9,
       "the answer is larger than its limit of 9 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.reply);
    const auto start = std::chrono::steady_clock::now();
    Options options;
    // Deliberately longer than the 30 seconds checked below, so a client that merely waited for
    // its time-out would be caught by the elapsed time.
    options.total_timeout = std::chrono::seconds(60);
    options.body_limit = c.client_limit;
    auto r = get(server.url("127.0.0.1"), options, c.call_limit);
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      // The body's size is what follows the blank line: `find` gives where the 4-byte separator
      // starts, so that position and 4 more are taken off the total. The flood isn't counted,
      // which holds because no case that succeeds has one.
      EXPECT_EQ(r->body.size(), c.reply.text.size() - c.reply.text.find("\r\n\r\n") - 4);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.failure);
      // Refused as the limit is passed, not when the server gives up or the time-out strikes.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
}

TEST(HttpBodyLimit, AnAllocationThatFailsIsAnErrorValue) {
  // With the limit lifted, the announced 100 GB is reserved up front: where memory can't be had that must be this
  // call's failure, not the end of the process; where it can, the short body is the failure.
  Server server({"HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\nxx"});
  // The largest 64-bit value as this call's limit, so that the announced length isn't refused for
  // its size.
  auto r = get(server.url("127.0.0.1"), {}, std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(r);
  // "partial message" is Beast's text for a stream that ends before its announced length, here
  // after the two bytes "xx".
  EXPECT_TRUE(r.error().message == "not enough memory for the answer" || r.error().message == "partial message")
      << r.error().message;
}

// A plain server on 127.0.0.1 that answers every request on a connection with `reply` until the peer closes, and
// counts connections and requests. It closes a connection after each answer when `closes`, and once it has read
// request number `hang_up_at` (from 1, over all connections) it closes that connection without answering.
class KeepAliveServer {
 public:
  // The default `hang_up_at` of 0 never matches, since the first request is already counted as 1.
  KeepAliveServer(std::string reply, bool closes, int hang_up_at = 0)
      : reply_(std::move(reply)), closes_(closes), hang_up_at_(hang_up_at) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~KeepAliveServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hello"; }
  // Read on the test thread while the server thread counts, hence the atomic. A connection shows
  // here only once the accept loop has taken it, which can be later than the client's connect.
  int connections() const { return connections_; }
  int requests() const { return requests_; }
  // The Connection header of every request, in order.
  std::vector<std::string> connection_headers() const {
    // The server thread may be appending at this moment, so the list is copied under the lock and
    // the caller gets a snapshot.
    std::lock_guard lock(mu_);
    return connection_headers_;
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Counted before the connection is served, so by the time a request shows in `requests()`
      // its connection is already in `connections()`.
      ++connections_;
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    // Kept across the requests of one connection: a read may take in bytes of the next request,
    // and they must still be there for the next round.
    beast::flat_buffer buffer;
    for (;;) {
      // A new message each round, because Beast requires the one it reads into to have no earlier
      // contents.
      bhttp::request<bhttp::string_body> request;
      auto [rec, rn] = co_await bhttp::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      {
        // The lock's scope ends before the next `co_await`, so it is never held while the
        // coroutine is suspended. A request without the header is recorded as an empty string,
        // which the reuse test relies on.
        std::lock_guard lock(mu_);
        connection_headers_.emplace_back(request[bhttp::field::connection]);
      }
      // Counted after its header is stored, so a test that sees three requests also finds three
      // headers. Returning destroys the socket, and the client sees the connection close with no
      // answer.
      if (++requests_ == hang_up_at_) co_return;
      auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(reply_), asio::as_tuple(asio::use_awaitable));
      if (wec || closes_) co_return;
    }
  }

  std::string reply_;
  bool closes_;
  int hang_up_at_;
  std::atomic<int> connections_{0}, requests_{0};
  mutable std::mutex mu_;
  std::vector<std::string> connection_headers_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread thread_;
};

// Reuse is judged from outside by counting connections: three calls in a row over one connection
// mean it was kept each time, and three connections mean it never was.
TEST(HttpKeepAlive, OnlyAnAnswerReadToItsEndAndNotClosingLeavesTheConnectionForTheNext) {
  const std::string hi = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  struct Case {
    const char* what;
    std::string reply;
    // The server drops the connection after each answer without saying so in the headers, unless
    // the case's reply does.
    bool server_closes = false;
    int connections = 1;  // for three calls in a row
    std::string method = "GET";
    std::optional<std::uint64_t> call_limit = std::nullopt;
    bool calls_fail = false;
    Options options = {};
    std::chrono::milliseconds pause{0};  // between the calls
  };
  Options nothing_kept;
  nothing_kept.idle_per_origin = 0;
  Options short_idle;
  // Well under the 150 ms pause of the case that uses it, so the kept connection has expired by
  // the time the next call starts.
  short_idle.idle_timeout = std::chrono::milliseconds(50);
  // Most cases with three connections are ones where reuse would go wrong: stray bytes left behind
  // would be read as the start of the next answer, and so would the rest of a body given up at its
  // limit. The HEAD case is the opposite trap: its length of 5 describes a body that never comes,
  // and waiting for it would hang.
  const Case cases[] = {
      {.what = "a length-delimited answer", .reply = hi},
      {.what = "a chunked answer",
       .reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"},
      {.what = "a 204 without a body", .reply = "HTTP/1.1 204 No Content\r\n\r\n"},
      {.what = "the answer to HEAD, announcing a body it doesn't carry",
       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       .method = "HEAD"},
      {.what = "an answer saying Connection: close (the server keeps it open)",
       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
       .connections = 3},
      {.what = "an HTTP/1.0 answer", .reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", .connections = 3},
      {.what = "an HTTP/1.0 answer offering keep-alive",
       .reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi",
       .connections = 3},
      {.what = "a body that ends with the connection",
       .reply = "HTTP/1.1 200 OK\r\n\r\nhi",
       .server_closes = true,
       .connections = 3},
      {.what = "an answer followed by stray bytes", .reply = hi + "HTTP/1.1 200 OK\r\n", .connections = 3},
      {.what = "a body over the call's limit, not read to its end",
       .reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
       .connections = 3,
       .call_limit = 4,
       .calls_fail = true},
      {.what = "a connection the server closed while it was idle",
       .reply = hi,
       .server_closes = true,
       .connections = 3},
      {.what = "a client that keeps none", .reply = hi, .connections = 3, .options = nothing_kept},
      {.what = "a connection idle longer than the client keeps one",
       .reply = hi,
       .connections = 3,
       .options = short_idle,
       .pause = std::chrono::milliseconds(150)},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeepAliveServer server(c.reply, c.server_closes);
    Options options = c.options;
    options.total_timeout = std::chrono::seconds(10);  // an answer the client misreads would hang until then
    // One client makes all three calls, because kept connections belong to the client; a new one
    // for each call would have none to reuse.
    auto client = Client::build(options);
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) {
      // Skipped before the first call, when no connection is kept yet.
      if (i > 0) std::this_thread::sleep_for(c.pause);
      Request request;
      request.method = c.method;
      request.url = server.url();
      request.body_limit = c.call_limit;
      auto r = platform::rt::test::run(client->send(std::move(request)));
      if (c.calls_fail) {
        ASSERT_FALSE(r) << "call " << i;
        continue;
      }
      ASSERT_TRUE(r) << "call " << i << ": " << r.error().message;
      EXPECT_EQ(r->status, c.reply.starts_with("HTTP/1.1 204") ? 204u : 200u);
    }
    // The server may still be counting the last connection when the third call was answered on an earlier one.
    EXPECT_TRUE(platform::rt::test::until([&] { return server.requests() == 3; }));
    EXPECT_EQ(server.connections(), c.connections);
    // A client that keeps no connections says so by sending `Connection: close`; the others send
    // no such header, which the server records as an empty string.
    const std::string asked = c.options.idle_per_origin == 0 ? "close" : "";
    for (const auto& h : server.connection_headers()) EXPECT_EQ(h, asked);
  }
}

// Once the server has read a request it may have acted on it, so the client must report the
// failure rather than repeat the request. Request 1 is answered on connection 1, request 2 is read
// there and dropped, and the third call needs connection 2.
TEST(HttpKeepAlive, ARequestTheServerReadOnAKeptConnectionIsNotSentAgain) {
  KeepAliveServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, 2);
  auto client = Client::build({});
  ASSERT_TRUE(client);
  Request request;
  request.url = server.url();
  ASSERT_TRUE(platform::rt::test::run(client->send(request)));
  auto r = platform::rt::test::run(client->send(request));
  ASSERT_FALSE(r) << "answered";
  EXPECT_EQ(r.error().message, "end of stream");
  // Still 2 after the failed call: a silent retry would have made it 3, and would have been
  // answered.
  EXPECT_EQ(server.requests(), 2);
  EXPECT_EQ(server.connections(), 1);
  // The broken connection must not go back among the kept ones, so this call succeeds on a fresh
  // one.
  ASSERT_TRUE(platform::rt::test::run(client->send(request)));
  EXPECT_EQ(server.connections(), 2);
}

// Which failures of an exchange leave the request unsent (the one case where it may go again): only a failed first
// write. Every later operation may follow bytes the server has read.
TEST(HttpOverFailingStream, OnlyAFailedFirstWriteLeavesTheRequestUnsent) {
  // Unlike the reply `ok` makes, this one has no `Connection: close`, so an exchange that gets
  // through must report the connection as reusable.
  const Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"};
  bool through = false;
  for (int n = 0; n < 100 && !through; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    asio::io_context io;
    // Shared by the reads and writes of the client's end, so `n` walks through the exchange's
    // operations in the order they happen. The server's end has no such counter and fails only as
    // a consequence.
    beast::test::fail_count fails(static_cast<std::size_t>(n));
    beast::test::stream client_end(io, fails);
    beast::test::stream server_end(io);
    client_end.connect(server_end);
    asio::co_spawn(io, answer(server_end, reply), asio::detached);
    std::optional<platform::http::detail::Exchanged> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          platform::http::detail::OutgoingRequest request{bhttp::verb::get, "/hello", 11};
          request.set(bhttp::field::host, "localhost");
          beast::flat_buffer buffer;
          got = co_await platform::http::detail::exchange_on(
              client_end, buffer, request, platform::http::kDefaultBodyLimit,
              std::chrono::steady_clock::now() + std::chrono::seconds(30));
          // Wakes the server side if it is still waiting for a request that never came. With both
          // coroutines finished, `run_for` returns early instead of using up its 20 seconds.
          client_end.close();
        },
        asio::detached);
    // Shorter than the exchange's 30-second deadline, so a hang leaves `got` empty here and isn't
    // mistaken for a time-out error.
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(got) << "the exchange hung";
    if (got->result) {
      through = true;
      EXPECT_TRUE(got->reusable);
      EXPECT_FALSE(got->nothing_written);
    } else {
      EXPECT_EQ(got->nothing_written, n <= 1);  // fail_count counts from 1: 0 and 1 both fail the first operation
      EXPECT_FALSE(got->reusable);
    }
  }
  // Tells a loop that ended in success from one that ran out of its 100 rounds.
  EXPECT_TRUE(through);
}

// The exchange over an in-memory stream whose nth operation fails, for n = 0, 1, ... until one gets through: every
// earlier run must end with the stream's own error as its value (no crash, no hang, no error swallowed).
void fail_each_operation(bool tls) {
  // The text of the error Beast's test stream gives at the chosen operation; any other message
  // means the exchange replaced or lost it.
  const std::string failure = beast::error_code(beast::test::error::test_failure).message();
  const pki::Pem identity = trusted().authority.issue({});
  asio::ssl::context server_tls(asio::ssl::context::tls_server);
  server_tls.use_certificate_chain(asio::buffer(identity.certificate));
  server_tls.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  // Sets up the client's context with the function under `detail` rather than by hand, and a
  // failure ends the helper before any round starts.
  ASSERT_TRUE(platform::http::detail::trust(client_tls, trusted().file.path()));
  const Reply reply = ok("hello");

  bool through = false;
  int n = 0;
  for (; n < 1000 && !through; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    asio::io_context io;
    beast::test::fail_count fails(static_cast<std::size_t>(n));
    beast::test::stream client_end(io, fails);
    beast::test::stream server_end(io);
    client_end.connect(server_end);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          if (!tls) {
            co_await answer(server_end, reply);
            server_end.close();
            co_return;
          }
          // Takes over the server's end, which stays connected to the client's; from here on it is
          // reached only through `get_lowest_layer`.
          beast::ssl_stream<beast::test::stream> stream(std::move(server_end), server_tls);
          auto [hec] =
              co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
          // If the handshake failed there is nobody to answer, but the stream is still closed
          // below so the client's side can't wait for more.
          if (!hec) {
            co_await answer(stream, reply);
            // Sends the close_notify, so the client can tell a finished stream from one that was
            // cut off.
            co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
          }
          beast::get_lowest_layer(stream).close();
        },
        asio::detached);
    std::optional<Result> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          platform::http::detail::OutgoingRequest request{bhttp::verb::get, "/hello", 11};
          request.set(bhttp::field::host, "localhost");
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          if (tls) {
            beast::ssl_stream<beast::test::stream> stream(std::move(client_end), client_tls);
            // The name to check is passed on its own, separately from the Host header; the leaf
            // made from the default specification is valid for `localhost`.
            got = co_await platform::http::detail::exchange_over_tls(
                stream, "localhost", request, platform::http::kDefaultBodyLimit, deadline, deadline);
            beast::get_lowest_layer(stream).close();
          } else {
            got = co_await platform::http::detail::exchange(client_end, request, platform::http::kDefaultBodyLimit,
                                                            deadline);
            client_end.close();
          }
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));
    ASSERT_TRUE(got) << "the exchange hung";
    if (*got) {
      EXPECT_EQ((*got)->body, "hello");
      through = true;
    } else {
      // Holds for failures during the TLS handshake as well: they must come out with the same
      // text, with nothing wrapped around it.
      EXPECT_EQ(got->error().message, failure);
    }
  }
  EXPECT_TRUE(through);
  // `n` is raised once more after the round that gets through, so success at 2 leaves 3. The plain
  // exchange therefore needs at least three rounds and the TLS one five, or the loop has hardly
  // tested anything.
  EXPECT_GT(n, tls ? 4 : 2) << "too few operations to have covered the failures";
}

TEST(HttpOverFailingStream, PlainExchange) { fail_each_operation(false); }
TEST(HttpOverFailingStream, TlsHandshakeAndExchange) { fail_each_operation(true); }

}  // namespace
