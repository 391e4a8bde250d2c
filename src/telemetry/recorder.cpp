/*
 * Appends events to a list under one lock and hands out copies, so later captures or a clear leave
 * a caller's copy unchanged.
 */
#include "src/telemetry/recorder.hpp"

namespace telemetry {

void Recorder::capture(pipeline::AnalyticsEvent event) {
  std::lock_guard guard(lock_);
  events_.push_back(std::move(event));
}

std::vector<pipeline::AnalyticsEvent> Recorder::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

void Recorder::clear() {
  std::lock_guard guard(lock_);
  events_.clear();
}

}  // namespace telemetry
