// A checkout file read through the dispatcher against OpenSSH's own client over plain TCP to the same sshd of the
// rig: `checkout_file_content` of a 10 MiB PNG (the largest file the viewer takes) on a live connection, from the
// invocation to the dispatcher's answer, against `ssh HOST cat FILE` into a memory file system with OpenSSH's
// connection set-up left out. Bytes per second of the file, best of the runs on each side; the bridge's envelope
// of the answer (its JSON text for the page) is timed on its own.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/explorer_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/base/memory.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "platform/framework/bridge.hpp"
#include "platform/json/json.hpp"
#include "src/agent/quote.hpp"
#include "src/runner/commands.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace json = platform::json;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

constexpr std::size_t kFileBytes = 10485760;

int as_user(const workstation_rig::Rig& rig, const std::string& script) {
  const std::string command = "cd / && runuser -u " + rig.user() + " -- env -u XDG_CONFIG_HOME HOME=" + rig.home() +
                              " GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=b"
                              " GIT_COMMITTER_EMAIL=b@example.com /bin/sh -ec " +
                              remote::quote::sh_quote("cd \"$HOME\"; " + script);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  platform::base::keep_freed_memory();  // as the application does at its start
  auto rig = workstation_rig::Rig::start();
  if (!rig) {
    std::fprintf(stderr, "the rig: %s\n", rig.error().c_str());
    return 1;
  }
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_app(fake);
  if (!signed_in) {
    std::fprintf(stderr, "%s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> app(std::move(signed_in->app));
  auto key = device_key::load_or_create();
  auto line = key ? device_key::public_key(*key) : platform::base::unexpected(std::string("no device key"));
  if (!line) {
    std::fprintf(stderr, "the device key: %s\n", line.error().c_str());
    return 1;
  }
  (*rig)->authorize(*line);
  fake.script("POST", "/v1/ssh-keys", {201, "{}", {}, {}});
  fake.add_workstation("ws-bench", {(*rig)->ws_url(), (*rig)->user(), (*rig)->host_keys()});

  const std::string project = "explorer-bench-" + std::to_string(::getpid());
  const std::string folder = (*rig)->home() + "/" + project;
  if (as_user(**rig, "mkdir " + project + " && cd " + project +
                         " && git -c init.defaultBranch=main init -q && head -c " + std::to_string(kFileBytes) +
                         " /dev/urandom > logo.png && git add -A && git commit -qm one") != 0) {
    std::fprintf(stderr, "the checkout wasn't made\n");
    return 1;
  }

  // Seconds from the invocation to the answer, and of the answer's envelope; none when the read went wrong.
  struct Timed {
    double answer = 0, envelope = 0;
  };
  auto read_once = [&]() -> std::optional<Timed> {
    auto managed = std::make_shared<lib::Managed>();
    managed->app_state = app;
    platform::framework::Request r{"checkout_file_content",
                                   platform::framework::Payload(json::Value{
                                       {"workstationId", "ws-bench"}, {"project", project}, {"path", "logo.png"}}),
                                   {},
                                   "main",
                                   platform::framework::Responder::make([](bool, const std::string&) {})};
    lib::Call call{service_test::test_app("dev.quarnos.explorerbench"), std::move(r), managed};
    Timed t;
    auto t0 = Clock::now();
    auto answer = run(lib::run_command(std::move(call)));
    t.answer = seconds_since(t0);
    if (!answer || answer->at("kind") != "image" ||
        answer->at("dataBase64").get_ref<const std::string&>().size() != (kFileBytes + 2) / 3 * 4) {
      std::fprintf(stderr, "the read failed: %s\n",
                   json::dump(answer ? *answer : answer.error()).substr(0, 300).c_str());
      return std::nullopt;
    }
    t0 = Clock::now();
    const std::string sent = platform::framework::bridge::envelope(true, *answer);
    t.envelope = seconds_since(t0);
    if (sent.size() < kFileBytes * 4 / 3) return std::nullopt;
    return t;
  };
  bool ok = read_once().has_value();  // dials the connection and starts the relay
  double ours = 1e9, envelope = 1e9;
  for (int i = 0; i < runs && ok; ++i) {
    auto t = read_once();
    ok = t.has_value();
    if (!ok) break;
    ours = std::min(ours, t->answer);
    envelope = std::min(envelope, t->envelope);
  }

  // The floor under the read: the same bytes relayed by a bare `head -c` on the same lane.
  double relay = 1e9;
  auto calls = run(remote::commands::background_connection(
      remote::commands::Context{[](std::string_view, const json::Value&) {}, app->account, app->connection,
                                app->outdated_hosts},
      *remote::ids::WorkstationId::parse("ws-bench"), nullptr));
  for (int i = 0; i < runs && ok && calls; ++i) {
    const auto t0 = Clock::now();
    auto out = run(calls->relayed("head -c " + std::to_string(kFileBytes) + " " + folder + "/logo.png", ""));
    relay = std::min(relay, seconds_since(t0));
    ok = out && out->out.size() == kFileBytes;
  }
  ok = ok && calls;

  const std::string ssh = bench_openssh::command(**rig, platform::crypto::openssh_private_key_text(*key));
  const std::string kept = "/dev/shm/quarn-explorer-bench-" + std::to_string(::getpid());
  double setup = 1e9, cat = 1e9;
  for (int i = 0; i < runs; ++i) {
    setup = std::min(setup, bench_openssh::run(ssh, "true", "</dev/null"));
    const double s = bench_openssh::run(ssh, "cat " + folder + "/logo.png", ">" + kept);
    ok = ok && s > 0 && std::filesystem::file_size(kept) == kFileBytes;
    cat = std::min(cat, s);
    std::filesystem::remove(kept);
  }
  cat -= setup;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  app.reset();
  (*rig)->stop();

  const double mine = kFileBytes / ours / 1048576, theirs = kFileBytes / cat / 1048576;
  const double bridged = kFileBytes / (ours + envelope) / 1048576;
  std::printf(
      "checkout_file_content of a 10 MiB PNG, best of %d: %.1f MiB/s (%.1f ms) to the dispatcher's answer; "
      "`ssh HOST cat FILE` %.1f MiB/s (%.1f ms, set-up %.1f ms left out); ratio %.2f (goal >= 0.4)\n",
      runs, mine, ours * 1e3, theirs, cat * 1e3, setup * 1e3, mine / theirs);
  std::printf("the relay alone (head -c of the file): %.1f MiB/s, ratio %.2f\n", kFileBytes / relay / 1048576,
              kFileBytes / relay / 1048576 / theirs);
  std::printf("with the bridge's envelope of the answer (%.1f ms): %.1f MiB/s, ratio %.2f\n", envelope * 1e3, bridged,
              bridged / theirs);
  bench_report::row("10 MiB image read vs ssh cat", mine, theirs, mine / theirs, 0, "MiB/s");
  bench_report::row("10 MiB image read with envelope", bridged, theirs, bridged / theirs, 0.4, "MiB/s");
  if (!ok) std::printf("SOME READS FAILED\n");
  return ok ? 0 : 1;
}
