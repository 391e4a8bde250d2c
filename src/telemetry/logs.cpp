/*
 * Carries each event name through a chain: Provider stamps it and queues a record, the batch
 * processor groups records, PolicyLogExporter asks the gate, and the HTTP exporter sends.
 * logger_provider builds that chain from the sending end backwards, each part owning the next. The
 * gate is asked at export and not at emit, so records queued earlier can still be discarded.
 */
#include "src/telemetry/logs.hpp"

#include <atomic>

#include "platform/base/time.hpp"
#include "src/telemetry/gate.hpp"
#include "src/telemetry/release.hpp"

namespace telemetry::logs {

namespace {

class Provider : public pipeline::Logs {
 public:
  explicit Provider(std::unique_ptr<otlp::BatchProcessor> processor) : processor_(std::move(processor)) {}

  // The wall-clock time is taken here, before queueing, so a record keeps the moment of its event
  // however long its batch waits.
  void emit(std::string_view body) override {
    otlp::LogRecord record;
    record.observed_time_unix_nano = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    record.severity_number = kSeverityInfo;
    record.body = std::string(body);
    processor_->emit(std::move(record));
  }

  bool shutdown(std::chrono::milliseconds limit) override {
    // The exchange lets exactly one caller through, even when two threads arrive together. Later
    // callers get false at once and do not wait for the first to finish.
    if (shut_.exchange(true)) return false;
    return processor_->shutdown(limit);
  }

 private:
  std::unique_ptr<otlp::BatchProcessor> processor_;
  std::atomic<bool> shut_{false};
};

}  // namespace

bool PolicyLogExporter::export_batch(const std::vector<otlp::LogRecord>& records) {
  // True keeps an intended discard from looking like a failed export.
  if (!gate::open_for(generation_)) return true;
  return inner_->export_batch(records);
}

otlp::Attributes resource(const policy::Policy& policy) {
  return {{"service.name", std::string(kScope)},
          {"deployment.environment.name", policy.environment},
          {"service.version", std::string(RELEASE.get())}};
}

base::Result<std::shared_ptr<pipeline::Logs>, std::string> logger_provider(const policy::Policy& policy,
                                                                           std::uint64_t generation,
                                                                           const Settings& settings) {
  otlp::HttpOptions http;
  // The path is appended to the host as it stands, so a host ending in "/" would give a double
  // slash.
  http.endpoint = policy.host + "/i/v1/logs";
  http.headers = {{"Authorization", "Bearer " + policy.project_token}};
  http.timeout = settings.request_timeout;
  http.scope = otlp::Scope{std::string(kScope)};
  auto inner = otlp::http_exporter(std::move(http));
  if (!inner) return base::unexpected(std::move(inner).error());
  auto wrapped = std::make_unique<PolicyLogExporter>(std::move(*inner), generation);
  // Has to come before the processor starts, because the exporter is moved into it there.
  wrapped->set_resource(resource(policy));
  // Started last, so a failure to build the exporter returns before there is a processor to stop.
  auto processor =
      otlp::BatchProcessor::start(std::move(wrapped), otlp::BatchOptions{.max_queue = settings.max_queue,
                                                                         .scheduled_delay = settings.scheduled_delay,
                                                                         .max_batch = settings.max_batch});
  if (!processor) return base::unexpected(std::move(processor).error());
  return std::shared_ptr<pipeline::Logs>(std::make_shared<Provider>(std::move(*processor)));
}

}  // namespace telemetry::logs
