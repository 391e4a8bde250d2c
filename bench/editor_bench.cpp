// Open in editor on a READY workstation, from the call to the editor handler's log line: the companion command's
// status and set-up (the stand-in of tests/fixtures/editors, beside this program), the service's workstation and
// SSH name replies (the fake service), the link through GIO to a .desktop handler that appends it to a log. As a
// ratio to the same work from a shell in the same run: the stand-in's `whoami --json` and `ssh setup --json`, then
// `gio open` of the same link, to the same log line. Run it inside tests/fixtures/desktop/keyring-session.
//   editor_bench [runs]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/report.hpp"
#include "platform/framework/plugins.hpp"
#include "platform/rt/runtime.hpp"
#include "src/desktop/url_opener.hpp"
#include "src/desktop_api/open_in_editor.hpp"
#include "tests/fixtures/fake_service/fake_service.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = platform::rt;
using Clock = std::chrono::steady_clock;

// An answer of the fake with this status and body.
fake_service::Reply reply(unsigned status, std::string body) {
  fake_service::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
constexpr const char* kLink = "vscode://vscode-remote/ssh-remote+ws-1.quarn/home/dev/src";

void write(const fs::path& p, const std::string& text, bool runnable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  if (runnable) fs::permissions(p, fs::perms::owner_all);
}

std::size_t lines(const fs::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Waits for the handler's next line; false after a minute (a hang, not a figure).
bool next_line(const fs::path& log, std::size_t before) {
  const auto end = Clock::now() + std::chrono::minutes(1);
  while (lines(log) <= before) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string t = (fs::temp_directory_path() / "editor-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(t.data());
  const fs::path log = root / "links.log";
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("QUARN_STANDIN_STATE", (root / "state").c_str(), 1);
  write(root / "state" / "signed-in", "");
  write(root / "handler", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + log.string() + "\n", true);
  write(root / "data" / "applications" / "bench-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Bench editor\nNoDisplay=true\nExec=" + (root / "handler").string() +
            " %u\nMimeType=x-scheme-handler/vscode;\n");
  write(root / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/vscode=bench-editor.desktop\n");

  fake_service::FakeService fake;
  fake.handle([](const fake_service::Received& r) -> std::optional<fake_service::Reply> {
    if (r.target == "/v1/workstations/ws-1") return reply(200, R"({"state":"READY"})");
    if (r.target == "/v1/workstations/ws-1/ssh") return reply(200, R"({"host_alias":"ws-1.quarn"})");
    return std::nullopt;
  });
  auto app = service_test::signed_in_app(fake);
  if (!app) {
    std::fprintf(stderr, "editor_bench: %s\n", app.error().c_str());
    return 1;
  }
  url_opener::install([](std::string url) -> boost::asio::awaitable<platform::base::Result<void, std::string>> {
    auto open = [url = std::move(url)] { return platform::framework::Opener::open(url); };
    co_return co_await rt::spawn_blocking(std::move(open));
  });

  auto core = [&]() -> bool {
    auto opened =
        rt::spawn(open_in_editor::open_in_editor(app->app->account, "org_1", "ws-1", editors::Editor::vscode, "~/src"))
            .join();
    if (!opened || !*opened) {
      std::fprintf(stderr, "editor_bench: %s\n", opened && !*opened ? opened->error().c_str() : "cancelled");
      return false;
    }
    return true;
  };
  const fs::path copy = root / "data" / "quarn" / "bin" / "quarn";
  const std::string shell = "Q='" + copy.string() + "'; \"$Q\" whoami --json >/dev/null && \"$Q\" ssh setup --json " +
                            ">/dev/null && gio open '" + kLink + "'";
  auto baseline = [&]() -> bool { return std::system(shell.c_str()) == 0; };

  std::vector<double> ours, theirs;
  for (int i = -3; i < runs; ++i) {  // three warm-up rounds first
    for (int which = 0; which < 2; ++which) {
      const std::size_t before = lines(log);
      const auto start = Clock::now();
      if (!(which == 0 ? core() : baseline()) || !next_line(log, before)) {
        std::fprintf(stderr, "editor_bench: the %s run failed\n", which == 0 ? "core's" : "shell's");
        return 1;
      }
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (i >= 0) (which == 0 ? ours : theirs).push_back(ms);
    }
  }
  std::printf("open_in_editor (READY) to the handler's line: median %.1f ms over %d runs\n", median(ours), runs);
  std::printf("shell: quarn whoami + ssh setup + gio open:   median %.1f ms\n", median(theirs));
  std::printf("ratio: %.2fx (goal: at most 1.5x)\n", median(ours) / median(theirs));
  bench_report::row("open in editor vs shell and gio open", median(ours), median(theirs), median(ours) / median(theirs),
                    1.5, "ms", bench_report::Better::lower);
  url_opener::install({});
  fs::remove_all(root);
  return 0;
}
