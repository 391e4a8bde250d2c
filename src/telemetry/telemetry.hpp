#pragma once
// Recording of product events. Every event the system reports goes through `record`: it becomes one analytics
// event that leaves only while the telemetry gate is open for the pipeline in the slot; otherwise it is built and
// dropped, never queued for later. Nothing here fails towards its caller.

#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/telemetry/events.hpp"

namespace telemetry {

namespace base = platform::base;
namespace json = platform::json;

// Callable from any thread or task; it only hands the event to the analytics client's queue.
void record(events::EventKind kind, const events::EventFields& fields);
// An event whose only field is `code` (a built-in word); a text that is not a valid code gives no field at all.
void record_code(events::EventKind kind, std::string_view code);
void record_security_refusal(std::string_view code);
void record_odd_state(std::string_view code);

// One line on standard error, through the diagnostics sink (platform/base/diagnostics.hpp).
void diagnostic(std::string_view line);

// The interface's event report, read: checked in order, then recorded. The failure is the first check's text.
base::Result<void, std::string> telemetry_event(const events::EventRequest& request);

}  // namespace telemetry
