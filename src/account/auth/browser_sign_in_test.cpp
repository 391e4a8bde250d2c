/*
 * Checks the sign-in pieces first as plain functions on fixed inputs, then the loopback side over
 * real TCP sockets. In the socket tests the server's sockets belong to the shared runtime's
 * context, while the client ends use a private io_context and blocking calls from the test itself.
 * `run` takes one coroutine to its result; the listener test spawns its wait instead and polls it,
 * because connections have to arrive while it is still pending.
 */
#include "src/account/auth/browser_sign_in.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"

namespace {

namespace asio = boost::asio;
namespace bsi = auth::browser_sign_in;
namespace rt = platform::rt;
using tcp = asio::ip::tcp;

using platform::rt::test::run;

// An empty string passes, so callers check the length as well. Padding with '=' fails. The cast
// matters because `isalnum` is undefined for a negative char.
bool base64url_alphabet(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

TEST(Pkce, MatchesTheStandardsExampleAndMakesFullLengthUnpaddedValues) {
  // The S256 example of RFC 7636, appendix B.
  auto example = bsi::pkce_from("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(example.challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  auto made = bsi::make_pkce();
  EXPECT_EQ(made.verifier.size(), 64u);
  // A SHA-256 digest is 256 bits and base64url carries 6 bits a character, so 43 characters hold
  // it without padding.
  EXPECT_EQ(made.challenge.size(), 43u);
  EXPECT_TRUE(base64url_alphabet(made.verifier));
  EXPECT_TRUE(base64url_alphabet(made.challenge));
  // Hashing the returned verifier again shows that the two halves of the pair belong together.
  EXPECT_EQ(bsi::pkce_from(made.verifier).challenge, made.challenge);
  EXPECT_NE(bsi::make_pkce().verifier, made.verifier);
}

TEST(StartBody, SortedKeysAndOptionalOnesOnlyWhenGiven) {
  bsi::DeviceFacts facts{"box", "0.108.0", "Debian 12"};
  EXPECT_EQ(bsi::start_body("desktop", facts, "ch", 4242, std::string("org_Ab1")),
            R"({"app_version":"0.108.0","client":"desktop","code_challenge":"ch","device_name":"box",)"
            R"("device_os":"Debian 12","redirect_port":4242,"sso_organization_id":"org_Ab1"})");
  // With neither optional value set, their keys must be absent altogether, not present as null.
  facts.device_os.reset();
  EXPECT_EQ(bsi::start_body("desktop", facts, "ch", 1, std::nullopt),
            R"({"app_version":"0.108.0","client":"desktop","code_challenge":"ch","device_name":"box",)"
            R"("redirect_port":1})");
}

TEST(DeviceOs, ReadsTheFirstPrettyNameLine) {
  // Characters, not bytes: 90 two-byte letters are cut to 80 letters.
  std::string letters;
  // Each letter takes two bytes in UTF-8, so 90 letters make 180 bytes and the expected `substr(0,
  // 160)` is exactly 80 letters; a cut at 80 bytes would keep only 40.
  for (int i = 0; i < 90; ++i) letters += "\xC3\xA9";
  // Doubled quotes are all stripped, also before a carriage return, while single quotes stay. A
  // key with an empty value gives an empty string, but a missing or indented key gives nothing.
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\nPRETTY_NAME=second\n", "Debian GNU/Linux 12"},
      {"PRETTY_NAME=\"\"Two\"\"\r\n", "Two"},
      {"PRETTY_NAME='single'", "'single'"},
      {"PRETTY_NAME=" + std::string(100, 'x'), std::string(80, 'x')},
      {"PRETTY_NAME=" + letters, letters.substr(0, 160)},
      {" PRETTY_NAME=indented\n", std::nullopt},
      {"PRETTY_NAME=\n", ""},
      {"NAME=only\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bsi::os_name_of(c.text), c.want) << c.text;
}

TEST(Organization, AcceptsOnlyTheSingleSignOnForm) {
  const std::string tail = " isn't a single sign-on organization. Sign in again.";
  // At least one ASCII letter or digit must follow the lower-case prefix. The failure text quotes
  // the value and escapes a quote inside it, so `org_"x` is shown as `"org_\"x"`.
  struct Case {
    std::string value;
    std::optional<std::string> failure;
  } cases[] = {
      {"org_01ABCxyz9", std::nullopt},
      {"org_a", std::nullopt},
      {"org_", "\"org_\"" + tail},
      {"org_a-b", "\"org_a-b\"" + tail},
      {"org_\xC3\xA9", "\"org_\xC3\xA9\"" + tail},
      {"ORG_abc", "\"ORG_abc\"" + tail},
      {"", "\"\"" + tail},
      {"org_\"x", "\"org_\\\"x\"" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(bsi::organization_failure(c.value), c.failure) << c.value;
}

TEST(Pages, EscapeOnceAndKeepTheFixedShape) {
  // Text that already holds an entity is escaped again: `&lt;` becomes `&amp;lt;`. Callers
  // therefore pass raw text and must not escape it beforehand, since `page` escapes its title and
  // message itself.
  EXPECT_EQ(bsi::escape_html(R"(a"b<c>&d' &lt;)"), "a&quot;b&lt;c&gt;&amp;d' &amp;lt;");
  const std::string p = bsi::page("Signed in as <Ann>", "ok & done");
  EXPECT_EQ(p,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>QuarnOS</title>\n"
            "<style>body{margin:0;height:100vh;display:grid;place-items:center;background:#0a0a0a;color:#fafafa;\n"
            "font-family:ui-monospace,SFMono-Regular,Menlo,monospace}main{text-align:center}p{color:#8a8a8a}"
            "</style></head>\n"
            "<body><main><h1>Signed in as &lt;Ann&gt;</h1><p>ok &amp; done</p></main></body></html>");
}

TEST(Exchange, StatementAndAddressCarryTheIdentifier) {
  // The time is the last line and no line feed follows it; one extra byte would change what the
  // device key signs.
  EXPECT_EQ(bsi::statement("dsi_1", 1700000000123), "quarn-desktop-sign-in-v1\ndsi_1\n1700000000123");
  EXPECT_EQ(bsi::exchange_url("http://h", "dsi_1"), "http://h/public/desktop-sign-ins/dsi_1/exchange");
  // An identifier can't step out of its path segment.
  EXPECT_EQ(bsi::exchange_url("http://h", "../../v1/me?x"),
            "http://h/public/desktop-sign-ins/..%2F..%2Fv1%2Fme%3Fx/exchange");
}

TEST(Exchange, AnswersWithoutTheRequiredFieldsAreUnreadable) {
  const std::string session = R"("session_id":"ds_1","access_token":"at","access_expires_at":5,"refresh_token":"rt")";
  // A null `name` and unknown keys are accepted, but a `name` of another type, a missing `email`
  // or a missing session field makes the whole answer unreadable.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"{" + session + R"(,"user":{"email":"a@b","name":"Ann"}})", true},
      {"{" + session + R"(,"user":{"email":"a@b","name":null},"extra":1})", true},
      {R"({"session_id":"ds_1","access_token":"at","access_expires_at":5,"user":{"email":"a@b"}})", false},
      {"{" + session + R"(,"user":{"name":"Ann"}})", false},
      {"{" + session + "}", false},
      {"{" + session + R"(,"user":{"email":"a@b","name":3}})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    platform::http::Response answer{200, {}, c.body};
    auto read = bsi::exchanged(answer);
    EXPECT_EQ(read.has_value(), c.ok) << c.body;
    if (!read) {
      EXPECT_TRUE(read.error().display().starts_with("QuarnOS sent an answer this version can't read: ")) << c.body;
    }
  }
  auto read = bsi::exchanged({200, {}, "{" + session + R"(,"user":{"email":"a@b"}})"});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->user.email, "a@b");
  EXPECT_FALSE(read->user.name);
  const auto* desktop = read->credential.desktop();
  ASSERT_NE(desktop, nullptr);
  // The body says nothing about binding; `exchanged` sets the flag itself, because this flow ties
  // the session to the new key.
  EXPECT_TRUE(desktop->bound_to_key);
  EXPECT_EQ(desktop->refresh_token, "rt");
}

TEST(StartFailure, TakesTheServicesMessageOrNamesTheStatus) {
  EXPECT_EQ(bsi::error_message({422, {}, R"({"error":{"message":"Use your work account."}})"}),
            "Use your work account.");
  // A body that isn't JSON, or whose message isn't a string, falls back to a text naming the
  // status.
  EXPECT_EQ(bsi::error_message({502, {}, "<html>bad gateway</html>"}), "QuarnOS answered 502. Try again.");
  EXPECT_EQ(bsi::error_message({400, {}, R"({"error":{"message":7}})"}), "QuarnOS answered 400. Try again.");
}

// ---- the loopback side, over real sockets ----

struct Loopback {
  // Declared before `client`, which is built from it and has to be destroyed before it.
  asio::io_context io;
  // Port 0 lets the system pick a free port, so tests don't compete for a fixed one.
  tcp::acceptor acceptor{rt::runtime().context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  tcp::socket client{io};
  bsi::Socket server = std::make_shared<tcp::socket>(rt::runtime().context());

  // Connecting before accepting works in a single thread because the acceptor is already listening
  // and the kernel completes the connection in its backlog.
  Loopback() {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(*server);
  }
  // Reads until the server closes its end, which arrives as an error and so needs the error-code
  // overload. If the server kept the connection open, this call would block.
  std::string rest() {
    std::string out;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(out), ec);
    return out;
  }
};

TEST(Callback, RefusesBadRequestsWithTheirEmptyResponses) {
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The path is matched by its beginning, so `/callbackish` passes and `/callbac` doesn't. Query
  // values are decoded before use: `dsi%5F1` equals `dsi_1`, and `a+b%21` becomes `a b!`. The
  // first `sign_in` counts, an empty `code` is still a code, and sending both `code` and `error`
  // is a bad request.
  struct Case {
    std::string request;
    std::string response;  // empty: a result, nothing written yet
    std::optional<std::string> code;
  } cases[] = {
      {"GET /other HTTP/1.1\r\n\r\n", not_found, {}},
      {"GET / HTTP/1.1\r\n\r\n", not_found, {}},
      {"GET\r\n\r\n", not_found, {}},
      {"GET /callbac HTTP/1.1\r\n\r\n", not_found, {}},
      {"GET /callback?sign_in=other&code=c HTTP/1.1\r\n\r\n", bad, {}},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n", bad, {}},
      {"GET /callback?sign_in=dsi_1 HTTP/1.1\r\n\r\n", bad, {}},
      {"GET /callback?sign_in=dsi_1&code=c&error=x HTTP/1.1\r\n\r\n", bad, {}},
      {"GET /callback?sign_in=dsi%5F1&code=a+b%21 HTTP/1.1\r\nHost: x\r\n\r\n", "", "a b!"},
      {"GET /callbackish?sign_in=dsi_1&sign_in=x&code= HTTP/1.1\r\n\r\n", "", ""},
      {"GET /callback?sign_in=dsi_1&error=access_denied HTTP/1.1\r\n\r\n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    Loopback l;
    // The request waits in the socket's buffer until `read_callback` starts, so no second thread
    // is needed.
    asio::write(l.client, asio::buffer(c.request));
    auto result = run(bsi::read_callback(l.server, "dsi_1"));
    if (c.response.empty()) {
      ASSERT_TRUE(result) << c.request;
      EXPECT_EQ(result->code, c.code) << c.request;
      run(bsi::reply(result->connection, bsi::page("T\xC3\xA9", "m")));
      // The accented title makes the page longer in bytes than in characters; Content-Length has
      // to count bytes or the browser would cut off the end.
      const std::string page = bsi::page("T\xC3\xA9", "m");
      EXPECT_EQ(l.rest(), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    } else {
      EXPECT_FALSE(result) << c.request;
      EXPECT_EQ(l.rest(), c.response) << c.request;
    }
  }
}

TEST(Callback, SilentConnectionIsClosedWithoutAnAnswer) {
  Loopback l;
  // The short limit replaces the default of ten seconds, so the time-out is reached quickly.
  auto result = run(bsi::read_callback(l.server, "dsi_1", std::chrono::milliseconds(100)));
  EXPECT_FALSE(result);
  EXPECT_EQ(l.rest(), "");
}

// ---- the listener ----

// A listener as `start` leaves it, for the sign-in `id`.
bsi::SharedPending listening(std::string id) {
  // Only the listener and the identifier are filled in; the verifier stays empty because these
  // tests stop before the exchange.
  auto pending = std::make_shared<bsi::PendingSignIn>();
  pending->listener = std::make_unique<tcp::acceptor>(rt::runtime().context(),
                                                      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  pending->started.id = std::move(id);
  return pending;
}

// Whether the listener has closed its end of the client's connection.
bool closed_by_listener(tcp::socket& client) {
  pollfd p{client.native_handle(), POLLIN, 0};
  // A zero time-out makes this a snapshot: no event means the connection is still open, so callers
  // that expect a close must poll repeatedly.
  if (::poll(&p, 1, 0) != 1) return false;
  char byte = 0;
  // Peeking leaves unread data in place for a later read. Zero bytes mean an orderly close, and
  // ECONNRESET is how a close can show when the listener hadn't read everything.
  const ssize_t n = ::recv(client.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Lowers the descriptor limit to the descriptors open now, and fills every free number below it, so that the
// process can't open one more until one closes; undone when it goes.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // The limit is one above the highest number allowed. If the highest open descriptor is 40, the
    // limit becomes 41 and numbers 0 to 40 stay usable. Only the soft limit changes, so the
    // destructor can raise it again without privileges.
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    // `dup` takes the lowest free number each time, so the loop fills the gaps, including the one
    // left by the directory listing, and ends when the call fails.
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fillers_.push_back(fd);
  }
  ~NoFreeDescriptor() {
    for (int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors a second time.
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(Listener, IdleConnectionsAndNoFreeDescriptorLeaveTheWaitForTheBrowser) {
  auto pending = listening("dsi_1");
  // Read before the wait starts, so the test doesn't touch the acceptor while the accept loop is
  // using it.
  const tcp::endpoint at = pending->listener->local_endpoint();
  // The connections' own read limit is lengthened past the test, so that only the listener's rule closes them.
  auto waiting = rt::spawn(bsi::wait_for_browser(pending, std::chrono::minutes(10)));

  // Another local program opens connections and says nothing: only the newest wait to be read.
  asio::io_context io;
  std::vector<tcp::socket> idle;
  const std::size_t count = 3 * bsi::kWaitingConnections;
  for (std::size_t i = 0; i < count; ++i) idle.emplace_back(io).connect(at);
  // With 64 allowed to wait, 192 connections are opened: the first 128 must be closed and the last
  // 64 kept.
  const std::size_t kept = count - bsi::kWaitingConnections;
  EXPECT_TRUE(rt::test::until(
      [&] { return std::all_of(idle.begin(), idle.begin() + kept, [](auto& s) { return closed_by_listener(s); }); }));
  for (std::size_t i = kept; i < count; ++i) EXPECT_FALSE(closed_by_listener(idle[i])) << i;
  // Closing idle connections must not count as a result or a failure of the wait.
  EXPECT_FALSE(waiting.done());

  // Then the process has no descriptor free when the browser's callback arrives.
  tcp::socket browser(io);
  // The browser's socket takes its descriptor now, because none can be opened once the limit is in
  // force; connecting later needs no new one.
  browser.open(tcp::v4());
  {
    NoFreeDescriptor limit;
    browser.connect(at);
    asio::write(browser, asio::buffer(std::string("GET /callback?sign_in=dsi_1&code=c HTTP/1.1\r\n\r\n")));
    // Polled inside the block so that the shortage lasts until the wait ends. The kernel has
    // completed the connection, but accepting it needs a descriptor, which the listener frees by
    // closing its oldest waiting connection.
    EXPECT_TRUE(rt::test::until([&] { return waiting.done(); }));
  }
  auto result = waiting.join();
  ASSERT_TRUE(result);
  // The outer value is the outcome of joining the task, the inner one the Result of the wait
  // itself.
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((*result)->code, "c");
  rt::test::run(bsi::reply((*result)->connection, bsi::page("T", "m")));
  std::string page;
  boost::system::error_code ec;
  asio::read(browser, asio::dynamic_buffer(page), ec);
  EXPECT_TRUE(page.ends_with(bsi::page("T", "m"))) << page;
  // The connections still waiting close with the wait.
  EXPECT_TRUE(rt::test::until(
      [&] { return std::all_of(idle.begin(), idle.end(), [](auto& s) { return closed_by_listener(s); }); }));
}

}  // namespace
