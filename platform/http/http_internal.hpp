#pragma once
// The parts of the HTTP client that run on any stream, so that the tests can drive them over an in-memory one.
// Beast and Asio SSL live here: include this only from http.cpp and its test.

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/http/http.hpp"

namespace platform::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using OutgoingRequest = bhttp::request<bhttp::string_body>;

// An answer's body as a string that reserves at most what the header announced (the parser has checked that against
// the body limit first) and turns a failed allocation into an error value, so no answer can end the process.
struct BoundedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      try {
        if (length) body_.reserve(static_cast<std::size_t>(*length));
      } catch (const std::exception&) {
        ec = std::make_error_code(std::errc::not_enough_memory);
      }
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      try {
        const std::size_t n = asio::buffer_size(buffers);
        const std::size_t old = body_.size();
        body_.resize(old + n);
        return asio::buffer_copy(asio::buffer(body_.data() + old, n), buffers);
      } catch (const std::exception&) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return 0;
      }
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The failure text of a transport or parser error; `body_limit` names the limit an answer went over.
std::string message_of(const beast::error_code& ec, std::uint64_t body_limit = 0);

// The system's trust store, plus the PEM bundle `ca_file` when not empty; peers are always verified.
base::Result<void, Error> trust(asio::ssl::context& tls, const std::string& ca_file);

// Makes the handshake on `ssl` check that the certificate names `host` in a subject alternative name (a DNS name, or
// an IP address for an address literal). The common name is never consulted, as browsers do; SNI is sent for names.
base::Result<void, Error> expect_host(SSL* ssl, const std::string& host);

// The failure text of a refused handshake: the certificate's fault when verification found one.
Error handshake_failure(SSL* ssl, const std::string& host, const beast::error_code& ec);

template <class Stream>
void expire_at(Stream& stream, Clock::time_point deadline) {
  auto& lowest = beast::get_lowest_layer(stream);
  if constexpr (requires { lowest.expires_at(deadline); }) lowest.expires_at(deadline);
}

// What one exchange on a connection came to, and what that leaves of the connection.
struct Exchanged {
  base::Result<Response, Error> result = base::unexpected(Error{});
  // It failed before a byte of the request was handed to the stream: the server can't have seen the request.
  bool nothing_written = false;
  // The answer was read to its end, nothing follows it, and neither side asked to close: the next request may go
  // on the same connection.
  bool reusable = false;
};

// Writes `request` and reads its answer, whose body may not exceed `body_limit` bytes. `buffer` holds what is read
// past the answer; a connection is kept only when it is empty.
template <class Stream>
asio::awaitable<Exchanged> exchange_on(Stream& stream, beast::flat_buffer& buffer, OutgoingRequest& request,
                                       std::uint64_t body_limit, Clock::time_point deadline) {
  Exchanged out;
  expire_at(stream, deadline);
  auto [wec, wn] = co_await bhttp::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  if (wec) {
    // A TLS stream counts only whole records sent: a record cut short can't be read by the server. A write out of
    // time or cancelled isn't worth another try.
    out.nothing_written = wn == 0 && wec != beast::error::timeout && wec != asio::error::operation_aborted;
    out.result = base::unexpected(Error{message_of(wec)});
    co_return out;
  }
  bhttp::response_parser<BoundedBody> parser;
  parser.body_limit(body_limit);
  parser.skip(request.method() == bhttp::verb::head);  // its answer announces a body it doesn't send
  auto [rec, rn] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)rn;
  if (rec) {
    out.result = base::unexpected(Error{message_of(rec, body_limit)});
    co_return out;
  }
  auto message = parser.release();
  // An HTTP/1.0 answer is never kept, even when it offers to be: such a server's keep-alive is a guess.
  out.reusable = message.version() == 11 && message.keep_alive() && !message.need_eof() &&
                 message.result_int() >= 200 && request.keep_alive() && buffer.size() == 0;
  Response response;
  response.status = message.result_int();
  for (const auto& f : message) response.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  response.body = std::move(message.body());
  out.result = std::move(response);
  co_return out;
}

// One exchange on a connection used for nothing else.
template <class Stream>
asio::awaitable<base::Result<Response, Error>> exchange(Stream& stream, OutgoingRequest& request,
                                                        std::uint64_t body_limit, Clock::time_point deadline) {
  beast::flat_buffer buffer;
  auto exchanged = co_await exchange_on(stream, buffer, request, body_limit, deadline);
  co_return std::move(exchanged.result);
}

// The TLS handshake, verifying the chain and `host`.
template <class Next>
asio::awaitable<base::Result<void, Error>> handshake(beast::ssl_stream<Next>& tls, const std::string& host,
                                                     Clock::time_point deadline) {
  if (auto checked = expect_host(tls.native_handle(), host); !checked) co_return base::unexpected(checked.error());
  expire_at(tls, deadline);
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return base::unexpected(handshake_failure(tls.native_handle(), host, hec));
  co_return base::Result<void, Error>{};
}

// The handshake (verifying the chain and `host`), the exchange, and a bounded close.
template <class Next>
asio::awaitable<base::Result<Response, Error>> exchange_over_tls(beast::ssl_stream<Next>& tls, const std::string& host,
                                                                 OutgoingRequest& request, std::uint64_t body_limit,
                                                                 Clock::time_point handshake_deadline,
                                                                 Clock::time_point deadline) {
  if (auto shaken = co_await handshake(tls, host, handshake_deadline); !shaken)
    co_return base::unexpected(shaken.error());
  auto r = co_await exchange(tls, request, body_limit, deadline);
  expire_at(tls, Clock::now() + std::chrono::seconds(2));
  co_await tls.async_shutdown(asio::as_tuple(asio::use_awaitable));
  co_return r;
}

}  // namespace platform::http::detail
