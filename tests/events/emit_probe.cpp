// Compiled by the `events_*` tests, never linked: an event sent under a declared name compiles, a bare name does not.
#include "platform/framework/framework.hpp"

namespace fw = platform::framework;

#ifdef QUARN_PROBE_DECLARED
constexpr fw::Event kProbeEvent{"probe", "z.null()"};
void probe(const fw::App& app) { (void)app.emit(kProbeEvent, platform::json::Value()); }
#else
void probe(const fw::App& app) { (void)app.emit("probe", platform::json::Value()); }
#endif
