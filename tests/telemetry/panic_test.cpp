// Panics reported through the open pipeline only: a program that panics with the gate open sends one exception in
// our words before it ends, with the gate shut nothing.

#include <gtest/gtest.h>

#include "platform/base/process.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace {

using telemetry_collectors::Collectors;

struct Ran {
  bool success;
  std::string errors;
};

Ran probe(const Collectors& c, const char* gate, const char* how) {
  // Standard error goes to a file the test reads back.
  const std::string log = testing::TempDir() + "/probe-" + gate + "-" + how + ".err";
  platform::base::process::Command cmd;
  cmd.program = "/bin/sh";
  cmd.arguments = {"-c", "exec \"$0\" \"$1\" \"$2\" \"$3\" 2>\"$4\"", QUARN_PANIC_PROBE, c.origin(), gate, how, log};
  auto r = platform::base::process::run(cmd);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  std::string errors;
  if (FILE* f = std::fopen(log.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) errors.append(buf, n);
    std::fclose(f);
  }
  return {r && r->success, errors};
}

TEST(PanicCapture, APanicWithTheGateOpenSendsOneExceptionInOurWords) {
  for (const char* how : {"fatal", "throw"}) {
    Collectors c;
    const Ran ran = probe(c, "open", how);
    EXPECT_FALSE(ran.success) << how;
    auto events = c.events();
    ASSERT_EQ(events.size(), 1u) << how << ": " << ran.errors;
    EXPECT_EQ(events[0]["event"], "$exception");
    EXPECT_EQ(events[0]["distinct_id"].get<std::string>().size(), 36u);  // the library's anonymous id
    const auto& list = events[0]["properties"]["$exception_list"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["type"], "QuarnError");
    EXPECT_EQ(list[0]["value"], "Unexpected Quarn error");
    const auto& frames = list[0]["stacktrace"]["frames"];
    EXPECT_GT(frames.size(), 0u);
    EXPECT_LE(frames.size(), 40u);
    EXPECT_EQ(events[0]["properties"]["environment"], "test");
    // Neither the message nor the relay's placeholder key ever leaves.
    for (auto& r : c.received()) {
      EXPECT_EQ(r.body.find("token=abc"), std::string::npos);
      EXPECT_EQ(r.body.find("probe throws"), std::string::npos);
      EXPECT_EQ(r.body.find("quarn-relay"), std::string::npos);
    }
  }
}

TEST(PanicCapture, APanicWithTheGateShutSendsNothing) {
  Collectors c;
  EXPECT_FALSE(probe(c, "shut", "fatal").success);
  EXPECT_TRUE(c.received().empty());
}

TEST(PanicCapture, ASecondInstallWritesTheExportLineAndKeepsTheFirst) {
  Collectors c;
  const Ran ran = probe(c, "shut", "twice");
  EXPECT_TRUE(ran.success);
  EXPECT_NE(ran.errors.find("PostHog export failed; check telemetry configuration and connectivity."),
            std::string::npos);
}

}  // namespace
