#pragma once
// The policy follower's wake: a single remembered permit, notified by every change of the telemetry identity and
// every reset, so the policy is fetched again at once for the new identity. The follower (above the account)
// waits on it; the identity (here, below everything) notifies it.

#include "platform/rt/sync.hpp"

namespace telemetry::follower {

// Never destroyed, so a follower still waiting at exit finds it in place.
extern platform::rt::Notify& WAKE;

}  // namespace telemetry::follower
