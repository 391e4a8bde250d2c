#pragma once
// Panic capture: a panic (`platform::base::fatal`, or an exception that reaches `std::terminate`; no signal
// handlers, which could not send safely) is reported as an exception event, but only through the pipeline the
// gate is open for. The panic relay is a second analytics client, of the whole process, that owns the panic
// handling; its before-send hook moves each event into the open pipeline and flushes it there. It sends nothing.

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/analytics/analytics.hpp"

namespace telemetry::panics {

// The relay's key: a placeholder, never a project token, never sent.
inline constexpr std::string_view kRelayKey = "quarn-relay";
// How long a panicking thread waits for the open pipeline to send the report.
inline constexpr std::chrono::milliseconds kFlushLimit{2000};

// Builds the relay, stores it as the process-wide client and installs the panic handling (once per process). A
// second call writes the export line and leaves the first in place.
void install_relay();

// The relay's before-send hook: hands the event to the open pipeline's client and waits (at most 2 s) for it to
// leave. Always none. On a thread that holds the pipeline's lock the event is dropped rather than waiting on it.
std::optional<platform::analytics::Event> forward_to_policy_pipeline(platform::analytics::Event event);

// Shuts the relay down, within `limit`, when it was installed; otherwise does nothing.
void shutdown_relay(std::chrono::milliseconds limit);

}  // namespace telemetry::panics
