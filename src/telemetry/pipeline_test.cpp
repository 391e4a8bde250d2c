#include "src/telemetry/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"

namespace telemetry::pipeline {
namespace {

// Sides that note whether the gate was still open for them when they were shut down, and how long they were given.
struct Side {
  std::uint64_t generation = 0;
  std::atomic<bool> gate_open_at_shutdown{false};
  std::atomic<long> limit_ms{-1};
  std::atomic<int> shutdowns{0};
  void shut(std::chrono::milliseconds limit) {
    gate_open_at_shutdown = gate::open_for(generation);
    limit_ms = limit.count();
    ++shutdowns;
  }
};

struct Events : Analytics, Side {
  void capture(AnalyticsEvent) override {}
  bool shutdown(std::chrono::milliseconds limit) override {
    shut(limit);
    return true;
  }
};

struct StalledLogs : Logs, Side {
  void emit(std::string_view) override {}
  // A collector that never answers: the side uses all the time it is given.
  bool shutdown(std::chrono::milliseconds limit) override {
    shut(limit);
    std::this_thread::sleep_for(limit);
    return false;
  }
};

class PipelineExit : public ::testing::Test {
 protected:
  void SetUp() override { identity::reset(); }
  void TearDown() override { identity::reset(); }
};

TEST_F(PipelineExit, StopsTheOpenPipelineBeforeShuttingTheGateAndStaysWithinItsLimits) {
  auto events = std::make_shared<Events>();
  auto logs = std::make_shared<StalledLogs>();
  Pipeline p;
  p.events = events;
  p.logs = logs;
  p.generation = gate::GATE.next_generation.fetch_add(1);
  events->generation = logs->generation = p.generation;
  ASSERT_TRUE(install(p, platform::base::now_ms() + 60'000, identity::EPOCH.load()));

  const auto started = platform::base::monotonic_now();
  exit_sequence();
  const auto took = platform::base::elapsed_ms(started);

  EXPECT_FALSE(PIPELINE.pipeline);
  EXPECT_EQ(gate::GATE.open_generation.load(), 0u);
  EXPECT_EQ(gate::GATE.expiry_ms.load(), 0u);
  // Both sides were stopped while the gate was still open for them, so their last telemetry could leave.
  EXPECT_TRUE(events->gate_open_at_shutdown);
  EXPECT_TRUE(logs->gate_open_at_shutdown);
  EXPECT_EQ(events->limit_ms, kEventsShutdownLimit.count());
  EXPECT_LE(logs->limit_ms, kLogsShutdownLimit.count());
  EXPECT_LE(took, static_cast<std::uint64_t>(kExitLimit.count()));
}

TEST_F(PipelineExit, WithNothingOpenOnlyShutsTheGate) {
  exit_sequence();
  EXPECT_EQ(gate::GATE.open_generation.load(), 0u);
  EXPECT_FALSE(PIPELINE.pipeline);
}

TEST_F(PipelineExit, CloseRetiresWithTheGateAlreadyShut) {
  auto events = std::make_shared<Events>();
  Pipeline p;
  p.events = events;
  p.generation = gate::GATE.next_generation.fetch_add(1);
  events->generation = p.generation;
  ASSERT_TRUE(install(p, platform::base::now_ms() + 60'000, identity::EPOCH.load()));
  close();
  // The retire runs on the blocking pool; wait for the fact, with a guard against a hang.
  const auto started = platform::base::monotonic_now();
  while (events->shutdowns.load() == 0 && platform::base::elapsed_ms(started) < 60'000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(events->shutdowns.load(), 1);
  EXPECT_FALSE(events->gate_open_at_shutdown);
}

}  // namespace
}  // namespace telemetry::pipeline
