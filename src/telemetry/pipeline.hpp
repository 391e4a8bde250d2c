#pragma once
// The slot holding the one open telemetry pipeline and the pipeline's two sides: an analytics client whose capture
// queues an event without waiting, and a log side that queues one record per event. A pipeline's telemetry leaves
// only while the gate is open for its generation; closing or replacing it shuts the gate first, so what it still
// holds is discarded by its own checks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/base/time.hpp"
#include "platform/json/json.hpp"

namespace telemetry::pipeline {

namespace base = platform::base;
namespace json = platform::json;

// The line every refused analytics property or failed export writes on standard error.
inline constexpr std::string_view kExportFailed =
    "PostHog export failed; check telemetry configuration and connectivity.";

// At exit: the analytics client's flush, the log side's final export, and the whole sequence are bounded, so the
// window closes even when the collector never answers; what has not left by then is dropped.
inline constexpr std::chrono::milliseconds kEventsShutdownLimit{3000};
inline constexpr std::chrono::milliseconds kLogsShutdownLimit{3000};
inline constexpr std::chrono::milliseconds kExitLimit{5000};

// One analytics event: its name, the distinct identifier (none: anonymous, the client gives it a fresh one) and
// its properties.
class AnalyticsEvent {
 public:
  AnalyticsEvent(std::string name, std::optional<std::string> distinct_id);

  // Refused when the value cannot be written as JSON text (a string that is not UTF-8): it would not survive
  // sending unchanged.
  base::Result<void, std::string> insert(const std::string& key, json::Value value);
  // Takes the property out; absent gives null.
  json::Value take(const std::string& key);

  const std::string& name() const noexcept { return name_; }
  const std::optional<std::string>& distinct_id() const noexcept { return distinct_id_; }
  const json::Value& properties() const noexcept { return properties_; }
  json::Value& properties() noexcept { return properties_; }

 private:
  std::string name_;
  std::optional<std::string> distinct_id_;
  json::Value properties_ = json::Value::object();
};

// The flags that are on for one member, from one evaluation.
struct FlagEvaluation {
  std::set<std::string> enabled;
  bool is_enabled(std::string_view key) const { return enabled.contains(std::string(key)); }
};

class Analytics {
 public:
  virtual ~Analytics() = default;
  // Queues the event for sending; never blocks on the network.
  virtual void capture(AnalyticsEvent event) = 0;
  // Sends what is queued, waiting at most `limit`; false when not all of it left in time.
  virtual bool flush(std::chrono::milliseconds) { return true; }
  // Sends what is queued for at most `limit`, then ends the client: what has not left by then is dropped, and so is
  // every later capture. False when something was dropped or the client was already shut down.
  virtual bool shutdown(std::chrono::milliseconds) { return true; }
  // Evaluates the feature flags of `distinct_id` with one request; the failure is the client's reason.
  virtual base::Result<FlagEvaluation, std::string> evaluate_flags(const std::string&) {
    return base::unexpected(std::string("this client evaluates no flags"));
  }
};

// The log side: one record per recorded event, sent in batches by a thread of its own.
class Logs {
 public:
  virtual ~Logs() = default;
  // Queues one record whose body is `body`; never blocks on the network.
  virtual void emit(std::string_view body) = 0;
  // Exports what is queued for at most `limit` and ends the thread. False when that failed or it had already been
  // shut down.
  virtual bool shutdown(std::chrono::milliseconds limit) = 0;
};

struct Pipeline {
  // The policy it was built for, to recognise the same policy again.
  std::string host;
  std::string project_token;
  std::string environment;
  std::shared_ptr<Analytics> events;
  std::shared_ptr<Logs> logs;  // none in tests that only look at analytics
  std::uint64_t generation = 0;
};

// A plain lock over the optional open pipeline. `owner` names the thread that holds the lock, so that a panic
// raised under it does not wait for it.
struct Slot {
  std::mutex lock;
  std::optional<Pipeline> pipeline;
};
extern Slot PIPELINE;

class Locked {
 public:
  Locked();
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  std::unique_lock<std::mutex> guard_;
};

// Whether the calling thread holds the slot's lock.
bool held_by_this_thread() noexcept;

// Runs `action` under the slot's lock, only when a pipeline is present and the gate is open for it.
void with_active(const std::function<void(Pipeline&)>& action);

// A handle to the analytics client of the pipeline the gate is open for, or none. None also when the calling
// thread already holds the slot's lock (a panic under it), rather than waiting for itself.
std::shared_ptr<Analytics> active_events();

// Flushes and shuts both sides down, blocking the calling thread, until `deadline` at the latest: the analytics
// flush for at most 3 s, the log side's for at most 3 s. A failure writes the export line.
void stop(Pipeline pipeline, base::Instant deadline);
void stop(Pipeline pipeline);
// Stops the pipeline on the runtime's blocking pool; nobody waits for it.
void retire(Pipeline pipeline);

// Shuts the gate and takes the open pipeline out of the slot, then retires it.
void close();

// While the identity epoch still equals `epoch` (the identity did not change since the caller read it), opens the
// gate for the pipeline's generation until `expiry_ms` and puts it into the slot, retiring the one there. False
// when the identity changed: the gate stays as it was and the pipeline is retired without ever opening.
bool install(Pipeline pipeline, std::uint64_t expiry_ms, std::uint64_t epoch);
// The same for a pipeline of one analytics client, which takes the next generation.
bool install(std::shared_ptr<Analytics> events, std::uint64_t expiry_ms, std::uint64_t epoch);

// The end of telemetry when the program exits, run on the main thread by the run-event callback's Exit case: takes
// the open pipeline out of the slot and stops it (its last events and records still leave, since the gate is
// still open), shuts the gate, then shuts the panic relay down. Returns within 5 s whatever the collectors do.
void exit_sequence();

}  // namespace telemetry::pipeline
