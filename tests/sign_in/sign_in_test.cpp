// The browser sign-in end to end against the fake service and a real Secret Service (run inside keyring-session):
// start, a test client playing the browser on the loopback callback, the exchange with its proofs, the stored
// session after a restart, the pages of bad callbacks, cancel and the time-out.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <mutex>

#include "platform/rt/runtime.hpp"
#include "platform/rt/test_support.hpp"
#include "src/account/api/api.hpp"
#include "src/account/auth/browser_sign_in.hpp"
#include "src/account/auth/keychain.hpp"
#include "src/account/session_key.hpp"
#include "src/shell/account_commands.hpp"
#include "src/shell/app_state.hpp"
#include "src/shell/sign_in_commands.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"
#include "tests/support/service_test.hpp"

namespace {

namespace asio = boost::asio;
namespace rt = platform::rt;
namespace json = platform::json;
namespace keychain = auth::keychain;
namespace fw = platform::framework;
namespace bsi = auth::browser_sign_in;
using auth::credential::StoredDesktopSession;
using fake_service::FakeService;
using tcp = asio::ip::tcp;

using service_test::run;
using service_test::stored;

// The browser: one request to the loopback callback, and everything the listener answers.
std::string browse(unsigned port, const std::string& target) {
  // Everything here is synchronous on a private io_context, so the call blocks the test thread
  // until the listener has answered and closed the connection. The command under test has to run
  // elsewhere, which is why a finish is spawned before browsing.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  // Without a completion condition the read goes on until an error, and the end of the stream
  // counts as one. The error code is therefore expected and ignored, and the bytes collected so
  // far are the answer.
  asio::read(socket, asio::dynamic_buffer(out), ec);
  return out;
}

// A completed TCP connect is enough, and no request is sent. The system completes it for a
// listening socket even before the program accepts, so this also works between a start and its
// finish. The socket closes on return.
bool port_open(unsigned port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  return !ec;
}

// The whole expected answer, byte for byte. The body comes from bsi::page itself, so a comparison
// checks the headers, the title and the message passed in, not the page's markup. Content-Length
// counts bytes, so a character outside ASCII counts more than once.
std::string page_response(const std::string& title, const std::string& message) {
  const std::string page = bsi::page(title, message);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

const std::string kBad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Gives each test its own fake service and application state, with the browser replaced by a
// recorder. Tests drive the sign-in through the same named commands as the interface, and play the
// browser with browse().
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeService>();
    // The last argument allows overwriting, so the URL of this test's fake replaces the one the
    // previous test left in the environment. It is set before the application state is built.
    setenv("QUARN_API_URL", fake->url().c_str(), 1);
    auth::forget();
    fresh_app();
  }
  void TearDown() override { auth::forget(); }

  // A new application state, as after a restart of the program.
  void fresh_app() {
    auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/test", .ca_file = ""});
    auto [tx, rx] = rt::channel<lib::DropNotice>();
    managed = std::make_shared<lib::Managed>();
    managed->app_state = std::make_shared<lib::AppState>(std::move(*client), std::move(tx), "bridge-test.sock");
    // Stands in for opening a browser. The URL is recorded before the failure switch is looked at,
    // so a refused open is recorded too. The lock is needed because commands can run on another
    // thread than the test that reads the list.
    app().account.sign_in_wait.opener = [this](std::string_view url) -> platform::base::Result<void, std::string> {
      std::lock_guard lock(mu);
      opened.emplace_back(url);
      if (opener_fails) return platform::base::unexpected(std::string("no handler for http"));
      return {};
    };
  }

  lib::AppState& app() { return *managed->app_state; }

  // The responder does nothing, because tests take the answer from what run_command returns. The
  // label names the window the command seems to come from; "main" is the one allowed to sign in.
  lib::Call call(std::string command, json::Value payload = json::Value::object(), std::string label = "main") {
    fw::Request r{std::move(command),
                  fw::Payload(std::move(payload)),
                  {},
                  std::move(label),
                  fw::Responder::make([](bool, const std::string&) {})};
    return lib::Call{service_test::test_app("dev.quarnos.signintest"), std::move(r), managed};
  }

  lib::Answer start(json::Value args = json::Value::object(), std::string label = "main") {
    return run(lib::run_command(call("sign_in_start", std::move(args), std::move(label))));
  }
  // Spawned rather than run to its end: a finish waits for the browser, which the test itself has
  // to play meanwhile. Join the task to get the answer.
  rt::Task<lib::Answer> finish(std::string label = "main") {
    return rt::spawn(lib::run_command(call("sign_in_finish", json::Value::object(), std::move(label))));
  }
  lib::Answer cancel() { return run(lib::run_command(call("sign_in_cancel"))); }

  // Waits until a finish is accepting on the listener.
  void await_finish_listening() {
    // The probe takes a shared pointer of its own, so the count is 2 while only the slot and the
    // probe hold the sign-in, and 3 once a finish holds it too. An empty slot never satisfies the
    // condition.
    ASSERT_TRUE(rt::test::until([this] {
      // The state is passed as a parameter, not captured: a coroutine keeps its parameters in its
      // frame, while captures would die with this temporary lambda.
      auto p = run([](lib::AppState& a) -> asio::awaitable<bsi::SharedPending> {
        co_return co_await a.account.sign_in_wait.current();
      }(app()));
      return p && p.use_count() > 2;  // the slot, this probe and the finish
    }));
  }

  json::Value account_user() {
    return run([](lib::AppState& a) -> asio::awaitable<json::Value> {
      auto account = co_await a.account.auth.lock();
      co_return account->user.value_or(json::Value());
    }(app()));
  }
  bool signed_in() {
    // The account stays locked until the result has been computed, so the state isn't read in the
    // middle of a change.
    return run([](lib::AppState& a) -> asio::awaitable<bool> {
      auto account = co_await a.account.auth.lock();
      co_return !account->state.signed_out();
    }(app()));
  }

  // Declared before the application state, so it is destroyed after it.
  std::unique_ptr<FakeService> fake;
  std::shared_ptr<lib::Managed> managed;
  std::mutex mu;
  // URLs handed to the opener, oldest first; guarded by mu.
  std::vector<std::string> opened;
  // Set before a start to make the opener report an error.
  bool opener_fails = false;
};

TEST_F(SignIn, BrowserSignInStoresABoundSessionThatARestartRefreshesWithTheSameKey) {
  // A fixed id lets the expected answer, the callback and the exchange path below be written out
  // as literals.
  fake->set_next_sign_in_id("dsi_End2End");
  auto started = start(json::Value::parse(R"({"organizationId":"org_01Acme"})"));
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(fake->sign_ins().size(), 1u);
  const auto s = fake->sign_ins()[0];
  // Compared as text, so an extra, missing or renamed member fails. With user code "U" the link
  // must end in "/device?code=U".
  EXPECT_EQ(json::dump(*started), R"({"id":"dsi_End2End","user_code":")" + s.user_code + R"(","verification_url":")" +
                                      fake->url() + "/device?code=" + s.user_code + "\"}");
  {
    std::lock_guard lock(mu);
    // One element: the browser was opened exactly once, with the same link the interface received.
    EXPECT_EQ(opened, std::vector<std::string>{(*started)["verification_url"].get<std::string>()});
  }
  EXPECT_EQ(s.start_body["client"], "desktop");
  EXPECT_EQ(s.start_body["sso_organization_id"], "org_01Acme");
  // The start alone opens the port, so a quick browser finds it before any finish runs.
  EXPECT_TRUE(port_open(s.redirect_port));

  auto finishing = finish();
  const std::string code = fake->approve_sign_in(s.id, {{"email", "ann@example.com"}, {"name", "Ann <Admin>"}});
  // The angle brackets in the name go to bsi::page as they are, and the JSON answer below must
  // carry them unchanged.
  EXPECT_EQ(
      browse(s.redirect_port, "/callback?sign_in=dsi_End2End&code=" + code),
      page_response("Signed in as Ann <Admin> (ann@example.com)", "You can close this tab and return to QuarnOS."));
  auto answer = finishing.join();
  // Two layers: the outer one says whether the task delivered a result, the inner one is the
  // command's own success or error. Hence the double dereference below.
  ASSERT_TRUE(answer && *answer) << (answer && !*answer ? json::dump(answer->error()) : "");
  EXPECT_EQ(json::dump(**answer), R"({"method":"browser","reconnecting":false,"signed_in":true,)"
                                  R"("user":{"email":"ann@example.com","name":"Ann <Admin>"}})");
  auto exchange = fake->received("POST", "/public/desktop-sign-ins/dsi_End2End/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  // An empty refusal means the fake accepted the request. The exchange must do without an
  // authorization header, as the next line checks.
  EXPECT_EQ(exchange[0].refusal, "");
  EXPECT_EQ(exchange[0].headers.count("authorization"), 0u);

  // The keyring holds the session and its key; the port is closed and nothing is pending.
  const std::string session_id = fake->sign_ins()[0].session_id;
  auto kept = StoredDesktopSession::parse(stored(keychain::kDesktopSession).value_or(""));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->session_id, session_id);
  EXPECT_TRUE(kept->bound_to_key);
  EXPECT_TRUE(stored(keychain::kSessionKey));
  EXPECT_FALSE(port_open(s.redirect_port));
  auto again = finish().join();
  ASSERT_TRUE(again);
  // The sign-in was used up by the first finish, so a second one has nothing to wait for.
  EXPECT_EQ(again->error(), json::Value(std::string(lib::kStartAgain)));

  // A restarted program restores the session; its first call refreshes with the same key.
  session_key::forget_cached();
  // The fake keeps running and the keyring keeps its entries, so what the new state knows of the
  // session has to come from the keyring.
  fresh_app();
  auto restored = run(lib::run_command(call("auth_restore", json::Value())));
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)["signed_in"], true);
  // The restore brings back the signed-in state; this call is what needs an access token, and
  // exactly one refresh must be seen for it.
  auto me = run(api::call_with(app().account, "GET", "/v1/me", std::nullopt));
  ASSERT_TRUE(me) << me.error().text();
  auto refresh = fake->received("POST", "/public/desktop-sessions/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].refusal, "");  // the fake checks the proof's key against the one the exchange bound
  EXPECT_EQ(fake->received("GET", "/v1/me").at(0).refusal, "");
}

TEST_F(SignIn, BadCallbacksGetTheirEmptyAnswersWhileTheFinishKeepsWaiting) {
  ASSERT_TRUE(start());
  const auto s = fake->sign_ins()[0];
  auto finishing = finish();
  // Without this wait, the check that the finish isn't done could pass merely because it hadn't
  // begun.
  await_finish_listening();
  const std::string id = s.id;
  // Any path other than exactly "/callback" gets 404, even one a letter short. On the right path,
  // a wrong or missing sign-in id gets 400, and so does having neither a code nor an error, or
  // having both. The response is a reference to one of the constants above, which outlive the
  // table.
  struct Case {
    std::string target;
    const std::string& response;
  } cases[] = {
      {"/", kNotFound},
      {"/favicon.ico", kNotFound},
      {"/callbac?sign_in=" + id + "&code=c", kNotFound},
      {"/callback?sign_in=dsi_other&code=c", kBad},
      {"/callback?code=c", kBad},
      {"/callback?sign_in=" + id, kBad},
      {"/callback?sign_in=" + id + "&code=c&error=access_denied", kBad},
  };
  for (const auto& c : cases) EXPECT_EQ(browse(s.redirect_port, c.target), c.response) << c.target;
  EXPECT_FALSE(finishing.done());

  // The browser reports an error: its page, then the interface's answer; the account stays signed out.
  EXPECT_EQ(browse(s.redirect_port, "/callback?sign_in=" + id + "&error=access_denied"),
            page_response("Sign-in cancelled", "Return to QuarnOS to start again."));
  auto answer = finishing.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), json::Value(std::string(lib::kCancelledInBrowser)));
  EXPECT_FALSE(signed_in());
  // A sign-in refused in the browser has no code to redeem, so the service must see no exchange.
  EXPECT_EQ(fake->count("POST", "/public/desktop-sign-ins/" + id + "/exchange"), 0);
}

TEST_F(SignIn, ExchangeFailuresShowTheSameTextOnThePageAndToTheInterface) {
  const std::string path_of = "/public/desktop-sign-ins/dsi_Fail/exchange";
  // For a 401 the service's own message is shown, or a fixed text when the body has none. For a
  // 500 the message "boom" is dropped in favour of the status. A 200 whose body can't be decoded
  // is a failure too.
  struct Case {
    fake_service::Reply reply;
    std::string text;
  } cases[] = {
      {{401, R"({"error":{"message":"This code was already used."}})", {}, {}}, "This code was already used."},
      {{401, "{}", {}, {}}, "Your sign-in ended. Sign in again."},
      {{500, R"({"error":{"message":"boom"}})", {}, {}}, "QuarnOS answered HTTP 500. Retrying."},
      {{200, R"({"session_id":"ds_x","access_token":"a","access_expires_at":1,"user":{"email":"a@b"}})", {}, {}},
       "QuarnOS sent an answer this version can't read: error decoding response body: "},
  };
  for (const auto& c : cases) {
    fake->set_next_sign_in_id("dsi_Fail");
    fake->script_session_endpoint("POST", path_of, c.reply);
    ASSERT_TRUE(start());
    // Each round registers another sign-in under the same id, so the newest has to be taken to get
    // the port that is open now.
    const auto s = fake->sign_ins().back();
    auto finishing = finish();
    const std::string response = browse(s.redirect_port, "/callback?sign_in=dsi_Fail&code=x");
    auto answer = finishing.join();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    const std::string text = answer->error().get<std::string>();
    // Only a prefix is compared, because the decoding error ends with details the table leaves
    // out.
    EXPECT_TRUE(text.starts_with(c.text)) << text;
    // Uses the text the interface actually got, not the table's prefix, so the page must match it
    // in full.
    EXPECT_EQ(response, page_response("Sign-in didn't complete", text));
    EXPECT_FALSE(signed_in());
    EXPECT_FALSE(stored(keychain::kDesktopSession));
    // A failed exchange must leave neither half behind: no session and no key.
    EXPECT_FALSE(stored(keychain::kSessionKey));
  }
}

TEST_F(SignIn, CancelAndANewStartEndTheWaitingFinish) {
  // Nothing pending: the finish answers at once, the cancel answers null.
  auto nothing = finish().join();
  EXPECT_EQ(nothing->error(), json::Value(std::string(lib::kStartAgain)));
  auto idle = cancel();
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->is_null());

  ASSERT_TRUE(start());
  auto first = fake->sign_ins()[0];
  auto finishing = finish();
  // The finish must hold the first sign-in before the second start. Otherwise it could pick up the
  // second one and wait for a browser that never comes.
  await_finish_listening();
  ASSERT_TRUE(start());  // a second start replaces the first
  auto replaced = finishing.join();
  // The finish of a replaced sign-in gets the same answer as one that was cancelled, and its port
  // closes.
  EXPECT_EQ(replaced->error(), json::Value(std::string(lib::kSignInCancelled)));
  EXPECT_FALSE(port_open(first.redirect_port));

  auto second = fake->sign_ins()[1];
  finishing = finish();
  // Needed for the same reason: a cancel that came first would empty the slot, and the finish
  // would answer kStartAgain instead of kSignInCancelled.
  await_finish_listening();
  auto cancelled = cancel();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(finishing.join()->error(), json::Value(std::string(lib::kSignInCancelled)));
  EXPECT_FALSE(port_open(second.redirect_port));
  EXPECT_EQ(finish().join()->error(), json::Value(std::string(lib::kStartAgain)));
}

// A finish reads the slot and then waits: a replace in between must still reach it (it used to be lost, and the
// finish waited for the browser until its time-out).
TEST_F(SignIn, AReplaceRightAfterAFinishReadTheSlotReachesIt) {
  ASSERT_TRUE(start());
  // Takes the pending sign-in together with its replacement signal, as a finish does, but stops
  // before waiting. That fixes the order which otherwise depends on timing.
  auto held = run(app().account.sign_in_wait.hold());
  ASSERT_TRUE(held.pending);
  run(app().account.sign_in_wait.replace(nullptr));
  // The wait begins only after the replace, so the signal has to be remembered, not just delivered
  // to those already waiting.
  auto replaced = rt::spawn(held.replaced.wait());
  EXPECT_TRUE(rt::test::until([&] { return replaced.done(); }));
}

TEST_F(SignIn, TimeOutEmptiesTheSlotAndClosesThePort) {
  // Shortened before the start, so that the test needn't sit through the normal wait. No browser
  // ever connects here.
  app().account.sign_in_wait.timeout = std::chrono::milliseconds(200);
  ASSERT_TRUE(start());
  auto s = fake->sign_ins()[0];
  EXPECT_EQ(finish().join()->error(), json::Value(std::string(lib::kSignInTimedOut)));
  EXPECT_FALSE(port_open(s.redirect_port));
  // The time-out emptied the slot, so this finish answers at once instead of waiting another 200
  // ms.
  EXPECT_EQ(finish().join()->error(), json::Value(std::string(lib::kStartAgain)));
}

TEST_F(SignIn, StartFailuresLeaveNothingPending) {
  // A row without a reply fails on its window label or its organization value: "org_" is a prefix
  // with nothing after it. The others fail on the service's answer, with its message if the body
  // has one and otherwise with the status, as for the HTML body of the 502.
  struct Case {
    json::Value args;
    std::string label;
    std::optional<fake_service::Reply> reply;
    std::string text;
  } cases[] = {
      {json::Value::object(), "popout-1", {}, "Sign-in is available in the main window."},
      {json::Value::parse(R"({"organizationId":"org_"})"),
       "main",
       {},
       "\"org_\" isn't a single sign-on organization. Sign in again."},
      {json::Value::object(), "main", fake_service::Reply{403, R"({"error":{"message":"Not for you."}})", {}, {}},
       "Not for you."},
      {json::Value::object(), "main", fake_service::Reply{502, "<html>", {}, {}}, "QuarnOS answered 502. Try again."},
  };
  for (const auto& c : cases) {
    if (c.reply) fake->script_session_endpoint("POST", "/public/desktop-sign-ins", *c.reply);
    auto answer = start(c.args, c.label);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), json::Value(c.text));
    // Shows that the failed start left the slot empty; with a sign-in pending, the finish would
    // wait.
    EXPECT_EQ(finish().join()->error(), json::Value(std::string(lib::kStartAgain)));
  }
  {
    std::lock_guard lock(mu);
    // None of the failed starts got as far as opening the browser.
    EXPECT_TRUE(opened.empty());
  }
  // A null organization sends none; an opener failure keeps the sign-in registered.
  fake->script_session_endpoint("POST", "/public/desktop-sign-ins",
                                {201,
                                 R"({"id":"dsi_x","user_code":"U",)"
                                 R"("verification_url":"http://v"})",
                                 {},
                                 {}});
  opener_fails = true;
  auto answer = start(json::Value::parse(R"({"organizationId":null})"));
  ASSERT_FALSE(answer);
  // The opener's own error text stands in the middle, and the user is pointed to the link as the
  // way on.
  EXPECT_EQ(answer.error(), json::Value("Couldn't open the browser: no handler for http. Copy the link instead."));
  auto sent = fake->received("POST", "/public/desktop-sign-ins").back();
  // The member must be left out altogether, not sent as null.
  EXPECT_EQ(json::Value::parse(sent.body).count("sso_organization_id"), 0u);
  // Ends the sign-in that the failed opener left pending.
  ASSERT_TRUE(cancel());
}

}  // namespace
