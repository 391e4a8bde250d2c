#pragma once
// Making the pipeline match the telemetry policy: an unchanged policy while the gate is open only moves the
// expiry; anything else closes the open pipeline and builds a new one (analytics client and log side) for a new
// generation, which opens only while the identity epoch is still the one read before the policy was fetched.
// Every analytics event of a pipeline passes `admits` as it is sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/analytics/analytics.hpp"
#include "platform/base/result.hpp"
#include "src/telemetry/logs.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/policy.hpp"

namespace telemetry::pipeline {

// "PostHog {events|logs} couldn't be set up from the telemetry policy; telemetry is disabled."
enum class PipelineFailure { events, logs };
std::string display(PipelineFailure failure);

// What a pipeline is built with; tests shorten the intervals.
struct Settings {
  std::size_t max_queue = 100;
  std::size_t flush_at = 20;
  std::size_t max_batch = 20;
  std::chrono::milliseconds flush_interval{1000};
  std::chrono::milliseconds request_timeout{3000};
  unsigned batch_retries = 3;
  unsigned flag_retries = 3;
  bool disable_geoip = true;
  logs::Settings logs;
};

// The 17 property keys an analytics event may carry out of the computer.
bool allowed_property(std::string_view key) noexcept;

// The before-send filter: none unless the gate is open for `generation`; otherwise only the allowed keys, the
// exception list and debug images sanitised, and "environment", "service" and "release" added.
std::optional<platform::analytics::Event> admits(platform::analytics::Event event, std::uint64_t generation,
                                                 const std::string& environment);

// Whether the open pipeline was built for this policy's host, token and environment and the gate is open for it.
bool extended(const policy::Policy& policy);

// The pipeline for the policy and `generation`, not yet installed.
base::Result<Pipeline, PipelineFailure> build(const policy::Policy& policy, std::uint64_t generation,
                                              const Settings& settings = {});

// Makes the pipeline match the policy (none: close). Called by the follower only, one call at a time.
void apply(const std::optional<policy::Policy>& policy, std::uint64_t epoch, const Settings& settings = {});

}  // namespace telemetry::pipeline
