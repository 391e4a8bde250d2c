#include "platform/http/http.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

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

base::Result<Client, Error> Client::build(Options options) {
  try {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->tls.set_default_verify_paths();
    if (!impl->options.ca_file.empty()) impl->tls.load_verify_file(impl->options.ca_file);
    impl->tls.set_verify_mode(asio::ssl::verify_peer);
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

std::string message_of(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return "operation timed out";
  return ec.message();
}

template <class Stream>
asio::awaitable<base::Result<Response, Error>> exchange(Stream& stream, beast::tcp_stream& tcp_layer,
                                                        bhttp::request<bhttp::string_body>& req,
                                                        std::chrono::steady_clock::time_point deadline) {
  tcp_layer.expires_at(deadline);
  auto [wec, wn] = co_await bhttp::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  if (wec) co_return base::unexpected(Error{message_of(wec)});
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  auto [rec, rn] = co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)rn;
  if (rec) co_return base::unexpected(Error{message_of(rec)});
  auto msg = parser.release();
  Response out;
  out.status = msg.result_int();
  for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(msg.body());
  co_return out;
}

}  // namespace

asio::awaitable<base::Result<Response, Error>> Client::send(Request request) const {
  auto target = target_of(request.url);
  if (!target) co_return base::unexpected(target.error());
  auto ex = co_await asio::this_coro::executor;
  const Options& o = impl_->options;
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
    co_return base::unexpected(Error{rec == asio::error::operation_aborted ? "operation timed out" : message_of(rec)});

  bhttp::request<bhttp::string_body> req;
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
  if (cec) co_return base::unexpected(Error{message_of(cec)});
  auto total_deadline = std::chrono::steady_clock::now() + o.total_timeout;

  if (!target->tls) {
    auto r = co_await exchange(tcp_stream, tcp_stream, req, total_deadline);
    beast::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return r;
  }

  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp_stream), impl_->tls);
  // SNI, and the certificate must name the host (not only chain to a trusted root).
  if (!SSL_set_tlsext_host_name(tls.native_handle(), target->host.c_str()))
    co_return base::unexpected(Error{"couldn't set the TLS server name"});
  tls.set_verify_callback(asio::ssl::host_name_verification(target->host));
  beast::get_lowest_layer(tls).expires_at(connect_deadline);
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return base::unexpected(Error{message_of(hec)});
  auto r = co_await exchange(tls, beast::get_lowest_layer(tls), req, total_deadline);
  beast::get_lowest_layer(tls).expires_after(std::chrono::seconds(2));
  co_await tls.async_shutdown(asio::as_tuple(asio::use_awaitable));
  co_return r;
}

}  // namespace platform::http
