#pragma once
// The process-wide telemetry gate: telemetry leaves the computer only through the pipeline the gate is open for,
// and only until the gate's expiry. Its words are atomics, read without a lock.

#include <atomic>
#include <cstdint>

namespace telemetry::pipeline {
struct Pipeline;
}

namespace telemetry::gate {

struct Gate {
  std::atomic<std::uint64_t> open_generation{0};  // 0: shut
  std::atomic<std::uint64_t> expiry_ms{0};        // wall-clock Unix milliseconds
  std::atomic<std::uint64_t> next_generation{1};  // starts at 1, so no pipeline has generation 0
};
extern Gate GATE;

// Open for `generation`: not 0, the open generation, and the wall clock strictly before the expiry.
bool open_for(std::uint64_t generation) noexcept;
bool allows(const pipeline::Pipeline& pipeline) noexcept;

}  // namespace telemetry::gate
