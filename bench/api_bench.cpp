// Signed calls per second through api::call_with against the fake service, with a DPoP-bound session and with a
// bearer session, as a ratio to plain unsigned requests sent by the same HTTP client to the same server. The fake
// checks every proof it receives (as the service would), so the signed figure includes that check too.
//   api_bench [calls per run] [concurrent callers]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rt/runtime.hpp"
#include "src/api.hpp"
#include "src/lib/app_state.hpp"
#include "src/session_key.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"

namespace {

namespace rt = platform::rt;
using auth::credential::Credential;

boost::asio::awaitable<int> plain_worker(lib::AppState& app, std::string url, std::string token, int calls) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) {
    platform::http::Request r;
    r.url = url;
    // The same credential as the bearer road, written once: no signing, no account lock, no snapshot.
    r.headers.emplace_back("authorization", "Bearer " + token);
    r.headers.emplace_back("accept", "application/json");
    auto answer = co_await app.http.send(std::move(r));
    ok += answer && answer->status == 200;
  }
  co_return ok;
}

boost::asio::awaitable<int> signed_worker(lib::AppState& app, int calls) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) {
    std::string method = "GET";
    std::string path = "/v1/workstations/ws1";
    auto answer = co_await api::call_with(app, std::move(method), std::move(path), std::nullopt);
    ok += answer && answer->status == 200;
    if (answer && answer->status != 200 && i == 0)
      std::fprintf(stderr, "status %u: %s\n", answer->status, platform::json::dump(answer->body).c_str());
    if (!answer && i == 0) std::fprintf(stderr, "%s\n", answer.error().text().c_str());
  }
  co_return ok;
}

template <class MakeWorker>
double rate(int calls, int workers, MakeWorker make) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<rt::Task<int>> tasks;
  for (int w = 0; w < workers; ++w) tasks.push_back(rt::spawn(make(calls / workers)));
  int ok = 0;
  for (auto& t : tasks) ok += t.join().value_or(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ok != calls / workers * workers) std::fprintf(stderr, "only %d of %d calls succeeded\n", ok, calls);
  return ok / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int workers = argc > 2 ? std::atoi(argv[2]) : 4;
  fake_service::FakeService fake;
  setenv("QUARN_API_URL", fake.url().c_str(), 1);
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/bench", .ca_file = ""});
  auto [tx, rx] = rt::channel<lib::DropNotice>();
  lib::AppState app(std::move(*client), std::move(tx), "bridge-bench.sock");

  // A bound session whose key sits in the cache (no secret store needed), and an unbound one.
  auto fresh = session_key::fresh();
  {
    std::lock_guard lock(session_key::CURRENT.mu);
    session_key::CURRENT.key = fresh.key;
  }
  const auto bound = fake.add_bound_session(fresh.key->signer().public_point());
  const auto bearer = fake.add_unbound_session(std::string(32, '\0'));
  auto sign_in = [&](Credential c) {
    rt::spawn([](lib::AppState& a, Credential c) -> boost::asio::awaitable<int> {
      auto account = co_await a.auth.lock();
      account->apply(auth::AccountChange::SignedIn{std::move(c)});
      co_return 0;
    }(app, std::move(c)))
        .join()
        .value();
  };
  const std::string url = fake.url() + "/v1/workstations/ws1";
  // Warm up connections and code paths.
  (void)rate(200, workers, [&](int n) { return plain_worker(app, url, bearer.access_token, n); });

  for (int round = 0; round < 3; ++round) {
    const double plain = rate(calls, workers, [&](int n) { return plain_worker(app, url, bearer.access_token, n); });
    sign_in(Credential(Credential::Desktop{bearer.session_id, bearer.access_token, bearer.access_expires_at,
                                           bearer.refresh_token, false}));
    const double bearer_rate = rate(calls, workers, [&](int n) { return signed_worker(app, n); });
    sign_in(Credential(
        Credential::Desktop{bound.session_id, bound.access_token, bound.access_expires_at, bound.refresh_token, true}));
    const double dpop_rate = rate(calls, workers, [&](int n) { return signed_worker(app, n); });
    std::printf("round %d: plain %.0f/s, bearer %.0f/s (%.3f), dpop %.0f/s (%.3f)\n", round, plain, bearer_rate,
                bearer_rate / plain, dpop_rate, dpop_rate / plain);
  }
  rt::runtime().stop();
  return 0;
}
