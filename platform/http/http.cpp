#include "platform/http/http.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/http/http_internal.hpp"
#include "platform/tls/tls.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Client::Impl {
  Options options;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  // Tells this client's kept connections from another's (which may trust other certificates).
  std::uint64_t id = next_id.fetch_add(1);
  static inline std::atomic<std::uint64_t> next_id{1};
};

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

std::string status_text(unsigned status) {
  std::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  std::string out = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out += reason;
  }
  return out;
}

namespace detail {

namespace {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t mib = 1024 * 1024;
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string message_of(const beast::error_code& ec, std::uint64_t body_limit) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return "operation timed out";
  if (ec == bhttp::error::body_limit) return "the answer is larger than its limit of " + size_text(body_limit);
  if (ec == std::errc::not_enough_memory) return "not enough memory for the answer";
  return ec.message();
}

base::Result<void, Error> trust(asio::ssl::context& tls, const std::string& ca_file) {
  if (auto trusted = platform::tls::trust(tls, ca_file); !trusted)
    return base::unexpected(Error{std::move(trusted).error()});
  return {};
}

base::Result<void, Error> expect_host(SSL* ssl, const std::string& host) {
  if (auto expected = platform::tls::expect_host(ssl, host); !expected)
    return base::unexpected(Error{std::move(expected).error()});
  return {};
}

Error handshake_failure(SSL* ssl, const std::string& host, const beast::error_code& ec) {
  const long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK)
    return Error{"the certificate of " + host + " was refused: " + X509_verify_cert_error_string(verdict)};
  return Error{message_of(ec)};
}

}  // namespace detail

base::Result<Client, Error> Client::build(Options options) {
  try {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    if (auto trusted = detail::trust(impl->tls, impl->options.ca_file); !trusted)
      return base::unexpected(trusted.error());
    return Client(std::move(impl));
  } catch (const std::exception& e) {
    return base::unexpected(Error{e.what()});
  }
}

const Options& Client::options() const { return impl_->options; }

namespace {

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};

base::Result<Target, Error> target_of(const std::string& url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return base::unexpected(Error{"invalid URL " + url});
  Target t;
  std::string scheme(u->scheme());
  if (scheme == "https")
    t.tls = true;
  else if (scheme != "http")
    return base::unexpected(Error{"unsupported URL scheme " + scheme});
  t.host = std::string(u->encoded_host());
  if (u->host_type() == boost::urls::host_type::ipv6) t.host = std::string(u->host_ipv6_address().to_string());
  if (t.host.empty()) return base::unexpected(Error{"the URL " + url + " has no host"});
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.path = std::string(u->encoded_path());
  if (t.path.empty()) t.path = "/";
  if (u->has_query()) t.path += "?" + std::string(u->encoded_query());
  return t;
}

using Clock = detail::Clock;

// An open connection, plain or TLS, with what was read of it past the last answer.
struct Connection {
  explicit Connection(beast::tcp_stream stream) : plain(std::move(stream)) {}
  std::optional<beast::tcp_stream> plain;                   // until TLS takes it over
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;  // for https
  beast::flat_buffer buffer;
  Clock::time_point idle_until;  // while kept unused

  tcp::socket& socket() { return tls ? beast::get_lowest_layer(*tls).socket() : plain->socket(); }
};

// Whether a connection left idle is still open and quiet: the server hasn't closed it or sent anything (an idle
// server's only words are a close, or a TLS alert before one). Looked at without reading or waiting.
bool still_open(Connection& c) {
  char byte = 0;
  const ssize_t n = ::recv(c.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

struct Origin {
  std::uint64_t client = 0;
  bool tls = false;
  std::string host;
  std::string port;
  auto operator<=>(const Origin&) const = default;
};

// The idle connections of every client on one execution context, owned by that context: they go when it shuts down,
// before the services their sockets need.
class IdleConnections : public asio::execution_context::service {
 public:
  using key_type = IdleConnections;
  static inline asio::execution_context::id id;
  explicit IdleConnections(asio::execution_context& context) : service(context) {}

  // A kept connection to `origin` that is still open, the most recently used first; null when there is none.
  std::unique_ptr<Connection> take(const Origin& origin) {
    std::unique_ptr<Connection> found;
    std::deque<std::unique_ptr<Connection>> closing;
    {
      std::lock_guard lock(mu_);
      expire(Clock::now(), closing);
      auto it = idle_.find(origin);
      while (it != idle_.end() && !it->second.empty() && !found) {
        std::unique_ptr<Connection> c = std::move(it->second.back());
        it->second.pop_back();
        if (still_open(*c))
          found = std::move(c);
        else
          closing.push_back(std::move(c));
      }
    }
    return found;
  }

  // Keeps `c` for the next request to `origin`; the one idle longest goes when `limit` are kept already.
  void put(const Origin& origin, std::unique_ptr<Connection> c, std::size_t limit,
           std::chrono::milliseconds idle_timeout) {
    std::deque<std::unique_ptr<Connection>> closing;
    std::lock_guard lock(mu_);
    const auto now = Clock::now();
    expire(now, closing);
    c->idle_until = now + idle_timeout;
    auto& kept = idle_[origin];
    kept.push_back(std::move(c));
    while (kept.size() > limit) {
      closing.push_back(std::move(kept.front()));
      kept.pop_front();
    }
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mu_);
    idle_.clear();
  }

  // Moves out what has been idle too long, also of clients gone (whose calls would never take them).
  void expire(Clock::time_point now, std::deque<std::unique_ptr<Connection>>& closing) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& kept = it->second;
      while (!kept.empty() && kept.front()->idle_until <= now) {
        closing.push_back(std::move(kept.front()));
        kept.pop_front();
      }
      it = kept.empty() ? idle_.erase(it) : std::next(it);
    }
  }

  std::mutex mu_;
  std::map<Origin, std::deque<std::unique_ptr<Connection>>> idle_;
};

// Name resolution, TCP and (for https) the handshake, all within `deadline`.
asio::awaitable<base::Result<std::unique_ptr<Connection>, Error>> open(Client::Impl& impl, const Target& target,
                                                                       Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  asio::steady_timer resolve_timer(ex);
  resolve_timer.expires_at(deadline);
  resolve_timer.async_wait([&resolver](boost::system::error_code ec) {
    if (!ec) resolver.cancel();
  });
  auto [rec, endpoints] =
      co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
  resolve_timer.cancel();
  if (rec)
    co_return base::unexpected(
        Error{rec == asio::error::operation_aborted ? "operation timed out" : detail::message_of(rec)});

  auto c = std::make_unique<Connection>(beast::tcp_stream(ex));
  c->plain->expires_at(deadline);
  auto [cec, ep] = co_await c->plain->async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return base::unexpected(Error{detail::message_of(cec)});
  beast::error_code ignored;
  c->plain->socket().set_option(tcp::no_delay(true), ignored);  // a request is one write; don't hold it back
  if (target.tls) {
    c->tls.emplace(std::move(*c->plain), impl.tls);
    c->plain.reset();
    if (auto shaken = co_await detail::handshake(*c->tls, target.host, deadline); !shaken)
      co_return base::unexpected(shaken.error());
  }
  co_return c;
}

asio::awaitable<detail::Exchanged> exchange_on(Connection& c, detail::OutgoingRequest& request,
                                               std::uint64_t body_limit, Clock::time_point deadline) {
  if (c.tls) co_return co_await detail::exchange_on(*c.tls, c.buffer, request, body_limit, deadline);
  co_return co_await detail::exchange_on(*c.plain, c.buffer, request, body_limit, deadline);
}

// A connection not kept: TLS says goodbye (bounded), TCP just closes.
asio::awaitable<void> close(Connection& c) {
  if (c.tls) {
    detail::expire_at(*c.tls, Clock::now() + std::chrono::seconds(2));
    co_await c.tls->async_shutdown(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  beast::error_code ignored;
  c.plain->socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<base::Result<Response, Error>> send_once(std::shared_ptr<Client::Impl> impl, Request request) {
  auto target = target_of(request.url);
  if (!target) co_return base::unexpected(target.error());
  auto ex = co_await asio::this_coro::executor;
  const Options& o = impl->options;
  const std::uint64_t body_limit = request.body_limit.value_or(o.body_limit);

  detail::OutgoingRequest req;
  req.method_string(request.method);
  req.target(target->path);
  req.version(11);
  bool default_port = target->port == (target->tls ? "443" : "80");
  req.set(bhttp::field::host, default_port ? target->host : target->host + ":" + target->port);
  if (!o.user_agent.empty()) req.set(bhttp::field::user_agent, o.user_agent);
  for (const auto& [k, v] : request.headers) req.insert(k, v);
  req.body() = std::move(request.body);
  if (!req.body().empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
    req.prepare_payload();
  const bool keeping = o.idle_per_origin > 0 && o.idle_timeout.count() > 0;
  if (!keeping) req.set(bhttp::field::connection, "close");

  auto& pool = asio::use_service<IdleConnections>(asio::query(ex, asio::execution::context));
  const Origin origin{impl->id, target->tls, target->host, target->port};

  std::unique_ptr<Connection> c = keeping ? pool.take(origin) : nullptr;
  std::optional<detail::Exchanged> done;
  if (c) {
    done = co_await exchange_on(*c, req, body_limit, Clock::now() + o.total_timeout);
    // The kept connection was closed under the request before any of it went out: the server never saw it, so it
    // goes again, as it stands, on a fresh connection. Once a byte may have reached the server it never does.
    if (!done->result && done->nothing_written) done.reset();
  }
  if (!done) {
    auto opened = co_await open(*impl, *target, Clock::now() + o.connect_timeout);
    if (!opened) co_return base::unexpected(opened.error());
    c = std::move(*opened);
    done = co_await exchange_on(*c, req, body_limit, Clock::now() + o.total_timeout);
  }
  if (keeping && done->reusable) {
    beast::get_lowest_layer(c->tls ? beast::get_lowest_layer(*c->tls) : *c->plain).expires_never();
    pool.put(origin, std::move(c), o.idle_per_origin, o.idle_timeout);
  } else {
    co_await close(*c);
  }
  co_return std::move(done->result);
}

}  // namespace

asio::awaitable<base::Result<Response, Error>> Client::send(Request request) const {
  // What a library throws in this coroutine (an allocation, a header Beast refuses) becomes the call's failure.
  std::string failure;
  try {
    co_return co_await send_once(impl_, std::move(request));
  } catch (const std::bad_alloc&) {
    failure = "not enough memory for the request";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return base::unexpected(Error{std::move(failure)});
}

}  // namespace platform::http
