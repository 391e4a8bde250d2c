#include "src/telemetry/pipeline.hpp"

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/identity.hpp"

namespace telemetry {

namespace gate {

Gate GATE;

bool open_for(std::uint64_t generation) noexcept {
  return generation != 0 && GATE.open_generation.load(std::memory_order_seq_cst) == generation &&
         platform::base::now_ms() < GATE.expiry_ms.load(std::memory_order_seq_cst);
}

bool allows(const pipeline::Pipeline& pipeline) noexcept { return open_for(pipeline.generation); }

}  // namespace gate

namespace pipeline {

Slot PIPELINE;

AnalyticsEvent::AnalyticsEvent(std::string name, std::optional<std::string> distinct_id)
    : name_(std::move(name)), distinct_id_(std::move(distinct_id)) {}

base::Result<void, std::string> AnalyticsEvent::insert(const std::string& key, json::Value value) {
  try {
    (void)value.dump(-1, ' ', false, json::Value::error_handler_t::strict);
  } catch (const json::Value::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
  properties_[key] = std::move(value);
  return {};
}

std::unique_lock<std::mutex> locked() { return std::unique_lock(PIPELINE.lock); }

void with_active(const std::function<void(Pipeline&)>& action) {
  auto guard = locked();
  if (PIPELINE.pipeline && gate::allows(*PIPELINE.pipeline)) action(*PIPELINE.pipeline);
}

void close() {
  std::optional<Pipeline> retired;
  {
    auto guard = locked();
    gate::GATE.open_generation.exchange(0, std::memory_order_seq_cst);
    gate::GATE.expiry_ms.exchange(0, std::memory_order_seq_cst);
    retired.swap(PIPELINE.pipeline);
  }
  // The retired client goes after the lock is released, with the gate already shut.
}

bool install(std::shared_ptr<Analytics> events, std::uint64_t expiry_ms, std::uint64_t epoch) {
  const std::uint64_t generation = gate::GATE.next_generation.fetch_add(1, std::memory_order_seq_cst);
  std::optional<Pipeline> retired;
  {
    auto guard = locked();
    if (identity::EPOCH.load(std::memory_order_seq_cst) != epoch) return false;
    gate::GATE.open_generation.exchange(0, std::memory_order_seq_cst);
    gate::GATE.expiry_ms.exchange(expiry_ms, std::memory_order_seq_cst);
    gate::GATE.open_generation.exchange(generation, std::memory_order_seq_cst);
    retired = std::exchange(PIPELINE.pipeline, Pipeline{generation, std::move(events)});
  }
  return true;
}

}  // namespace pipeline

}  // namespace telemetry
