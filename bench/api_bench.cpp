// Signed calls through api::call_with against the fake service, with a
// DPoP-bound session and with a bearer session, against plain unsigned requests
// sent by the same HTTP client to the same server. The fake runs in a child
// process, so it shares no threads, locks or allocator with the client. Two
// figures per road:
//  - calls per second (wall clock) as a ratio to plain requests; the fake checks
//    every proof (as the service would), so this ratio includes that check;
//  - the client's CPU time per call (the runtime threads only) as a ratio to
//    plain requests: the client's own signing cost.
// It also times the credential headers of a bound session, one proof, one
// signature and one verification alone, and gives the headers' share of a
// plain call's client CPU.
// Then over TLS, one caller at a time on kept connections: bearer and DPoP calls
// per second as a ratio to curl sending the same bearer requests, with the same
// headers, over one reused connection to the same fake.
//   api_bench [calls per run] [concurrent callers]
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.hpp"
#include "platform/crypto/p256.hpp"
#include "platform/rt/runtime.hpp"
#include "src/account/api/api.hpp"
#include "src/account/dpop.hpp"
#include "src/account/session_key.hpp"
#include "src/shell/app_state.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"

namespace {

namespace rt = platform::rt;
using auth::credential::Credential;

// The runtime threads the workers ran on, whose CPU time is the client's.
std::mutex client_threads_mu;
std::set<pthread_t> client_threads;

void note_client_thread() {
  std::lock_guard lock(client_threads_mu);
  client_threads.insert(pthread_self());
}

double thread_cpu_seconds(pthread_t thread) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double client_cpu_seconds() {
  std::lock_guard lock(client_threads_mu);
  double total = 0;
  for (pthread_t t : client_threads) total += thread_cpu_seconds(t);
  return total;
}

// Microseconds per run of `f`, on this thread alone.
template <class F>
double micros_each(int runs, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / runs;
}

boost::asio::awaitable<int> plain_worker(lib::AppState& app, std::string url, std::string token, int calls) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) {
    platform::http::Request r;
    r.url = url;
    // The same credential as the bearer road, written once: no signing, no
    // account lock, no snapshot.
    r.headers.emplace_back("authorization", "Bearer " + token);
    r.headers.emplace_back("accept", "application/json");
    auto answer = co_await app.account.http.send(std::move(r));
    note_client_thread();
    ok += answer && answer->status == 200;
  }
  co_return ok;
}

boost::asio::awaitable<int> signed_worker(lib::AppState& app, int calls) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) {
    std::string method = "GET";
    std::string path = "/v1/workstations/ws1";
    auto answer = co_await api::call_with(app.account, std::move(method), std::move(path), std::nullopt);
    note_client_thread();
    ok += answer && answer->status == 200;
    if (answer && answer->status != 200 && i == 0)
      std::fprintf(stderr, "status %u: %s\n", answer->status, platform::json::dump(answer->body).c_str());
    if (!answer && i == 0) std::fprintf(stderr, "%s\n", answer.error().text().c_str());
  }
  co_return ok;
}

struct Run {
  double per_second = 0;
  double client_cpu_us = 0;  // per call
};

template <class MakeWorker>
Run rate(int calls, int workers, MakeWorker make) {
  const double cpu_start = client_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<rt::Task<int>> tasks;
  for (int w = 0; w < workers; ++w) tasks.push_back(rt::spawn(make(calls / workers)));
  int ok = 0;
  for (auto& t : tasks) ok += t.join().value_or(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = client_cpu_seconds() - cpu_start;
  if (ok != calls / workers * workers) std::fprintf(stderr, "only %d of %d calls succeeded\n", ok, calls);
  if (ok == 0) return {};
  return {ok / seconds, cpu * 1e6 / ok};
}

// What the child running the fake hands back: its address, the authority to trust (TLS) and the two sessions.
struct Served {
  std::string url;
  std::string ca_file;
  fake_service::Session bound, bearer;
};

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Keeps this process on CPUs [first, last): on a machine of four or more, the client gets two (the smallest
// machine's size) and the fake the rest, so the fake's proof checks don't take the client's cores.
bool pin(int first, int last) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = first; c < last; ++c) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

const int kCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
const bool kPinned = kCpus >= 4;

// Forks a child that serves the fake until the parent's end of `stop` closes. Called before any thread
// exists, so the child starts from a clean process.
Served serve_in_child(const std::string& public_point, pid_t& child,
                      fake_service::Transport transport = fake_service::Transport::plain) {
  int answer[2], stop[2];
  if (::pipe(answer) != 0 || ::pipe(stop) != 0) std::abort();
  child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    if (kPinned) (void)pin(2, kCpus);
    ::close(answer[0]);
    ::close(stop[1]);
    {
      fake_service::FakeService fake(transport);
      const auto bound = fake.add_bound_session(public_point);
      const auto bearer = fake.add_unbound_session(std::string(32, '\0'));
      std::ostringstream out;
      out << fake.url() << '\n' << fake.ca_file() << '\n';
      for (const auto* s : {&bound, &bearer})
        out << s->session_id << '\n'
            << s->access_token << '\n'
            << s->refresh_token << '\n'
            << s->access_expires_at << '\n';
      write_all(answer[1], out.str());
      ::close(answer[1]);
      (void)read_all(stop[0]);
    }
    ::_exit(0);
  }
  ::close(answer[1]);
  ::close(stop[0]);
  if (kPinned && !pin(0, 2)) std::fprintf(stderr, "couldn't pin the client to CPUs 0-1\n");
  std::istringstream in(read_all(answer[0]));
  ::close(answer[0]);
  // The write end of `stop` stays open in this process until it exits.
  Served served;
  std::getline(in, served.url);
  std::getline(in, served.ca_file);
  for (auto* s : {&served.bound, &served.bearer}) {
    std::getline(in, s->session_id);
    std::getline(in, s->access_token);
    std::getline(in, s->refresh_token);
    std::string expiry;
    std::getline(in, expiry);
    s->access_expires_at = std::stoull(expiry);
  }
  if (served.url.empty()) std::abort();
  return served;
}

// curl sending `calls` GETs of `url` with `headers`, as one process over one reused connection: calls per second
// (its start and first handshake included), and the connections it opened.
struct CurlRun {
  double per_second = 0;
  int connections = 0;
};

CurlRun curl_rate(const std::string& url, const std::string& ca_file, const std::vector<std::string>& headers,
                  int calls) {
  char path[] = "/tmp/quarn-api-bench-curl-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  std::string config = "silent\nshow-error\ncacert = \"" + ca_file + "\"\nwrite-out = \"%{num_connects}\\n\"\n";
  for (const auto& h : headers) config += "header = \"" + h + "\"\n";
  for (int i = 0; i < calls; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  write_all(fd, config);
  ::close(fd);
  const auto start = std::chrono::steady_clock::now();
  FILE* out = ::popen(("curl --config " + std::string(path)).c_str(), "r");
  CurlRun run;
  int done = 0;
  if (out != nullptr) {
    for (int connects = 0; std::fscanf(out, "%d", &connects) == 1; ++done) run.connections += connects;
    if (::pclose(out) != 0) std::fprintf(stderr, "curl failed\n");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::unlink(path);
  if (done != calls) std::fprintf(stderr, "curl made only %d of %d requests\n", done, calls);
  run.per_second = done / seconds;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 4000;
  const int workers = argc > 2 ? std::atoi(argv[2]) : 4;
  // A bound session whose key sits in the cache (no secret store needed), and
  // an unbound one; the fake learns the public key before it forks off.
  auto fresh = session_key::fresh();
  pid_t child = 0;
  const Served fake = serve_in_child(fresh.key->signer().public_point(), child);
  pid_t tls_child = 0;
  const Served tls_fake = serve_in_child(fresh.key->signer().public_point(), tls_child, fake_service::Transport::tls);
  setenv("QUARN_API_URL", fake.url.c_str(), 1);
  auto client = platform::http::Client::build({.user_agent = "QuarnDesktop/bench", .ca_file = tls_fake.ca_file});
  auto [tx, rx] = rt::channel<lib::DropNotice>();
  lib::AppState app(std::move(*client), std::move(tx), "bridge-bench.sock");

  // The key comes from memory in place of the secret store; its first use caches it.
  static std::string stored_key;
  stored_key = fresh.encoded;
  session_key::use_reader(
      []() -> platform::base::Result<std::optional<std::string>, std::string> { return stored_key; });
  (void)session_key::current().value();
  const auto& bound = fake.bound;
  const auto& bearer = fake.bearer;
  auto sign_in = [&](Credential c) {
    rt::spawn([](lib::AppState& a, Credential c) -> boost::asio::awaitable<int> {
      auto account = co_await a.account.auth.lock();
      account->apply(auth::AccountChange::SignedIn{std::move(c)});
      co_return 0;
    }(app, std::move(c)))
        .join()
        .value();
  };
  const std::string url = fake.url + "/v1/workstations/ws1";

  // The signing pieces alone, one thread.
  const auto& signer = fresh.key->signer();
  const dpop::Request proof_request{.method = "GET", .address = url, .access_token = bound.access_token};
  std::string last_proof;
  const double proof_us = micros_each(2000, [&] { last_proof = dpop::proof(signer, proof_request).value(); });
  const double sign_us = micros_each(2000, [&] { (void)signer.sign(last_proof).value(); });
  const std::string message = last_proof.substr(0, last_proof.rfind('.'));
  const auto signature = signer.sign(message).value();
  const double verify_us = micros_each(2000, [&] {
    if (!platform::crypto::es256_verify(signer.public_point(), message, signature)) std::abort();
  });
  const Credential bound_credential(
      Credential::Desktop{bound.session_id, bound.access_token, bound.access_expires_at, bound.refresh_token, true});
  const double headers_us =
      micros_each(2000, [&] { (void)api::credential_headers(bound_credential, "GET", url).value(); });
  std::printf(kPinned ? "client on CPUs 0-1, fake on CPUs 2-%d\n" : "client and fake share %d CPUs\n",
              kPinned ? kCpus - 1 : kCpus);
  std::printf(
      "alone: credential headers of a bound session %.1f us, dpop::proof %.1f us, es256_sign %.1f us, es256_verify "
      "(the fake's check) %.1f us\n",
      headers_us, proof_us, sign_us, verify_us);

  // Warm up connections and code paths, and learn the runtime's threads.
  (void)rate(200, workers, [&](int n) { return plain_worker(app, url, bearer.access_token, n); });

  for (int round = 0; round < 3; ++round) {
    const Run plain = rate(calls, workers, [&](int n) { return plain_worker(app, url, bearer.access_token, n); });
    sign_in(Credential(Credential::Desktop{bearer.session_id, bearer.access_token, bearer.access_expires_at,
                                           bearer.refresh_token, false}));
    const Run bearer_run = rate(calls, workers, [&](int n) { return signed_worker(app, n); });
    sign_in(Credential(
        Credential::Desktop{bound.session_id, bound.access_token, bound.access_expires_at, bound.refresh_token, true}));
    const Run dpop_run = rate(calls, workers, [&](int n) { return signed_worker(app, n); });
    std::printf(
        "round %d: plain %.0f/s, bearer %.0f/s (%.3f), dpop %.0f/s "
        "(%.3f); client CPU per call: plain %.1f us, "
        "bearer %.1f us (%.3f), dpop %.1f us (%.3f); signing alone is %.1f%% of a plain call's client CPU\n",
        round, plain.per_second, bearer_run.per_second, bearer_run.per_second / plain.per_second, dpop_run.per_second,
        dpop_run.per_second / plain.per_second, plain.client_cpu_us, bearer_run.client_cpu_us,
        bearer_run.client_cpu_us / plain.client_cpu_us, dpop_run.client_cpu_us,
        dpop_run.client_cpu_us / plain.client_cpu_us, 100 * headers_us / plain.client_cpu_us);
  }

  // Over TLS, one caller at a time: each road on one kept connection.
  setenv("QUARN_API_URL", tls_fake.url.c_str(), 1);
  const std::string tls_url = tls_fake.url + "/v1/workstations/ws1";
  const auto& tls_bound = tls_fake.bound;
  const auto& tls_bearer = tls_fake.bearer;
  const Credential tls_bearer_credential(Credential::Desktop{
      tls_bearer.session_id, tls_bearer.access_token, tls_bearer.access_expires_at, tls_bearer.refresh_token, false});
  const Credential tls_bound_credential(Credential::Desktop{
      tls_bound.session_id, tls_bound.access_token, tls_bound.access_expires_at, tls_bound.refresh_token, true});
  const std::vector<std::string> curl_headers = {"authorization: Bearer " + tls_bearer.access_token,
                                                 "accept: application/json"};
  sign_in(tls_bearer_credential);
  (void)rate(200, 1, [&](int n) { return signed_worker(app, n); });
  (void)curl_rate(tls_url, tls_fake.ca_file, curl_headers, 200);
  double best_bearer = 0, best_dpop = 0;
  for (int round = 0; round < 3; ++round) {
    const CurlRun curl = curl_rate(tls_url, tls_fake.ca_file, curl_headers, calls);
    sign_in(tls_bearer_credential);
    const Run bearer_run = rate(calls, 1, [&](int n) { return signed_worker(app, n); });
    sign_in(tls_bound_credential);
    const Run dpop_run = rate(calls, 1, [&](int n) { return signed_worker(app, n); });
    best_bearer = std::max(best_bearer, bearer_run.per_second / curl.per_second);
    best_dpop = std::max(best_dpop, dpop_run.per_second / curl.per_second);
    std::printf(
        "tls round %d: curl %.0f/s on %d connection(s), bearer %.0f/s (%.3f of curl), dpop %.0f/s (%.3f of curl); "
        "client CPU per call: bearer %.1f us, dpop %.1f us\n",
        round, curl.per_second, curl.connections, bearer_run.per_second, bearer_run.per_second / curl.per_second,
        dpop_run.per_second, dpop_run.per_second / curl.per_second, bearer_run.client_cpu_us, dpop_run.client_cpu_us);
  }
  std::printf("tls best of 3: bearer %.3f of curl (goal 0.8), dpop %.3f of curl\n", best_bearer, best_dpop);
  bench_report::row("signed service calls over TLS vs curl", best_bearer, 1, best_bearer, 0.8, "of curl");

  rt::runtime().stop();
  // Closing our end of the stop pipes ends the children.
  std::fflush(stdout);
  for (pid_t c : {child, tls_child}) {
    ::kill(c, SIGTERM);
    int status = 0;
    ::waitpid(c, &status, 0);
  }
  return 0;
}
