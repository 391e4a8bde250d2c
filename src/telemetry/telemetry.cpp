/*
 * Builds an analytics event from the kind, the current identity and the fields, then hands it to
 * the active pipeline. The other recording functions end in record, and telemetry_event gets there
 * only when its request passes the check.
 */
#include "src/telemetry/telemetry.hpp"

#include "platform/base/diagnostics.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"

namespace telemetry {

namespace {

// A refused insert costs only that property: a line is written and the event goes on without it.
void add(pipeline::AnalyticsEvent& event, const std::string& key, json::Value value) {
  if (!event.insert(key, std::move(value))) diagnostic(pipeline::kExportFailed);
}

}  // namespace

void record(events::EventKind kind, const events::EventFields& f) {
  // Read once, so the user and the organization come from the same identity.
  const identity::Identity who = identity::current();
  pipeline::AnalyticsEvent event(std::string(events::name(kind)), who.user_id);
  if (who.organization_id) add(event, "organization_id", *who.organization_id);
  const json::Record fields = events::to_json(f);
  for (auto it = fields.begin(); it != fields.end(); ++it) add(event, it.key(), json::Value(it.value()));
  pipeline::with_active([&event, kind](pipeline::Pipeline& p) {
    // The event is moved out here, so the log line takes its name from kind.
    p.events->capture(std::move(event));
    if (p.logs) p.logs->emit(events::name(kind));
  });
}

void record_code(events::EventKind kind, std::string_view code) {
  events::EventFields fields;
  fields.code = events::Code::fixed(code);
  record(kind, fields);
}

void record_security_refusal(std::string_view code) { record_code(events::EventKind::security_refusal, code); }
void record_odd_state(std::string_view code) { record_code(events::EventKind::odd_state, code); }

void diagnostic(std::string_view line) { base::diagnostics::warn(line); }

base::Result<void, std::string> telemetry_event(const events::EventRequest& request) {
  auto fields = events::check(request);
  if (!fields) return base::unexpected(std::move(fields).error());
  record(request.kind, *fields);
  return {};
}

}  // namespace telemetry
