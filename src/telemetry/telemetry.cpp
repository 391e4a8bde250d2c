#include "src/telemetry/telemetry.hpp"

#include "platform/base/diagnostics.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"

namespace telemetry {

namespace {

void add(pipeline::AnalyticsEvent& event, const char* key, json::Value value) {
  if (!event.insert(key, std::move(value))) diagnostic(pipeline::kExportFailed);
}

}  // namespace

void record(events::EventKind kind, const events::EventFields& f) {
  const identity::Identity who = identity::current();
  pipeline::AnalyticsEvent event(std::string(events::name(kind)), who.user_id);
  // Texts first, then numbers, each only when present.
  if (who.organization_id) add(event, "organization_id", *who.organization_id);
  if (f.workstation_id) add(event, "workstation_id", f.workstation_id->text());
  if (f.command) add(event, "command", f.command->text());
  if (f.outcome) add(event, "outcome", std::string(events::outcome_name(*f.outcome)));
  if (f.failure) add(event, "failure", f.failure->text());
  if (f.connection_failure) add(event, "failure", std::string(events::connection_failure_name(*f.connection_failure)));
  if (f.area) add(event, "area", f.area->text());
  if (f.code) add(event, "code", f.code->text());
  if (f.duration_ms) add(event, "duration_ms", *f.duration_ms);
  if (f.access_ms) add(event, "access_ms", *f.access_ms);
  if (f.handshake_ms) add(event, "handshake_ms", *f.handshake_ms);
  if (f.count) add(event, "count", *f.count);
  if (f.status_code) add(event, "status_code", *f.status_code);
  pipeline::with_active([&event](pipeline::Pipeline& p) { p.events->capture(std::move(event)); });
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
