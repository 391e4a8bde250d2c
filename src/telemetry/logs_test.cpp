/*
 * Tests the log side at two levels: the gate check alone, over a counting stub, and the whole
 * chain from emit to a local collector that receives the requests. The gate is set directly here,
 * without installing a pipeline.
 */
#include "src/telemetry/logs.hpp"

#include <gtest/gtest.h>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "tests/fixtures/telemetry/collectors.hpp"

namespace telemetry::logs {
namespace {

using std::chrono::milliseconds;
using telemetry_collectors::Collectors;

// The exporter under test owns this stub, so the count lives in the test and is reached through a
// pointer.
struct Counting : otlp::Exporter {
  int* sent;
  explicit Counting(int* s) : sent(s) {}
  bool export_batch(const std::vector<otlp::LogRecord>&) override {
    ++*sent;
    return false;  // the inner result is what a batch that went out reports
  }
  void set_resource(const otlp::Attributes&) override {}
};

class LogExport : public ::testing::Test {
 protected:
  // The gate is global to the process; left open, it would affect later tests.
  void TearDown() override {
    gate::GATE.open_generation = 0;
    gate::GATE.expiry_ms = 0;
  }
  void open(std::uint64_t g, std::uint64_t expiry) {
    gate::GATE.open_generation = g;
    gate::GATE.expiry_ms = expiry;
  }
};

TEST_F(LogExport, ABatchLeavesOnlyWhileTheGateIsOpenForItsGeneration) {
  struct Case {
    const char* what;
    std::uint64_t exporter_generation, open_generation;
    // With 0 the expiry is the current millisecond, which already counts as expired because the
    // gate requires now to be strictly less.
    std::int64_t expiry_from_now;
    bool sent;
  };
  // In the "generation 0" case both numbers are equal, so only the gate's explicit refusal of 0
  // stops the batch.
  const Case cases[] = {
      {"open", 1, 1, 60'000, true}, {"shut", 1, 0, 60'000, false},         {"another generation", 1, 2, 60'000, false},
      {"expired", 1, 1, 0, false},  {"generation 0", 0, 0, 60'000, false},
  };
  const std::vector<otlp::LogRecord> batch(3);
  for (const Case& c : cases) {
    int sent = 0;
    PolicyLogExporter exporter(std::make_unique<Counting>(&sent), c.exporter_generation);
    open(c.open_generation, platform::base::now_ms() + static_cast<std::uint64_t>(c.expiry_from_now));
    // A discarded batch is reported exported; one that went out reports the inner exporter's result.
    EXPECT_EQ(exporter.export_batch(batch), !c.sent) << c.what;
    EXPECT_EQ(sent, c.sent ? 1 : 0) << c.what;
  }
}

TEST_F(LogExport, FortyFiveRecordsGoAsTwentyTwentyAndFive) {
  Collectors collectors;
  const policy::Policy p{collectors.origin(), "tok", "prod", 0};
  open(5, platform::base::now_ms() + 60'000);
  // The 60 s delay rules out the timer, so only a full batch of 20 or the shutdown can start an
  // export. All 45 records fit into the default queue of 100.
  auto provider = logger_provider(p, 5, Settings{.scheduled_delay = milliseconds(60'000)}).value();
  for (int i = 0; i < 45; ++i) provider->emit("desktop.connected");
  // Twenty waiting start an export at once, without the scheduled delay.
  ASSERT_TRUE(collectors.wait_for([](const Collectors& c) { return c.logs().size() == 2; }));
  // Shutdown sends the remaining 45 - 40 = 5 records; the gate is still open for generation 5, so
  // they are not discarded.
  ASSERT_TRUE(provider->shutdown(milliseconds(30'000)));
  auto logs = collectors.logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].records.size(), 20u);
  EXPECT_EQ(logs[1].records.size(), 20u);
  EXPECT_EQ(logs[2].records.size(), 5u);
  for (const auto& r : collectors.received("/i/v1/logs")) {
    EXPECT_EQ(r.target, "/i/v1/logs");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
  }
  EXPECT_FALSE(provider->shutdown(milliseconds(0)));  // a second shutdown reports
}

// The bad address fails while the exporter is being built, so the gate does not matter here.
TEST_F(LogExport, AnExporterThatCannotBeBuiltIsTheFailure) {
  EXPECT_FALSE(logger_provider(policy::Policy{"not a url", "tok", "prod", 0}, 1));
}

}  // namespace
}  // namespace telemetry::logs
