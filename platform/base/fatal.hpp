#pragma once
// The one way the process ends on a broken invariant (a panic). A hook lets the telemetry layer report the panic
// before the process ends; without one the message goes to standard error.

#include <string_view>

namespace platform::base {

using FatalHook = void (*)(std::string_view message);

// Installs the hook that `fatal` calls before aborting; returns the previous one. Safe to call from any thread.
FatalHook set_fatal_hook(FatalHook hook) noexcept;

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace platform::base
