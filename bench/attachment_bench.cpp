// A discussion attachment's upload through the command (`discussion_attachment_upload` through the dispatcher: the
// file-transfer check, the stored name, the exec channel and the script that writes and renames the file) against
// the raw upload of ssh_transport_bench (the same bytes written to `wc -c` on one channel), both on the app's own
// dialled connection to the rig's sshd. The two take turns, the ratio is taken per pair of runs, and the median
// ratio is reported with the best time of each.
// Usage (as root, like the rig; the device key lives in a Secret Service):
//   tests/fixtures/desktop/keyring-session -- build/bench/attachment_bench [runs] [MiB]
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/openssh.hpp"
#include "bench/report.hpp"
#include "src/connection/ensure.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace json = platform::json;
namespace fw = platform::framework;
using bench_openssh::Clock;
using bench_openssh::seconds_since;
using platform::rt::test::run;

constexpr const char* kWs = "ws-attach-bench";
constexpr const char* kDiscussion = "d-attachment-bench";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20;
  const std::size_t size = mib << 20;

  fake_service::FakeService fake;
  auto set_up = service_test::own_rig_signed_in(fake, kWs);
  if (!set_up) return 1;
  auto& rig = set_up->rig;
  std::shared_ptr<lib::AppState> app = set_up->app;
  service_test::allow_file_transfer(fake, kWs);

  const auto workstation = *remote::ids::WorkstationId::parse(kWs);
  auto live = run(connection::dial::ensure_live_connection([](std::string_view, const json::Value&) {}, app->account,
                                                           app->connection, workstation));
  if (!live) {
    std::fprintf(stderr, "dial: %s\n", live.error().message.c_str());
    return 1;
  }

  const std::string body(size, 'u');
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  auto attach = [&]() -> std::optional<double> {
    std::map<std::string, std::string> headers{{"x-workstation-id", kWs},
                                               {"x-discussion-id", kDiscussion},
                                               {"x-attachment-id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                               {"x-file-name", "bench.bin"}};
    fw::Request r{"discussion_attachment_upload", fw::Payload(body), std::move(headers), "main",
                  fw::Responder::make([](bool, const std::string&) {})};
    const auto t0 = Clock::now();
    auto answer =
        run(lib::run_command(lib::Call{service_test::test_app("dev.quarnos.attachbench"), std::move(r), managed}));
    const double s = seconds_since(t0);
    if (!answer) {
      std::fprintf(stderr, "upload: %s\n", json::dump(answer.error()).c_str());
      return std::nullopt;
    }
    return s;
  };
  auto raw = [&]() -> std::optional<double> {
    auto client = live->connection;
    auto done = asio::co_spawn(live->executor, bench_openssh::transfer_once(client, 0, size), asio::use_future);
    const auto t = done.get();
    if (!t.ok) return std::nullopt;
    return t.up;
  };

  (void)attach();  // the first upload makes the folder and opens the call relay
  std::vector<double> ratios, ours, theirs;
  for (int i = 0; i < runs; ++i) {
    // Taking turns at going first, so that a loaded machine weighs on both alike.
    std::optional<double> a, b;
    if (i % 2 == 0) {
      a = attach();
      b = raw();
    } else {
      b = raw();
      a = attach();
    }
    if (!a || !b) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    ours.push_back(*a);
    theirs.push_back(*b);
    ratios.push_back(*b / *a);
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(rig->home()) / ".quarn" / "attachments" / kDiscussion, ec);
  run(live->connection.disconnect("done"));
  rig->stop();

  auto mibs = [&](double s) { return static_cast<double>(size) / (1 << 20) / s; };
  const double best_ours = *std::min_element(ours.begin(), ours.end());
  const double best_raw = *std::min_element(theirs.begin(), theirs.end());
  std::printf("%d runs of %zu MiB, best time of each; ratio = raw time / attachment time, median of the pairs\n", runs,
              mib);
  std::printf("%-28s %12.1f MiB/s\n", "attachment upload (command)", mibs(best_ours));
  std::printf("%-28s %12.1f MiB/s\n", "raw upload (wc -c)", mibs(best_raw));
  std::printf("%-28s %12.2f (goal >= 0.80)\n", "ratio", median(ratios));
  bench_report::row("attachment vs raw upload", mibs(best_ours), mibs(best_raw), median(ratios), 0.8, "MiB/s");
  return 0;
}
