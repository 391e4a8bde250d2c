// The application shell under load: the real context, dispatcher and bridge with a page that measures command
// round trips, event throughput and its first frame. Prints "FRAME <ms after LAUNCH_NS>" and "BENCH <json>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/framework/framework.hpp"
#include "platform/rt/runtime.hpp"
#include "src/shell/dispatch.hpp"
#include "src/shell/run.hpp"

namespace fw = platform::framework;

constexpr fw::Event kBenchEvent{"bench", "z.unknown()"};
namespace json = platform::json;

static double ms_since_launch() {
  auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const char* l = std::getenv("LAUNCH_NS");
  return l ? now - std::atof(l) / 1e6 : 0;
}

int main(int argc, char** argv) {
  fw::Context ctx = lib::context();
  ctx.identifier = "dev.quarnos.shellbench";
  auto app = *fw::App::build(std::move(ctx));
  auto client = platform::http::Client::build(
      platform::http::Options{"QuarnDesktop/0.108.0", std::chrono::seconds(10), std::chrono::seconds(30), {}});
  auto [tx, rx] = platform::rt::channel<lib::DropNotice>();
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = std::make_shared<lib::AppState>(std::move(*client), std::move(tx), "bridge-0.sock");
  app.on_invoke([managed](const fw::App& a, fw::Request& r) {
    const auto* args = std::get_if<json::Value>(&r.payload);
    if (r.command == "bench.frame") {
      std::printf("FRAME %.1f\n", ms_since_launch());
      std::fflush(stdout);
    } else if (r.command == "bench.emit") {
      int n = args->value("n", 1000), size = args->value("size", 1024);
      std::thread([a, n, size] {  // from another thread, as the core's tasks send them
        std::string chunk(static_cast<std::size_t>(size), 'x');
        for (int i = 0; i < n; ++i) (void)a.emit(kBenchEvent, json::Value{{"i", i}, {"d", chunk}});
      })
          .detach();
    } else if (r.command == "bench.report") {
      std::printf("BENCH %s\n", json::dump(*args).c_str());
      std::fflush(stdout);
      a.request_exit(0);
    } else {
      return lib::dispatch(a, r, managed);
    }
    r.responder.resolve(json::Value());
    return true;
  });
  int code = app.run(argc, argv);
  platform::rt::runtime().stop();
  return code;
}
