#pragma once
// An analytics client that keeps every captured event in memory: the pipeline's client in tests, where nothing
// may leave the computer.

#include <mutex>
#include <vector>

#include "src/telemetry/pipeline.hpp"

namespace telemetry {

class Recorder : public pipeline::Analytics {
 public:
  void capture(pipeline::AnalyticsEvent event) override;
  std::vector<pipeline::AnalyticsEvent> events() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<pipeline::AnalyticsEvent> events_;
};

}  // namespace telemetry
