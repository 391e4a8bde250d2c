// A program that panics: with "open" it first opens the telemetry gate for the collectors at the given origin, then
// installs the panic relay and ends by `platform::base::fatal` ("fatal") or an uncaught exception ("throw"). With
// "twice" it installs the relay twice and exits normally.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/base/fatal.hpp"
#include "platform/base/time.hpp"
#include "src/telemetry/apply.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/panics.hpp"

namespace {

[[noreturn]] void deep(int depth, bool fatal) {
  // Enough frames that the report must be cut to forty.
  if (depth > 0) deep(depth - 1, fatal);
  if (fatal) platform::base::fatal("the probe panics with token=abc");
  throw std::runtime_error("the probe throws");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: panic_probe ORIGIN open|shut fatal|throw|twice\n");
    return 2;
  }
  const std::string origin = argv[1], gate = argv[2], how = argv[3];
  telemetry::identity::identify(platform::json::Value{{"user", {{"id", "usr_1"}}}});
  if (gate == "open") {
    telemetry::pipeline::Settings s;
    s.flush_interval = std::chrono::milliseconds(60'000);
    telemetry::pipeline::apply(
        telemetry::policy::Policy{origin, "phc_token", "test", platform::base::now_ms() + 60'000},
        telemetry::identity::EPOCH.load(), s);
  }
  telemetry::panics::install_relay();
  if (how == "twice") {
    telemetry::panics::install_relay();
    return 0;
  }
  deep(60, how == "fatal");
}
