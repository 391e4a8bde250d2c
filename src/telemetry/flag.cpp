#include "src/telemetry/flag.hpp"

#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/telemetry.hpp"

namespace telemetry {

bool telemetry_flag(std::string_view key) {
  if (key != kUpdatesNavBadge) return false;
  const identity::Identity who = identity::current();
  std::shared_ptr<pipeline::Analytics> events = pipeline::active_events();
  if (!events || !who.user_id || !who.admin) return false;
  // No lock is held here: a slow flag request holds up nobody.
  auto evaluation = events->evaluate_flags(*who.user_id);
  if (!evaluation) {
    diagnostic(pipeline::kExportFailed);
    return false;
  }
  return evaluation->is_enabled(kUpdatesNavBadge);
}

}  // namespace telemetry
