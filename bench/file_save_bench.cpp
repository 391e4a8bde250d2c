// A checkout file save through the dispatcher (`checkout_file_save` of 1 MiB of text over the app's own dialled
// connection: the lock, both hash checks, the scratch file and the rename, all in one relayed script with the text on
// its standard input) against the identical script with the same standard input run by OpenSSH's `ssh` over a
// control master that is open before the clock starts, to the same sshd in the same run. The two take turns, each
// saving over the other's bytes, and the median time of each side is compared.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/file_save_bench [runs]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "platform/crypto/openssh_key.hpp"
#include "src/agent/quote.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/explorer/explorer_mutation_commands.hpp"
#include "src/explorer/explorer_script.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace json = platform::json;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

constexpr const char* kWs = "ws-save-bench";
constexpr std::size_t kFileBytes = 1048576;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int as_user(const workstation_rig::Rig& rig, const std::string& script) {
  const std::string command = "cd / && runuser -u " + rig.user() + " -- env -u XDG_CONFIG_HOME HOME=" + rig.home() +
                              " GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=b"
                              " GIT_COMMITTER_EMAIL=b@example.com /bin/sh -ec " +
                              remote::quote::sh_quote("cd \"$HOME\"; " + script);
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 1 MiB of 64-byte lines of one letter.
std::string text_of(char letter) {
  std::string line(63, letter);
  line += '\n';
  std::string out;
  out.reserve(kFileBytes);
  while (out.size() < kFileBytes) out += line;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  fake_service::FakeService fake;
  auto set_up = service_test::own_rig_signed_in(fake, kWs);
  if (!set_up) return 1;
  auto& rig = set_up->rig;
  std::shared_ptr<lib::AppState> app = set_up->app;
  auto key = device_key::load_or_create();
  if (!key) {
    std::fprintf(stderr, "the device key\n");
    return 1;
  }

  const std::string project = "file-save-bench-" + std::to_string(::getpid());
  const std::string folder = rig->home() + "/" + project;
  const std::string a = text_of('a'), b = text_of('b');
  if (as_user(*rig, "mkdir " + project + " && cd " + project +
                        " && git -c init.defaultBranch=main init -q && : > notes.txt && git add -A &&"
                        " git commit -qm one") != 0) {
    std::fprintf(stderr, "the checkout wasn't made\n");
    return 1;
  }
  std::ofstream(folder + "/notes.txt", std::ios::binary | std::ios::trunc) << b;

  // Seconds from the invocation to the answer; none when the save didn't answer saved with the new bytes' hash.
  auto save_ours = [&](const std::string& text, const std::string& over) -> std::optional<double> {
    auto managed = std::make_shared<lib::Managed>();
    managed->app_state = app;
    platform::framework::Request r{
        "checkout_file_save",
        platform::framework::Payload(json::Value{{"workstationId", kWs},
                                                 {"project", project},
                                                 {"path", "notes.txt"},
                                                 {"content", text},
                                                 {"expectedHash", remote::content_hash::sha256_hex(over)},
                                                 {"lineEnding", "lf"},
                                                 {"hasByteOrderMark", false}}),
        {},
        "main",
        platform::framework::Responder::make([](bool, const std::string&) {})};
    lib::Call call{service_test::test_app("dev.quarnos.savebench"), std::move(r), managed};
    const auto t0 = Clock::now();
    auto answer = run(lib::run_command(std::move(call)));
    const double s = seconds_since(t0);
    if (!answer || answer->at("kind") != "saved" ||
        answer->at("contentHash") != remote::content_hash::sha256_hex(text)) {
      std::fprintf(stderr, "our save: %s\n", json::dump(answer ? *answer : answer.error()).substr(0, 300).c_str());
      return std::nullopt;
    }
    return s;
  };

  // OpenSSH: the same script text, the same bytes on standard input from a memory file system.
  const std::string base = bench_openssh::command(*rig, platform::crypto::openssh_private_key_text(*key));
  const std::string control = "-o ControlPath=" + rig->dir() + "/bench/control ";
  if (std::system(("ssh -o ControlMaster=yes " + control + "-fN" + base.substr(3)).c_str()) != 0) {
    std::fprintf(stderr, "the control master didn't start\n");
    return 1;
  }
  const std::string over_master = "ssh " + control + base.substr(4);
  const std::string dir =
      remote::explorer_script::checkout_dir(*remote::ids::ProjectPath::parse(project), std::nullopt);
  const auto path = *remote::ids::CheckoutFilePath::parse("notes.txt");
  const std::string shm = "/dev/shm/quarn-save-bench-" + std::to_string(::getpid());
  auto save_theirs = [&](const std::string& text, const std::string& over) -> std::optional<double> {
    std::ofstream(shm, std::ios::binary | std::ios::trunc)
        << remote::explorer_mutation_commands::save_input(text, remote::text_file::LineEnding::lf, false);
    const std::string script =
        remote::explorer_mutation_commands::save_script(dir, path, remote::content_hash::sha256_hex(over));
    const std::string cmd = over_master + " " + remote::quote::sh_quote(script) + " <" + shm + " >" + shm + ".out";
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double took = seconds_since(t0);
    std::ifstream in(shm + ".out");
    std::string hash;
    in >> hash;
    if (rc != 0 || hash != remote::content_hash::sha256_hex(text)) {
      std::fprintf(stderr, "OpenSSH's save: status %d, answer %s\n", rc, hash.c_str());
      return std::nullopt;
    }
    return took;
  };

  bool ok = save_ours(a, b).has_value() && save_theirs(b, a).has_value();  // dials, starts the relay
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs && ok; ++i) {
    // Taking turns at going first, so that a loaded machine weighs on both alike; each saves over the other.
    std::optional<double> mine, openssh;
    if (i % 2 == 0) {
      mine = save_ours(a, b);
      openssh = mine ? save_theirs(b, a) : std::nullopt;
    } else {
      openssh = save_theirs(a, b);
      mine = openssh ? save_ours(b, a) : std::nullopt;
    }
    ok = mine && openssh;
    if (!ok) break;
    ours.push_back(*mine);
    theirs.push_back(*openssh);
  }
  (void)std::system(("ssh " + control + "-O exit" + base.substr(3) + " 2>/dev/null").c_str());
  std::error_code ec;
  std::filesystem::remove(shm, ec);
  std::filesystem::remove(shm + ".out", ec);
  std::filesystem::remove_all(folder, ec);
  app.reset();
  rig->stop();
  if (!ok) {
    std::printf("SOME SAVES FAILED\n");
    return 1;
  }
  const double m = median(ours), t = median(theirs);
  std::printf(
      "checkout_file_save of 1 MiB, median of %d: %.1f ms to the dispatcher's answer; the same script and input "
      "through OpenSSH over a control master %.1f ms; ratio %.2fx (goal <= 1.5)\n",
      runs, m * 1e3, t * 1e3, m / t);
  bench_report::row("file save vs OpenSSH", m * 1e3, t * 1e3, m / t, 1.5, "ms", bench_report::Better::lower);
  return 0;
}
