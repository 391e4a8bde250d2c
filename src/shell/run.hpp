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

// "capabilities.json" in `dir`: {"capabilities":["open_links"]}; the failure text when it can't be written.
platform::base::Result<void, std::string> write_capabilities(const std::filesystem::path& dir);

}  // namespace lib
