#pragma once
// HTTP/1.1 client over TCP or TLS (Beast + OpenSSL, kept inside http.cpp). TLS always verifies the peer's chain
// against the system's trust store and its host name (subject alternative names only), and sends SNI. An answer's
// body is bounded, so a server can't exhaust memory. Safe for concurrent use from any thread.
//
// Connections are kept alive: after an answer read to its end, a connection waits, idle, for the next request to the
// same scheme, host and port made by this client on the same execution context (the pool lives in that context, so
// no socket outlives it). A call in progress has a connection of its own. A request goes again on a fresh connection
// only when the kept one failed before a byte of it was written, so the server never sees a request twice.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"

namespace platform::http {

// The service's answers are small; a larger body is refused rather than held.
inline constexpr std::uint64_t kDefaultBodyLimit = 4 * 1024 * 1024;

struct Options {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};  // name resolution, TCP and TLS handshake
  std::chrono::milliseconds total_timeout{30000};    // from sending the request to the end of the body
  std::string ca_file;                               // extra trusted certificates (PEM); empty: the system's store only
  std::uint64_t body_limit = kDefaultBodyLimit;      // bytes of an answer's body, for each call
  std::chrono::milliseconds idle_timeout{30000};     // how long a connection is kept unused
  std::size_t idle_per_origin = 4;                   // connections kept unused for one origin; 0: none kept
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers headers;
  std::string body;
  std::optional<std::uint64_t> body_limit;  // this call's, in place of the client's
};

struct Response {
  unsigned status = 0;
  Headers headers;
  std::string body;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  std::string message;
};

class Client {
 public:
  struct Impl;
  static base::Result<Client, Error> build(Options options);
  // Runs on the calling coroutine's executor.
  boost::asio::awaitable<base::Result<Response, Error>> send(Request request) const;
  const Options& options() const;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// "404 Not Found": the status code with its standard reason phrase (the code alone when it has none).
std::string status_text(unsigned status);

}  // namespace platform::http
