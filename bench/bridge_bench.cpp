// Ping round trips per second through the workstation bridge, from a terminal on the rig (socat to $QUARN_BRIDGE,
// the channel forwarded over our SSH connection to the bridge service), as a ratio to the same requests over
// OpenSSH's own remote socket forward (`ssh -R REMOTE.sock:LOCAL.sock`) to a local socat answering server, against
// the same sshd in the same run. Goal: at least 0.5.
// Usage: bridge_bench [requests]   (as root, like the rig, inside tests/fixtures/desktop/keyring-session)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "src/account/device_key.hpp"
#include "src/bridge_service/serve.hpp"
#include "src/terminals/attach.hpp"
#include "src/terminals/terminal_commands.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/signed_in_app.hpp"
#include "tests/terminals/terminal_workstation.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using namespace terminal_tests;
using platform::rt::test::run;

constexpr const char* kWorkstation = "ws-bridge-bench";

// The workstation-side loop: `requests` pings through socat to the socket in $1, then the microseconds they took.
std::string loop(int requests, const std::string& socket) {
  return "s=$(date +%s%N); i=0; while [ $i -lt " + std::to_string(requests) +
         " ]; do printf '{\"op\":\"ping\"}\\n' | socat -t 10 - UNIX-CONNECT:" + socket +
         " >/dev/null || exit 1; i=$((i+1)); done; e=$(date +%s%N); echo $(( (e - s) / 1000 ))";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
  Workstation ws(workstation_rig::TerminalTools::tmux);
  if (!ws.ready()) {
    std::fprintf(stderr, "the rig didn't start\n");
    return 1;
  }
  fake_service::FakeService fake;
  auto signed_in = service_test::signed_in_on_rig(fake, kWorkstation, ws.rig());
  if (!signed_in) {
    std::fprintf(stderr, "sign-in: %s\n", signed_in.error().c_str());
    return 1;
  }
  std::shared_ptr<lib::AppState> app(std::move(signed_in->app));
  app->connection.bridge_service = bridge::serve::service({});
  connection::dial::Emit emit = [](std::string_view, const json::Value&) {};
  terminals::EmitTo emit_to = [](std::string_view, std::string_view, const json::Value&) {};
  auto handle = std::make_shared<const terminals::App>(
      terminals::App{remote::commands::Context{emit, app->account, app->connection, app->outdated_hosts},
                     app->terminals, std::move(emit_to), app});
  terminals::TerminalSpec spec{"main", kWorkstation, *remote::ids::TmuxName::parse("bench-bridge"), {}, {}, {}, 120,
                               30,     false};
  if (auto opened = run(terminals::open(handle, "bench", std::move(spec))); !opened) {
    std::fprintf(stderr, "terminal: %s\n", opened.error().c_str());
    return 1;
  }
  // Ours: the loop typed into the terminal, its figure left in a file of the home.
  auto type = [&](const std::string& keys) {
    (void)run(terminals::commands::write(app->terminals, "bench", "main", keys));
  };
  type("printf '{\"op\":\"ping\"}\\n' | socat -t 10 - UNIX-CONNECT:\"$QUARN_BRIDGE\" > ~/bench-first\r");
  type("(" + loop(requests, "\"$QUARN_BRIDGE\"") + ") > ~/bench-ours.tmp && mv ~/bench-ours.tmp ~/bench-ours\r");
  if (!eventually([&] { return fs::exists(ws.file("bench-ours")); }, 600s)) {
    std::fprintf(stderr, "the terminal's loop didn't finish\n");
    return 1;
  }
  const bool answered = ws.read("bench-first") == "{\"ok\":true}\n";
  const double ours_us = std::atof(ws.read("bench-ours").c_str());

  // Theirs: a local socat answering every connection with the ping's reply, forwarded by OpenSSH's -R.
  const fs::path dir = fs::path(ws.rig().dir()) / "bridge-bench";
  fs::create_directories(dir);
  const std::string local = (dir / "local.sock").string();
  fs::remove(local);
  std::vector<std::string> words = {"socat", "UNIX-LISTEN:" + local + ",fork",
                                    "SYSTEM:head -n 1 >/dev/null; printf '{\"ok\":true}\\n'"};
  std::vector<char*> argv_server;
  for (auto& w : words) argv_server.push_back(w.data());
  argv_server.push_back(nullptr);
  pid_t server = 0;
  if (posix_spawnp(&server, "socat", nullptr, nullptr, argv_server.data(), environ) != 0) {
    std::fprintf(stderr, "the socat server didn't start\n");
    return 1;
  }
  eventually([&] { return fs::exists(local); }, 10s);
  auto key = device_key::load_or_create();
  if (!key) {
    std::fprintf(stderr, "device key: %s\n", key.error().c_str());
    return 1;
  }
  const std::string ssh = bench_openssh::command(ws.rig(), platform::crypto::openssh_private_key_text(*key));
  const std::string remote = ws.home() + "/bench-openssh.sock";
  const std::string forward = "ssh -o StreamLocalBindUnlink=yes -R " + remote + ":" + local + ssh.substr(3);
  const fs::path theirs_file = dir / "theirs";
  const std::string remote_loop = "sleep 0.5; " + loop(requests, remote);
  const int rc = std::system((forward + " '" + remote_loop + "' > " + theirs_file.string()).c_str());
  ::kill(server, SIGTERM);
  int status = 0;
  ::waitpid(server, &status, 0);
  const double theirs_us = std::atof(slurp(theirs_file).c_str());

  run(app->close_connections());
  if (rc != 0 || theirs_us <= 0 || ours_us <= 0 || !answered) {
    std::printf("A RUN FAILED (ours %.0f us, answered %d; theirs %.0f us, ssh %d)\n", ours_us, answered, theirs_us, rc);
    return 1;
  }
  const double ours_rate = requests / (ours_us / 1e6), theirs_rate = requests / (theirs_us / 1e6);
  std::printf(
      "ping round trips from a terminal, %d requests each (socat per request): bridge %.1f/s, OpenSSH -R to a local "
      "socat %.1f/s, ratio %.2f (goal >= 0.5)\n",
      requests, ours_rate, theirs_rate, ours_rate / theirs_rate);
  bench_report::row("bridge pings vs ssh -R", ours_rate, theirs_rate, ours_rate / theirs_rate, 0.5, "pings/s");
  return 0;
}
