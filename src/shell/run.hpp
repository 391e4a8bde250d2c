#pragma once
// The program's entry: builds the application context, registers the plugins and managed states, installs the
// dispatcher and hooks, and runs the event loop until the process exits.

#include <filesystem>
#include <string>

#include "platform/framework/framework.hpp"

namespace lib {

// The generated application context (product, version, windows, policy, capability, plugins, assets).
platform::framework::Context context();

int run(int argc, char** argv);

}  // namespace lib
