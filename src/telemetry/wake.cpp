/*
 * Allocates the shared wake on the heap, so exit never destroys it.
 */
#include "src/telemetry/wake.hpp"

namespace telemetry::follower {

platform::rt::Notify& WAKE = *new platform::rt::Notify();

}  // namespace telemetry::follower
