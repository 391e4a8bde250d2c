#pragma once
// The log side of a telemetry pipeline: one OTLP log record per recorded event, sent in batches to the policy's
// host ("{host}/i/v1/logs", protobuf, the project token as Bearer) from a thread of the pipeline's own. Its
// exporter lets a batch out only while the gate is still open for the pipeline that produced it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/result.hpp"
#include "platform/otlp/otlp.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/policy.hpp"

namespace telemetry::logs {

namespace base = platform::base;
namespace otlp = platform::otlp;

inline constexpr std::string_view kScope = "quarn-desktop";
inline constexpr int kSeverityInfo = 9;

struct Settings {
  std::size_t max_queue = 100;
  std::chrono::milliseconds scheduled_delay{1000};
  std::size_t max_batch = 20;
  std::chrono::milliseconds request_timeout{3000};
};

// The exporter the batch processor is given: the OTLP exporter, and the generation it was built for.
class PolicyLogExporter : public otlp::Exporter {
 public:
  PolicyLogExporter(std::unique_ptr<otlp::Exporter> inner, std::uint64_t generation)
      : inner_(std::move(inner)), generation_(generation) {}
  // The gate is read once, as the batch starts: shut, moved on or expired, the batch is discarded and reported
  // exported.
  bool export_batch(const std::vector<otlp::LogRecord>& records) override;
  void set_resource(const otlp::Attributes& resource) override { inner_->set_resource(resource); }
  void abandon() noexcept override { inner_->abandon(); }

 private:
  std::unique_ptr<otlp::Exporter> inner_;
  std::uint64_t generation_;
};

// The resource every request of a pipeline carries: service.name, deployment.environment.name, service.version.
otlp::Attributes resource(const policy::Policy& policy);

// Builds the exporter for the policy, wraps it with the generation and starts the batch processor; the failure is
// the exporter's or the thread's.
base::Result<std::shared_ptr<pipeline::Logs>, std::string> logger_provider(const policy::Policy& policy,
                                                                           std::uint64_t generation,
                                                                           const Settings& settings = {});

}  // namespace telemetry::logs
