#pragma once
// The slot holding the one open telemetry pipeline, and the analytics side of a pipeline: a client whose capture
// queues an event without waiting. The policy follower fills the slot; until it lands nothing opens the gate in
// the program, so every event is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace telemetry::pipeline {

namespace base = platform::base;
namespace json = platform::json;

// The line every refused analytics property or failed export writes on standard error.
inline constexpr std::string_view kExportFailed =
    "PostHog export failed; check telemetry configuration and connectivity.";

// One analytics event: its name, the distinct identifier (none: anonymous, the client gives it a fresh one) and
// its properties.
class AnalyticsEvent {
 public:
  AnalyticsEvent(std::string name, std::optional<std::string> distinct_id);

  // Refused when the value cannot be written as JSON text (a string that is not UTF-8): it would not survive
  // sending unchanged.
  base::Result<void, std::string> insert(const std::string& key, json::Value value);

  const std::string& name() const noexcept { return name_; }
  const std::optional<std::string>& distinct_id() const noexcept { return distinct_id_; }
  const json::Value& properties() const noexcept { return properties_; }

 private:
  std::string name_;
  std::optional<std::string> distinct_id_;
  json::Value properties_ = json::Value::object();
};

class Analytics {
 public:
  virtual ~Analytics() = default;
  // Queues the event for sending; never blocks on the network.
  virtual void capture(AnalyticsEvent event) = 0;
};

struct Pipeline {
  std::uint64_t generation = 0;
  std::shared_ptr<Analytics> events;
};

// A plain lock over the optional open pipeline.
struct Slot {
  std::mutex lock;
  std::optional<Pipeline> pipeline;
};
extern Slot PIPELINE;

std::unique_lock<std::mutex> locked();

// Runs `action` under the slot's lock, only when a pipeline is present and the gate is open for it.
void with_active(const std::function<void(Pipeline&)>& action);

// Shuts the gate and takes the open pipeline out of the slot.
void close();

// Takes the next generation and, while the identity epoch still equals `epoch` (the identity did not change since
// the caller read it), opens the gate for it until `expiry_ms` and puts the pipeline into the slot. False when the
// identity changed: the gate stays as it was and the pipeline is dropped.
bool install(std::shared_ptr<Analytics> events, std::uint64_t expiry_ms, std::uint64_t epoch);

}  // namespace telemetry::pipeline
