/*
 * Routes panic reports into whichever pipeline is open. install_relay registers a process-wide
 * client whose before-send hook passes each event on, waits for it to be flushed, and returns
 * nothing for the relay itself to send.
 */
#include "src/telemetry/panics.hpp"

#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/telemetry.hpp"

namespace telemetry::panics {

namespace analytics = platform::analytics;

void install_relay() {
  analytics::Options options;
  options.api_key = std::string(kRelayKey);
  options.before_send = forward_to_policy_pipeline;
  options.disable_geoip = true;
  auto relay = analytics::Client::build(std::move(options));
  if (!relay) {
    diagnostic(pipeline::kExportFailed);
    return;
  }
  // Panic handling is installed only once this relay is the global client; a refused second relay
  // stops here.
  if (!analytics::set_global(std::move(*relay))) {
    diagnostic(pipeline::kExportFailed);
    return;
  }
  (void)analytics::install_panic_handling();
}

std::optional<analytics::Event> forward_to_policy_pipeline(analytics::Event event) {
  std::shared_ptr<pipeline::Analytics> open = pipeline::active_events();
  // No open pipeline means no permission to send, so the report is dropped.
  if (!open) return std::nullopt;
  pipeline::AnalyticsEvent forwarded(std::move(event.name), std::move(event.distinct_id));
  forwarded.properties() = std::move(event.properties);
  open->capture(std::move(forwarded));
  // The slot's lock is already released here, and the shared pointer keeps the client alive even
  // if the pipeline is replaced during the wait.
  if (!open->flush(kFlushLimit)) diagnostic(pipeline::kExportFailed);
  return std::nullopt;
}

void shutdown_relay(std::chrono::milliseconds limit) {
  if (auto relay = analytics::global(); relay && !relay->shutdown(limit)) diagnostic(pipeline::kExportFailed);
}

}  // namespace telemetry::panics
