// Dialling a workstation end to end: the fake service answers the access request with the rig's WebSocket front
// and host keys, the rig's real sshd checks the device key (kept in a real Secret Service: run inside
// keyring-session). The pause between tries is replaced, so the redial rule is seen without waiting for it.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "platform/rt/time.hpp"
#include "src/connection/attempts.hpp"
#include "src/connection/dialer.hpp"
#include "src/connection/ensure.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/tls/test_pki.hpp"
#include "tests/support/tls/tls_front.hpp"

namespace {

namespace asio = boost::asio;
namespace dial = connection::dial;
namespace json = platform::json;
namespace pssh = platform::ssh;
namespace rt = platform::rt;
using namespace std::chrono_literals;
using connection::dial::ConnectionFailure;
using fake_service::FakeService;
using fake_service::Reply;
using platform::rt::test::run;

// Parsed and dereferenced during static initialisation, so the literal has to be a valid id.
// kAccessPath repeats the same text: change both together, or the scripted replies no longer match
// the workstation being dialled.
const auto kWorkstation = *remote::ids::WorkstationId::parse("ws-dial-1");
const std::string kAccessPath = "/v1/workstations/ws-dial-1/access";

// One rig for the program.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }
using service_test::device_public_line;

// Builds {"ssh":{"url":…,"user":…,"host_keys":[…]}}. Keys are passed through unchecked, which lets
// a test hand out malformed ones, and an empty list still gives [] because the value starts as an
// array.
std::string access_body(const std::string& url, const std::vector<std::string>& host_keys, const std::string& user) {
  json::Value keys = json::Value::array();
  for (const auto& k : host_keys) keys.push_back(k);
  json::Value ssh = json::Value::object();
  ssh["url"] = url;
  ssh["user"] = user;
  ssh["host_keys"] = std::move(keys);
  json::Value body = json::Value::object();
  body["ssh"] = std::move(ssh);
  return json::dump(body);
}

// A loopback TCP listener that accepts and never says a word; counts the connections it took.
class Silent {
 public:
  // Port 0 lets the system pick a free port, which port() then reports. The first accept is queued
  // before the thread starts, because io_context::run() returns at once when it has no work.
  Silent() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // The accept is still pending here, so run() would not return without stop(). The join has to
  // come before the members are destroyed, since the thread uses them; reverse declaration order
  // then closes the sockets and the acceptor before their io_context.
  ~Silent() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // Read from the test's thread while the I/O thread increments it, hence the atomic. held_ needs
  // no lock because the accept handler alone touches it while the thread runs.
  int accepted() const { return accepted_.load(); }

 private:
  // Each accepted connection queues the next accept; an error ends the chain. The socket is moved
  // into held_ because destroying it would close the connection, and the client would then see a
  // hang-up instead of silence.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      ++accepted_;
      held_.push_back(std::move(s));
      accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class Dial : public service_test::RigTest {
 protected:
  // Stops at once if sign-in fails, because the lines after it use what sign-in sets up. The
  // replacement pause records the requested duration, calls on_pause with the 1-based count and
  // finishes without waiting, so a redial follows immediately.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    fake->script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
    hooks.pause = [this](std::chrono::milliseconds d) -> asio::awaitable<void> {
      pauses.push_back(d);
      if (on_pause) on_pause(static_cast<int>(pauses.size()));
      co_return;
    };
  }
  // One call serves repeated requests: the unreadable host key test gets 8 answers from a single
  // script. The user is always the shared rig's, so a test with a rig of its own has to script the
  // reply itself.
  void answer_access(const std::string& url, const std::vector<std::string>& host_keys) {
    fake->script("POST", kAccessPath, {200, access_body(url, host_keys, rig().user()), {}, {}});
  }

  // Blocks until the dial has finished. It goes straight to dial(), past the attempts table and
  // the connection registry, so two calls in a row make two connections and a remembered failure
  // plays no part.
  platform::base::Result<ssh::LiveConnection, dial::DialError> dial_now() {
    return run(dial::dial(app->account, app->connection, kWorkstation, timings, hooks));
  }

  dial::DialHooks hooks;
  dial::DialTimings timings;
  // Requested durations in order, one per redial. Empty means that the dial ended on its first
  // try.
  std::vector<std::chrono::milliseconds> pauses;
  // Optional. It runs inside the pause, so whatever it changes is in place before the next try
  // starts.
  std::function<void(int)> on_pause;
};

// What the rig says through a dialled connection.
std::string echo(ssh::LiveConnection& live, std::string command) {
  // Client and command are coroutine parameters, so the coroutine frame holds them itself instead
  // of reaching back into the lambda object. Failures are returned as text, which makes a failed
  // comparison in the caller show the reason. Only data events are collected, until next() yields
  // nothing; the exit status is not looked at.
  return run([](pssh::Client client, std::string command) -> asio::awaitable<std::string> {
    auto channel = co_await client.open_session();
    if (!channel) co_return "open failed: " + channel.error().message;
    if (auto r = co_await channel->exec(command); !r) co_return "exec failed: " + r.error().message;
    std::string out;
    while (auto ev = co_await channel->next())
      if (ev->kind == pssh::ChannelEvent::Kind::data) out += ev->bytes;
    co_return out;
  }(live.connection, std::move(command)));
}

TEST_F(Dial, ConnectsWithThePinnedKeyAndRegistersTheDeviceKeyOncePerRun) {
  rig().authorize(device_public_line());
  answer_access(rig().ws_url(), rig().host_keys());
  auto first = dial_now();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(echo(*first, "echo hello"), "hello\n");
  EXPECT_FALSE(first->connection.is_closed());
  EXPECT_TRUE(pauses.empty());

  auto second = dial_now();
  ASSERT_TRUE(second) << second.error().message;
  // Different serials show that the second dial made a connection of its own. The counts below
  // then separate the two requests: access is asked for on each dial (2), while the device key is
  // registered once for both.
  EXPECT_NE(first->serial, second->serial);
  EXPECT_EQ(fake->count("POST", "/v1/ssh-keys"), 1);
  EXPECT_EQ(fake->count("POST", kAccessPath), 2);
  const auto sent = json::Value::parse(fake->received("POST", kAccessPath).at(0).body);
  EXPECT_EQ(json::dump(sent), R"({"target":"ssh"})");
}

TEST_F(Dial, AnUnknownHostKeyIsRefusedAndNotTriedAgain) {
  rig().authorize(device_public_line());
  // A key the rig's sshd doesn't have.
  const auto stranger = workstation_rig::make_test_key();
  // This is a well-formed key line, so the refusal comes from comparing it with the key the sshd
  // presents. Unreadable lines take another path, with another error kind that is redialled.
  answer_access(rig().ws_url(), {stranger.public_line});
  auto failed = dial_now();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, ssh::kIdentityMismatch);
  EXPECT_EQ(failed.error().kind, ConnectionFailure::host_key_mismatch);
  EXPECT_FALSE(failed.error().retryable);
  EXPECT_EQ(fake->count("POST", kAccessPath), 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Dial, HostKeysThatDontReadAreRedialledWithoutOpeningAWebSocket) {
  // Stands in for the workstation only to count connections: had the dial opened a WebSocket
  // before reading the host keys, accepted() would not stay at 0.
  Silent front;
  answer_access("ws://127.0.0.1:" + std::to_string(front.port()) + "/ssh",
                {"not a key", "ssh-ed25519 !!!!", "ssh-ed25519"});
  auto failed = dial_now();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, dial::kHostKeyNotKnown);
  EXPECT_EQ(failed.error().kind, ConnectionFailure::host_key_unknown);
  EXPECT_TRUE(failed.error().retryable);
  EXPECT_FALSE(failed.error().code || failed.error().status || failed.error().retry_after);
  // Eight tries are the first one plus seven redials, so seven pauses of 5000 ms are recorded. In
  // real time that would be 35 seconds of waiting.
  EXPECT_EQ(fake->count("POST", kAccessPath), 8);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(7, 5000ms));
  EXPECT_EQ(front.accepted(), 0);
}

TEST_F(Dial, AKeyTheWorkstationPicksUpOnTheFourthTryGivesOneDialWithThreePauses) {
  // A rig of its own, which doesn't know the device key until the third pause.
  auto own = workstation_rig::Rig::start();
  ASSERT_TRUE(own) << own.error();
  const std::string line = device_public_line();
  // The third pause follows the third refused try, so the key is authorised just before the
  // fourth. That gives 4 access requests and 3 pauses; authorising at n == 1 would give 2 and 1.
  on_pause = [&](int n) {
    if (n == 3) (*own)->authorize(line);
  };
  fake->script("POST", kAccessPath, {200, access_body((*own)->ws_url(), (*own)->host_keys(), (*own)->user()), {}, {}});
  auto connected = dial_now();
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ(pauses.size(), 3u);
  EXPECT_EQ(fake->count("POST", kAccessPath), 4);
  EXPECT_EQ(echo(*connected, "echo late"), "late\n");
}

TEST_F(Dial, AWorkstationThatNeverAnswersFailsAfterTheOpeningLimit) {
  Silent front;
  answer_access("ws://127.0.0.1:" + std::to_string(front.port()) + "/ssh", rig().host_keys());
  // Real time is measured here because the opening limit doesn't go through the pause hook. This
  // test therefore takes at least ten seconds to run.
  const auto t0 = std::chrono::steady_clock::now();
  auto failed = dial_now();
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, ssh::kNoAnswer);
  EXPECT_EQ(failed.error().kind, ConnectionFailure::ssh_failed);
  EXPECT_TRUE(failed.error().retryable);
  EXPECT_GE(took, 10s);
  // The upper bound leaves room for a slow machine but still catches a second full wait, which
  // would bring the total to 20 seconds.
  EXPECT_LT(took, 20s);
  // One connection and no pause, although the error is retryable: that flag informs the caller and
  // does not by itself make dial() try again. The redials inside dial() are seen for unreadable
  // host keys and for a device key not yet accepted.
  EXPECT_EQ(front.accepted(), 1);
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Dial, AnUnreachableWorkstationNamesTheStepButNeverTheAddress) {
  unsigned short closed = 0;
  {
    // Binding to port 0 yields a real port number, and leaving the block closes the listener, so
    // nothing of this test listens there when the dial connects.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed = a.local_endpoint().port();
  }
  // Both URLs carry a token in the query. The message has to contain the given fragment, which in
  // the first case is host and port, and must not contain the token.
  struct Case {
    std::string url;
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"ws://127.0.0.1:" + std::to_string(closed) + "/ssh?token=s3cret", "127.0.0.1:" + std::to_string(closed)},
      {"https://127.0.0.1/ssh?token=s3cret", "not a ws:// or wss:// address"},
  };
  for (const auto& c : cases) {
    answer_access(c.url, rig().host_keys());
    auto failed = dial_now();
    ASSERT_FALSE(failed) << c.url;
    EXPECT_TRUE(failed.error().message.starts_with(ssh::kUnreachable)) << failed.error().message;
    EXPECT_NE(failed.error().message.find(c.contains), std::string::npos) << failed.error().message;
    EXPECT_EQ(failed.error().message.find("s3cret"), std::string::npos) << failed.error().message;
    EXPECT_EQ(failed.error().kind, ConnectionFailure::ssh_failed);
    EXPECT_TRUE(failed.error().retryable);
  }
  EXPECT_TRUE(pauses.empty());
}

TEST_F(Dial, AServiceThatAsksForAPauseIsAnsweredFromMemoryUntilThen) {
  fake->script("POST", kAccessPath,
               {503, R"({"error":{"code":"unavailable","message":"Try again soon."}})", {{"Retry-After", "30"}}, {}});
  // A clock moved by hand. The lambda reads now by reference, so adding to it shifts the time the
  // attempts table sees without any sleeping.
  auto now = std::chrono::steady_clock::now();
  connection::attempts::Clock clock = [&] { return now; };
  // The dial is passed as a callable, not as a running dial, so the table can answer a remembered
  // failure without starting it. The fresh flag tells the two apart.
  auto attempt = [&] {
    return run(app->connection.attempts.dial<ssh::LiveConnection>(
        std::string(kWorkstation.text()),
        [&] { return dial::dial(app->account, app->connection, kWorkstation, timings, hooks); }, clock));
  };
  auto first = attempt();
  ASSERT_FALSE(first.result);
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(first.result.error().message, "Try again soon.");
  EXPECT_EQ(first.result.error().status, 503);
  EXPECT_EQ(first.result.error().retry_after, std::chrono::nanoseconds(30s));
  EXPECT_TRUE(first.result.error().retryable);

  // 29 of the 30 seconds asked for have passed, so the failure comes from memory and the request
  // count stays at 1. Two more seconds make 31, and the next attempt reaches the service again.
  now += 29s;
  auto remembered = attempt();
  ASSERT_FALSE(remembered.result);
  EXPECT_FALSE(remembered.fresh);
  EXPECT_EQ(remembered.result.error().message, "Try again soon.");
  EXPECT_EQ(fake->count("POST", kAccessPath), 1);

  now += 2s;
  (void)attempt();
  EXPECT_EQ(fake->count("POST", kAccessPath), 2);
}

TEST_F(Dial, TheServiceClosingTheWebSocketEndsTheSessionWithADropNotice) {
  rig().authorize(device_public_line());
  answer_access(rig().ws_url(), rig().host_keys());
  auto live = dial_now();
  ASSERT_TRUE(live) << live.error().message;
  ASSERT_TRUE(rig().drop());
  // The timeout turns a missing notice into a failed assertion instead of a test that hangs. Both
  // a timeout and a closed channel end up as nullopt if the receive reports them as an empty
  // result.
  auto notice = run([](rt::Receiver<lib::DropNotice>& r) -> asio::awaitable<std::optional<lib::DropNotice>> {
    auto got = co_await rt::timeout(30s, r.receive());
    if (!got) co_return std::nullopt;
    co_return *got;
  }(*dropped));
  ASSERT_TRUE(notice);
  // The notice carries the serial as well as the workstation id, so a receiver can tell which of
  // several successive connections to the same workstation has ended.
  EXPECT_EQ(*notice, (lib::DropNotice{std::string(kWorkstation.text()), live->serial}));
  EXPECT_TRUE(live->connection.is_closed());
}

// wss:// as the service hands it out: the rig's plain front behind TLS, trusted through the API client's own
// authority file. The fake's own access route answers (nothing scripted).
TEST(DialSecure, AWorkstationBehindTlsIsReachedOnlyWithATrustedCertificateForItsName) {
  namespace pki = quarn::test_pki;
  const pki::Authority authority("Quarn Workstation Root");
  const pki::Authority stranger("Somebody Else's Root");
  const pki::TempFile trust(authority.certificate_pem());
  const std::string plain = rig().ws_url();  // ws://127.0.0.1:<port>/...
  const auto at = plain.find(':', 5);
  const auto path = plain.find('/', at);
  const auto port = static_cast<unsigned short>(std::stoi(plain.substr(at + 1, path - at - 1)));
  struct Case {
    std::string name;
    pki::Pem identity;
    std::string failure;  // empty: connects
  };
  // Each failing case changes one thing: the second has the right address but an authority outside
  // the trust file, the third has the trusted authority but a certificate for another name.
  const std::vector<Case> cases = {
      {"trusted", authority.issue({.dns_names = {}, .ip_addresses = {"127.0.0.1"}}), ""},
      {"untrusted authority", stranger.issue({.dns_names = {}, .ip_addresses = {"127.0.0.1"}}), "certificate"},
      {"another host's name", authority.issue({.dns_names = {"workstation.example"}, .ip_addresses = {}}), "127.0.0.1"},
  };
  rig().authorize(device_public_line());
  for (const auto& c : cases) {
    // A new service and app for each case keep the results apart; the check for exactly one
    // registered key relies on that.
    FakeService fake;
    auto signed_in = service_test::signed_in_app(fake, trust.path());
    ASSERT_TRUE(signed_in) << signed_in.error();
    // The front takes TLS on a port of its own and passes the traffic to the rig's plain port, so
    // the URL below combines the front's port with the rig's path.
    quarn::test_tls::TlsFront front(c.identity, "127.0.0.1", port);
    fake.add_workstation(
        std::string(kWorkstation.text()),
        {"wss://127.0.0.1:" + std::to_string(front.port()) + plain.substr(path), rig().user(), rig().host_keys()});
    auto& app = *signed_in->app;
    auto live = run(dial::dial(app.account, app.connection, kWorkstation));
    if (c.failure.empty()) {
      ASSERT_TRUE(live) << c.name << ": " << live.error().message;
      EXPECT_EQ(echo(*live, "echo secure"), "secure\n");
      EXPECT_EQ(fake.ssh_keys().size(), 1u);
      continue;
    }
    ASSERT_FALSE(live) << c.name;
    EXPECT_TRUE(live.error().message.starts_with(ssh::kUnreachable)) << c.name << ": " << live.error().message;
    EXPECT_NE(live.error().message.find(c.failure), std::string::npos) << c.name << ": " << live.error().message;
    EXPECT_EQ(live.error().kind, ConnectionFailure::ssh_failed) << c.name;
  }
}

// ---- the registry and its entry point ----------------------------------------------------------------------------

class Registry : public Dial {
 protected:
  // The base set-up comes first because fake and the signed-in app are needed here. Access is
  // answered by the fake's own route for both workstations, so a test scripts a reply only when it
  // wants a failure.
  void SetUp() override {
    Dial::SetUp();
    rig().authorize(device_public_line());
    for (const auto* id : {"ws-dial-1", "ws-dial-2"})
      fake->add_workstation(id, {rig().ws_url(), rig().user(), rig().host_keys()});
    // Stores the event name, a space and the JSON payload as one string. The lock is needed
    // because tests call ensure() from several threads at once.
    emit = [this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(events_mu);
      events.push_back(std::string(event) + " " + payload.dump());
    };
  }

  // Unlike dial_now(), this goes through the registry, so it may return an existing connection or
  // a remembered failure. It blocks its thread, which is why tests of overlapping calls start
  // threads.
  platform::base::Result<ssh::LiveConnection, dial::DialError> ensure(const remote::ids::WorkstationId& id) {
    return run(dial::ensure_live_connection(emit, app->account, app->connection, id, hooks));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(events_mu);
    return events;
  }
  // Tells whether the workstation has been handed to the supervisor. The set is behind an
  // asynchronous lock, so reading it takes a coroutine.
  bool requested(const std::string& id) {
    return run([](lib::AppState& a, std::string id) -> asio::awaitable<bool> {
      auto r = co_await a.connection.supervisor.requested.lock();
      co_return r->contains(id);
    }(*app, id));
  }

  dial::Emit emit;
  std::mutex events_mu;
  std::vector<std::string> events;
};

const auto kSecond = *remote::ids::WorkstationId::parse("ws-dial-2");

TEST_F(Registry, TwoCallersOfOneWorkstationShareOneDialAndTwoWorkstationsDialOneAfterTheOther) {
  // Keeps the first access request waiting. Once held() is 1 the first dial is known to be under
  // way, so the callers started afterwards meet a dial in progress and the order is fixed.
  auto gate = fake->hold("POST", kAccessPath);
  // The results start out as errors and each thread overwrites its own. They are read only after
  // the joins, so they need no lock.
  platform::base::Result<ssh::LiveConnection, dial::DialError> a = platform::base::unexpected(dial::DialError{}), b = a,
                                                               c = a;
  std::thread first([&] { a = ensure(kWorkstation); });
  ASSERT_TRUE(rt::test::until([&] { return gate->held() == 1; }));
  std::thread same([&] { b = ensure(kWorkstation); });
  std::thread other([&] { c = ensure(kSecond); });
  // Nothing else is dialled while the first dial waits for its answer.
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(fake->count("POST", "/v1/workstations/ws-dial-2/access"), 0);
  gate->release();
  first.join();
  same.join();
  other.join();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->serial, b->serial);
  EXPECT_NE(a->serial, c->serial);
  EXPECT_EQ(fake->count("POST", kAccessPath), 1);
  EXPECT_EQ(fake->count("POST", "/v1/workstations/ws-dial-2/access"), 1);
  // The second caller of ws-dial-1 adds no events of its own. The second workstation's
  // "connecting" comes after the first one's "connected", which shows that the dials did not
  // overlap.
  EXPECT_EQ(seen(), (std::vector<std::string>{
                        R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-dial-1"})",
                        R"(connection:state {"state":"connected","workstation_id":"ws-dial-1"})",
                        R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-dial-2"})",
                        R"(connection:state {"state":"connected","workstation_id":"ws-dial-2"})",
                    }));
}

TEST_F(Registry, AConnectionOfAnEarlierSignInOrAnEndedSessionIsReplaced) {
  auto before = ensure(kWorkstation);
  ASSERT_TRUE(before) << before.error().message;
  auto again = ensure(kWorkstation);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->serial, before->serial);
  EXPECT_EQ(fake->count("POST", kAccessPath), 1);

  // A sign-out and sign-in clear the attempts table: the old connection is told "lost" and a new one dialled.
  run(app->connection.attempts.reset());
  auto after = ensure(kWorkstation);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_NE(after->serial, before->serial);
  EXPECT_TRUE(rt::test::until([&] { return before->connection.is_closed(); }));

  // A session that ended is never handed out.
  ASSERT_TRUE(rig().drop());
  // Waits until the client side has noticed the drop; without this, ensure() could run while the
  // session still looked open and return it.
  ASSERT_TRUE(rt::test::until([&] { return after->connection.is_closed(); }));
  auto redialled = ensure(kWorkstation);
  ASSERT_TRUE(redialled) << redialled.error().message;
  EXPECT_NE(redialled->serial, after->serial);
  // Three dials for four calls: the first, the one after the reset and the one after the drop. The
  // repeated call in between reused the connection.
  EXPECT_EQ(fake->count("POST", kAccessPath), 3);
  EXPECT_EQ(echo(*redialled, "echo again"), "again\n");
}

TEST_F(Registry, RelayedCallsRunOnTheEnsuredConnection) {
  auto calls = run(dial::ensure_connection(emit, app->account, app->connection, kWorkstation));
  ASSERT_TRUE(calls) << calls.error().message;
  EXPECT_EQ(calls->lane, ssh::Lane::interactive);
  EXPECT_FALSE(calls->cancel);
  auto answer = run(calls->relayed("printf relayed; exit 4", ""));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->out, "relayed");
  // A non-zero exit status arrives as part of a successful answer, not as an error of the call.
  EXPECT_EQ(answer->exit, 4u);
  // The same connection as the registry's.
  auto live = run(app->connection.connections.live(std::string(kWorkstation.text())));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->relay, calls->relay);
}

TEST_F(Registry, DroppingAnOlderSerialLeavesTheNewerConnection) {
  auto live = ensure(kWorkstation);
  ASSERT_TRUE(live);
  // A drop takes effect only if the serial matches the stored connection. With a stored serial of
  // 7, asking for 8 returns false and leaves it open, while 7 closes and removes it.
  EXPECT_FALSE(run(app->connection.connections.drop_connection(std::string(kWorkstation.text()), live->serial + 1)));
  EXPECT_FALSE(live->connection.is_closed());
  EXPECT_TRUE(run(app->connection.connections.drop_connection(std::string(kWorkstation.text()), live->serial)));
  EXPECT_TRUE(rt::test::until([&] { return live->connection.is_closed(); }));
  EXPECT_FALSE(run(app->connection.connections.live(std::string(kWorkstation.text()))));
}

TEST_F(Registry, FailuresAreShownAsWaitingOrFailedAndCachedOnesQuietly) {
  // Retryable: waiting, with the time left; the supervisor takes the workstation over.
  fake->script("POST", kAccessPath, {503, R"({"error":{"message":"Busy."}})", {{"Retry-After", "120"}}, {}});
  auto busy = ensure(kWorkstation);
  ASSERT_FALSE(busy);
  auto shown = seen();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], R"(connection:state {"attempt":1,"state":"connecting","workstation_id":"ws-dial-1"})");
  // The event name has no space in it, so the first space marks where the JSON payload begins.
  const auto waiting = json::Value::parse(shown[1].substr(shown[1].find(' ') + 1));
  EXPECT_EQ(waiting["state"], "waiting");
  EXPECT_EQ(waiting["attempt"], 1);
  EXPECT_EQ(waiting["error"], "Busy.");
  // Retry-After: 120 is 120000 ms, and the value shown is the time left, so it may be slightly
  // lower. The lower bound allows ten seconds to pass.
  EXPECT_GT(waiting["retry_in_ms"].get<std::uint64_t>(), 110000u);
  EXPECT_LE(waiting["retry_in_ms"].get<std::uint64_t>(), 120000u);
  EXPECT_TRUE(requested("ws-dial-1"));

  // The same workstation again: answered from memory, nothing shown, still handed to the supervisor.
  run(app->connection.supervisor.requested.lock())->clear();
  auto cached = ensure(kWorkstation);
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().message, "Busy.");
  EXPECT_EQ(seen().size(), 2u);
  EXPECT_EQ(fake->count("POST", kAccessPath), 1);
  // The set was emptied before the cached call, so finding the id again proves that this call put
  // it there.
  EXPECT_TRUE(requested("ws-dial-1"));

  // Not retryable: failed, and the supervisor is left alone.
  fake->script("POST", "/v1/workstations/ws-dial-2/access",
               {403, R"({"error":{"code":"not_a_member","message":"Not yours."}})", {}, {}});
  auto refused = ensure(kSecond);
  ASSERT_FALSE(refused);
  EXPECT_EQ(seen().back(), R"(connection:state {"error":"Not yours.","state":"failed","workstation_id":"ws-dial-2"})");
  EXPECT_FALSE(requested("ws-dial-2"));
}

TEST_F(Registry, ASignOutDuringADialDisconnectsWhatItMade) {
  auto gate = fake->hold("POST", kAccessPath);
  platform::base::Result<ssh::LiveConnection, dial::DialError> late = platform::base::unexpected(dial::DialError{});
  std::thread dialling([&] { late = ensure(kWorkstation); });
  // The request must have reached the service before the connections are closed; otherwise the
  // sign-out could come before the dial and test nothing. Releasing the gate afterwards lets a
  // good answer arrive for a sign-in that is already over.
  ASSERT_TRUE(rt::test::until([&] { return gate->held() == 1; }));
  run(app->close_connections());
  gate->release();
  dialling.join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, api::kOrganizationChangedText);
  EXPECT_FALSE(late.error().retryable);
  EXPECT_FALSE(run(app->connection.connections.live(std::string(kWorkstation.text()))));
  // Only the connecting state of the dial itself: no connected, waiting or failed.
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(Registry, ClosingConnectionsDisconnectsEveryWorkstation) {
  auto one = ensure(kWorkstation);
  auto two = ensure(kSecond);
  ASSERT_TRUE(one && two);
  run(app->close_connections());
  // Polled because the sessions may end a little after close_connections() returns.
  EXPECT_TRUE(rt::test::until([&] { return one->connection.is_closed() && two->connection.is_closed(); }));
  EXPECT_FALSE(run(app->connection.connections.live(std::string(kWorkstation.text()))));
  EXPECT_FALSE(run(app->connection.connections.live(std::string(kSecond.text()))));
  // With nothing open it only clears the failure cache.
  const auto generation = run(app->connection.attempts.generation());
  run(app->close_connections());
  EXPECT_EQ(run(app->connection.attempts.generation()), generation + 1);
}

}  // namespace
