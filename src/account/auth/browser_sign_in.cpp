/*
 * Signs a person in through the browser and a listener on this computer. start opens the listener,
 * registers the sign-in with the service and returns a pending sign-in that holds the listener,
 * the service's answer and the verifier. wait_for_browser accepts connections until one carries
 * that sign-in's id, then returns it still open, with the code if there is one. exchange trades
 * the code for a session, proving itself with the verifier, a device-key signature and a fresh
 * session key. The browser's connection has to be answered separately, with reply or refuse.
 */
#include "src/account/auth/browser_sign_in.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/base/encoding.hpp"
#include "platform/base/quoting.hpp"
#include "platform/base/text.hpp"
#include "platform/base/time.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/select.hpp"
#include "platform/rt/time.hpp"
#include "platform/url/url.hpp"
#include "src/account/auth/desktop_session.hpp"
#include "src/account/device_key.hpp"
#include "src/account/dpop.hpp"
#include "src/settings/config.hpp"

namespace auth::browser_sign_in {

namespace asio = boost::asio;
namespace base = platform::base;
namespace http = platform::http;
namespace json = platform::json;
namespace rt = platform::rt;
using tcp = asio::ip::tcp;
using refresh_error::decoding_failure;
using refresh_error::RefreshError;

// The challenge hashes the verifier's text as it stands, not the bytes it encodes, because the
// service repeats the same hash on the text it gets in exchange.
Pkce pkce_from(std::string_view verifier) {
  return Pkce{std::string(verifier), base::base64url_encode(platform::crypto::sha256(verifier))};
}

// 48 random bytes encode to 64 characters with no padding, within the 43 to 128 that PKCE allows
// for a verifier.
Pkce make_pkce() { return pkce_from(base::base64url_encode(platform::crypto::random_bytes(48))); }

// Carries the challenge only; the verifier stays in memory until exchange. An absent operating
// system or organization is left out of the object rather than sent as null.
std::string start_body(std::string_view client_name, const DeviceFacts& facts, std::string_view challenge,
                       std::uint16_t port, const std::optional<std::string>& organization) {
  json::Value body = json::Value::object();
  body["app_version"] = facts.app_version;
  body["client"] = std::string(client_name);
  body["code_challenge"] = std::string(challenge);
  body["device_name"] = facts.device_name;
  if (facts.device_os) body["device_os"] = *facts.device_os;
  body["redirect_port"] = port;
  if (organization) body["sso_organization_id"] = *organization;
  return json::dump(body);
}

// Returns the value of the first PRETTY_NAME line without its surrounding double quotes, limited
// to 80: PRETTY_NAME="Debian GNU/Linux 12" gives Debian GNU/Linux 12. Nothing when no line starts
// with the key.
std::optional<std::string> os_name_of(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read: find gives npos, substr takes the rest, and
    // emptying text ends the loop after this round.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kKey)) continue;
    std::string_view value = line.substr(kKey.size());
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(base::take_chars(value, 80));
  }
  return std::nullopt;
}

// A missing file, a failed read or text that isn't UTF-8 all give nothing, which start_body
// accepts, so an unknown system never stops a sign-in.
std::optional<std::string> device_os() {
  std::ifstream in("/etc/os-release", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return std::nullopt;
  const std::string text = all.str();
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return os_name_of(text);
}

// Returns the message to show, so nothing means the identifier is acceptable. It needs "org_" and
// at least one ASCII letter or digit after it: "org_a1" passes, "org_" is too short and "org_a-1"
// fails on the dash.
std::optional<std::string> organization_failure(std::string_view organization) {
  bool ok = organization.size() >= 5 && organization.starts_with("org_");
  // Starts at 4, just past the prefix; the ranges are spelled out so that the locale has no say.
  for (std::size_t i = 4; ok && i < organization.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(organization[i]);
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  if (ok) return std::nullopt;
  return platform::base::quoted(organization) + " isn't a single sign-on organization. Sign in again.";
}

// The exact bytes the device key signs: head, id and time on three lines, with no newline at the
// end. Any change here has to match what the service rebuilds from the request, or the signature
// fails.
std::string statement(std::string_view id, std::uint64_t signed_at) {
  std::string s(kStatementHead);
  s += '\n';
  s += id;
  s += '\n';
  s += std::to_string(signed_at);
  return s;
}

std::string exchange_url(std::string_view api_url, std::string_view id) {
  // The id comes from the service; encoded as one segment it can't reach another path or a query.
  return std::string(api_url) + std::string(kStartPath) + "/" + platform::url::encode_component(id) + "/exchange";
}

namespace {

base::Result<StartedSignIn, std::string> started_of(std::string_view body) {
  auto doc = json::parse_document(body);
  if (!doc) return base::unexpected(decoding_failure(doc.error().message));
  std::optional<std::string> id, user_code, verification_url;
  auto ok = json::RecordReader("StartedSignIn", json::agent)
                .required("id", id)
                .required("user_code", user_code)
                .required("verification_url", verification_url)
                .read(*doc);
  // The fields may be dereferenced only after this check, since a read that succeeds has filled
  // all three required ones.
  if (!ok) return base::unexpected(decoding_failure(ok.error().message));
  return StartedSignIn{std::move(*id), std::move(*user_code), std::move(*verification_url)};
}

}  // namespace

// Prefers the service's own text; without one, a 502 reads "QuarnOS answered 502. Try again."
std::string error_message(const http::Response& answer) {
  if (auto message = desktop_session::error_text_of(answer.body)) return *message;
  return "QuarnOS answered " + std::to_string(answer.status) + ". Try again.";
}

// Listens before it sends the request, because the request names the port and the browser may come
// back as soon as the service knows it. client is a reference used across a suspension, so it must
// outlive the coroutine. Every failure drops pending, which closes the listener and frees the
// port.
asio::awaitable<base::Result<SharedPending, std::string>> start(const http::Client& client, std::string client_name,
                                                                DeviceFacts facts,
                                                                std::optional<std::string> organization) {
  auto pending = std::make_shared<PendingSignIn>();
  boost::system::error_code ec;
  pending->listener = std::make_unique<tcp::acceptor>(rt::runtime().context());
  // Bound to the loopback address, so other computers can't connect; port 0 lets the system pick a
  // free one, which local_endpoint reads back below.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  pending->listener->open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so the single check of ec further down
  // reports the first failure.
  if (!ec) pending->listener->bind(endpoint, ec);
  if (!ec) pending->listener->listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = pending->listener->local_endpoint(ec);
  if (ec) co_return base::unexpected(ec.message());
  Pkce pkce = make_pkce();
  http::Request request;
  request.method = "POST";
  request.url = config::api_url() + std::string(kStartPath);
  request.headers.emplace_back("content-type", "application/json");
  request.body = start_body(client_name, facts, pkce.challenge, bound.port(), organization);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return base::unexpected("Couldn't reach QuarnOS: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299) co_return base::unexpected(error_message(*answer));
  auto started = started_of(answer->body);
  if (!started) co_return base::unexpected(std::move(started).error());
  pending->started = std::move(*started);
  // Kept for exchange, which has to send the verifier that belongs to the challenge in this
  // request.
  pending->verifier = std::move(pkce.verifier);
  co_return pending;
}

// ---- the loopback side ----

asio::awaitable<void> refuse(Socket connection, std::string_view status) {
  // Lives in the coroutine frame so the buffer stays valid while the write is suspended. A write
  // error is ignored: the connection is closed either way.
  const std::string bytes = "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  co_await asio::async_write(*connection, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  connection->close(ec);
}

// Content-Length counts bytes, not characters, so html must be complete and already encoded as
// UTF-8 when it gets here.
asio::awaitable<void> reply(Socket connection, std::string html) {
  std::string bytes =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(html.size()) +
      "\r\nConnection: close\r\n\r\n" + html;
  boost::system::error_code ec;
  co_await asio::async_write(*connection, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  // Ends the sending side first, so the browser sees the end of the page before the socket is
  // released.
  connection->shutdown(tcp::socket::shutdown_send, ec);
  connection->close(ec);
}

// Works in one pass, so an ampersand it writes is never escaped again: a<b becomes a&lt;b.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Both arguments are plain text and are escaped here; a caller that escaped them first would show
// the entities to the reader.
std::string page(std::string_view title, std::string_view message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>QuarnOS</title>\n"
         "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0a0a0a;color:#fafafa;\n"
         "font-family:ui-monospace,SFMono-Regular,Menlo,monospace}main{text-align:center}p{color:#8a8a8a}</style>"
         "</head>\n<body><main><h1>" +
         escape_html(title) + "</h1><p>" + escape_html(message) + "</p></main></body></html>";
}

namespace {

// The second whitespace-separated piece of the request, "/" when there is none.
std::string request_target(std::string_view text) {
  // Counts finished pieces. In "GET /callback HTTP/1.1" the first space finishes piece 1 and the
  // second finishes piece 2, which is returned.
  int piece = 0;
  std::string current;
  bool in_piece = false;
  while (!text.empty()) {
    auto step = base::next_utf8(text);
    const std::string_view bytes = text.substr(0, step.length);
    text.remove_prefix(step.length);
    if (base::is_white_space(step.character)) {
      // Only the first white space after a piece counts, so a run of spaces acts as one separator.
      if (in_piece && ++piece == 2) return current;
      in_piece = false;
      current.clear();
      continue;
    }
    in_piece = true;
    current += bytes;
  }
  // The text may end inside the second piece: "GET /x" still gives "/x", while "GET" alone falls
  // through to "/", which read_callback answers with 404.
  if (in_piece && piece == 1) return current;
  return "/";
}

}  // namespace

// Decides from a single read of at most 8192 bytes whether a connection is this sign-in's
// redirect. A connection that isn't gets closed here, with an error status if it could be read,
// and the empty result lets the wait go on.
asio::awaitable<std::optional<BrowserResult>> read_callback(Socket connection, std::string expected_id,
                                                            std::chrono::milliseconds read_limit) {
  std::string buffer(8192, '\0');
  // Captures nothing: the coroutine holds its own copy of the connection pointer, and the buffer
  // it refers to lives in the enclosing frame.
  auto read = [](Socket c, std::string& b) -> asio::awaitable<std::size_t> {
    boost::system::error_code ec;
    std::size_t n = co_await c->async_read_some(asio::buffer(b), asio::redirect_error(asio::use_awaitable, ec));
    // SIZE_MAX marks a failed read, since 0 is a valid count. End of stream isn't a failure; with
    // no bytes it becomes target "/" and a 404.
    if (ec && ec != asio::error::eof) co_return SIZE_MAX;
    co_return n;
  };
  auto got = co_await rt::timeout(read_limit, read(connection, buffer));
  boost::system::error_code ec;
  // Too slow or broken: closed without an answer.
  if (!got || *got == SIZE_MAX) {
    connection->close(ec);
    co_return std::nullopt;
  }
  const std::string text = base::utf8_lossy(std::string_view(buffer).substr(0, *got));
  const std::string target = request_target(text);
  if (!target.starts_with("/callback")) {
    co_await refuse(connection, "404 Not Found");
    co_return std::nullopt;
  }
  // A request carries only path and query, so a host is put in front to make a URL that parses;
  // only the query is used afterwards.
  auto url = platform::url::parse("http://127.0.0.1" + target);
  if (!url) {
    co_await refuse(connection, "404 Not Found");
    co_return std::nullopt;
  }
  const std::string query = url->query.value_or("");
  auto sign_in = platform::url::form_value(query, "sign_in");
  // Ties the redirect to this sign-in. A tab left from an earlier attempt has another id and gets
  // a 400 without ending the wait.
  if (!sign_in || *sign_in != expected_id) {
    co_await refuse(connection, "400 Bad Request");
    co_return std::nullopt;
  }
  auto code = platform::url::form_value(query, "code");
  const bool error = platform::url::form_value(query, "error").has_value();
  // True when both or neither are present. Exactly one is needed: code alone is a success, error
  // alone is a refusal that goes on with an empty code.
  if (code.has_value() == error) {
    co_await refuse(connection, "400 Bad Request");
    co_return std::nullopt;
  }
  // The connection goes out open and unanswered, so the browser keeps loading until the result's
  // owner replies.
  co_return BrowserResult{std::move(connection), std::move(code)};
}

namespace {

asio::awaitable<void> serve_connection(Socket connection, std::string id, std::chrono::milliseconds read_limit,
                                       rt::Sender<BrowserResult> results) {
  auto result = co_await read_callback(std::move(connection), std::move(id), read_limit);
  // A finish that stopped receiving drops the result, and with it the connection.
  if (result) (void)results.send(std::move(*result));
}

using Accepted = base::Result<Socket, boost::system::error_code>;

// The wait before accepting again after a failure that passes.
constexpr std::chrono::milliseconds kAcceptPause{50};

asio::awaitable<Accepted> accept_one(tcp::acceptor& listener) {
  auto socket = std::make_shared<tcp::socket>(rt::runtime().context());
  boost::system::error_code ec;
  co_await listener.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
  // An aborted accept means the wait was cancelled. Returned as an ordinary error, it would end
  // wait_for_browser with a message as if the listener had failed.
  if (ec == asio::error::operation_aborted) rt::detail::throw_cancelled();
  if (ec) co_return base::unexpected(ec);
  co_return socket;
}

// No descriptor or buffer for the connection now: one is freed when a connection closes.
bool exhausted(const boost::system::error_code& ec) {
  // errno values mean something only in the system category; the same number in another category
  // is a different error.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Failures of one connection, not of the listener (accept(2) names the network errors to treat as "try again").
bool connection_failed(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EPROTO:
    // Linux also reports a connection forbidden by firewall rules this way, which says nothing
    // about the listener.
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// The reads under way, oldest first; the ones left when the wait ends are closed with it.
class Reading {
 public:
  Reading() = default;
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  // Runs on every way out of wait_for_browser, so no read outlives the wait that started it.
  ~Reading() {
    for (auto& task : tasks_) task.cancel();
  }
  void add(rt::Task<void> task) {
    // Finished reads go first so that only live ones count towards the limit; at the limit the
    // oldest live one makes room for the new one.
    forget_finished();
    if (tasks_.size() >= kWaitingConnections) close_oldest();
    tasks_.push_back(std::move(task));
  }
  void close_oldest() {
    forget_finished();
    if (tasks_.empty()) return;
    tasks_.front().cancel();  // its socket closes as the task unwinds
    tasks_.pop_front();
  }

 private:
  void forget_finished() {
    // Keeps the order of the rest, so the front is still the oldest.
    std::erase_if(tasks_, [](const rt::Task<void>& task) { return task.done(); });
  }
  std::deque<rt::Task<void>> tasks_;
};

}  // namespace

// Accepts and reads at the same time: each connection gets its own task, so one that connects and
// stays silent can't hold up the browser's. Ends with the first valid callback or with a failure
// of the listener itself; it has no time limit of its own.
asio::awaitable<base::Result<BrowserResult, std::string>> wait_for_browser(SharedPending pending,
                                                                           std::chrono::milliseconds read_limit) {
  auto [sender, receiver] = rt::channel<BrowserResult>();
  Reading reading;
  for (;;) {
    asio::awaitable<Accepted> accepted = accept_one(*pending->listener);
    asio::awaitable<std::optional<BrowserResult>> result = receiver.receive();
    auto raced = co_await rt::select(std::move(accepted), std::move(result));
    // The outer optional says the receive finished, the inner one that it carried a result. Tested
    // before the accept, so a callback that has arrived wins over a new connection or an accept
    // error.
    if (raced.second && *raced.second) co_return std::move(**raced.second);
    if (!raced.first) continue;
    if (*raced.first) {
      reading.add(rt::spawn(serve_connection(std::move(**raced.first), pending->started.id, read_limit, sender)));
      continue;
    }
    const boost::system::error_code ec = raced.first->error();
    if (exhausted(ec)) {
      // Another local program may be holding connections open: give up the oldest of ours so that the next
      // accept has a descriptor, and the browser's connection (still queued) gets its turn.
      reading.close_oldest();
    } else if (!connection_failed(ec)) {
      // An error in neither list is taken as the listener's own, and trying again wouldn't help.
      co_return base::unexpected(ec.message());
    }
    // Without the pause, an error that lasts would make this loop spin.
    co_await rt::sleep(kAcceptPause);
  }
}

// ---- the exchange ----

base::Result<Exchanged, RefreshError> exchanged(const http::Response& answer) {
  // The same body is read twice, first for the session and then for the user; the answer counts
  // only if both parts are readable.
  auto session = desktop_session::issued(answer, true);
  if (!session) return base::unexpected(std::move(session).error());
  auto unreadable = [](std::string what) { return RefreshError(RefreshError::Unreadable{decoding_failure(what)}); };
  auto body = json::parse_value(answer.body);
  if (!body || !body->is_object()) return base::unexpected(unreadable("the answer is not an object"));
  auto user = body->find("user");
  if (user == body->end() || !user->is_object()) return base::unexpected(unreadable("missing field `user`"));
  auto email = user->find("email");
  if (email == user->end() || !email->is_string()) return base::unexpected(unreadable("missing field `email`"));
  SignedInUser signed_in{email->get<std::string>(), std::nullopt};
  // An absent name and a null one both mean no name, but a name of another type makes the whole
  // answer unreadable; email has no such leeway.
  if (auto name = user->find("name"); name != user->end() && !name->is_null()) {
    if (!name->is_string()) return base::unexpected(unreadable("invalid type for `name`: expected a string"));
    signed_in.name = name->get<std::string>();
  }
  return Exchanged{std::move(signed_in), std::move(*session)};
}

// Needs a pending sign-in filled by start and the code from the browser's result. Failures come
// back as text ready to show, and client must outlive the coroutine.
asio::awaitable<base::Result<ExchangeResult, std::string>> exchange(const http::Client& client, SharedPending pending,
                                                                    std::string code) {
  auto failed = [](RefreshError e) { return base::unexpected(e.display()); };
  auto load = [] { return device_key::load_or_create(); };
  // Loading the device key can block, so it runs on the blocking pool and not on the thread that
  // drives the coroutines.
  auto device = co_await rt::spawn_blocking(std::move(load));
  // The device key's own failure text, shown unchanged.
  if (!device) co_return base::unexpected(std::move(device).error());
  session_key::FreshSessionKey key = session_key::fresh();
  // Read once and used in both the signature and the body; a second reading could differ by a
  // millisecond, and the signature would no longer match signed_at.
  const std::uint64_t signed_at = base::now_ms();
  auto signature = device_key::sign(*device, statement(pending->started.id, signed_at));
  if (!signature) co_return failed(RefreshError::Unreadable{std::move(signature).error()});
  auto public_key = device_key::public_key(*device);
  if (!public_key) co_return failed(RefreshError::Unreadable{std::move(public_key).error()});
  http::Request request;
  request.method = "POST";
  request.url = exchange_url(config::api_url(), pending->started.id);
  // Signed with the fresh session key, not the device key, and made for this exact URL, so
  // request.url must not change after this line.
  auto proof = desktop_session::proof_for(*key.key, request.url);
  if (!proof) co_return failed(std::move(proof).error());
  json::Value body = json::Value::object();
  body["code"] = code;
  // The service hashes this and compares it with the challenge from start, which shows that the
  // program that began the sign-in is the one finishing it.
  body["code_verifier"] = pending->verifier;
  body["key_protection"] = "software";
  body["public_key"] = *public_key;
  body["signature"] = *signature;
  body["signed_at"] = signed_at;
  request.headers.emplace_back("dpop", std::move(*proof));
  request.headers.emplace_back("content-type", "application/json");
  request.body = json::dump(body);
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return failed(RefreshError::from_transport(answer.error()));
  // Sorted as in a refresh: a 400 with a message shows that message, while a 503 shows only its
  // status.
  if (answer->status < 200 || answer->status > 299)
    co_return failed(RefreshError::from_status(static_cast<std::uint16_t>(answer->status),
                                               desktop_session::error_text_of(answer->body)));
  auto read = exchanged(*answer);
  if (!read) co_return failed(std::move(read).error());
  // The key travels with the session because the session was requested with that key's proof;
  // losing the key would leave the session without its prover.
  co_return ExchangeResult{std::move(key), std::move(*read)};
}

}  // namespace auth::browser_sign_in
