#include "platform/http/http.hpp"

#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include "platform/http/http_internal.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Client::Impl {
  Options options;
  asio::ssl::context tls{asio::ssl::context::tls_client};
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
  beast::error_code ec;
  tls.set_default_verify_paths(ec);
  if (ec) return base::unexpected(Error{"couldn't load the system's trusted certificates: " + ec.message()});
  if (!ca_file.empty()) {
    tls.load_verify_file(ca_file, ec);
    if (ec)
      return base::unexpected(Error{"couldn't load the trusted certificates in " + ca_file + ": " + ec.message()});
  }
  tls.set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return base::unexpected(Error{"couldn't require certificate verification: " + ec.message()});
  return {};
}

base::Result<void, Error> expect_host(SSL* ssl, const std::string& host) {
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  beast::error_code not_address;
  asio::ip::make_address(host, not_address);
  bool ok = false;
  if (!not_address)
    ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;  // no SNI for an address literal
  else
    ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
         X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1;
  if (!ok) return base::unexpected(Error{"couldn't prepare the TLS check of the host name " + host});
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

asio::awaitable<base::Result<Response, Error>> send_once(std::shared_ptr<Client::Impl> impl, Request request) {
  auto target = target_of(request.url);
  if (!target) co_return base::unexpected(target.error());
  auto ex = co_await asio::this_coro::executor;
  const Options& o = impl->options;
  const std::uint64_t body_limit = request.body_limit.value_or(o.body_limit);
  auto start = std::chrono::steady_clock::now();
  auto connect_deadline = start + o.connect_timeout;

  tcp::resolver resolver(ex);
  asio::steady_timer resolve_timer(ex);
  resolve_timer.expires_at(connect_deadline);
  resolve_timer.async_wait([&resolver](boost::system::error_code ec) {
    if (!ec) resolver.cancel();
  });
  auto [rec, endpoints] =
      co_await resolver.async_resolve(target->host, target->port, asio::as_tuple(asio::use_awaitable));
  resolve_timer.cancel();
  if (rec)
    co_return base::unexpected(
        Error{rec == asio::error::operation_aborted ? "operation timed out" : detail::message_of(rec)});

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
  req.set(bhttp::field::connection, "close");

  beast::tcp_stream tcp_stream(ex);
  tcp_stream.expires_at(connect_deadline);
  auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return base::unexpected(Error{detail::message_of(cec)});
  auto total_deadline = std::chrono::steady_clock::now() + o.total_timeout;

  if (!target->tls) {
    auto r = co_await detail::exchange(tcp_stream, req, body_limit, total_deadline);
    beast::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return r;
  }

  // The handshake is bound by the connect deadline, the rest by the total one.
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp_stream), impl->tls);
  co_return co_await detail::exchange_over_tls(tls, target->host, req, body_limit, connect_deadline, total_deadline);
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
