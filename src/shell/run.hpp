#pragma once
// The program's entry: builds the application context, registers the plugins and managed states, installs the
// dispatcher and hooks, and runs the event loop until the process exits.

#include <filesystem>
#include <string>

#include "platform/framework/framework.hpp"

namespace lib {

// A quit was held back while an update waits; the interface asks the member.
inline constexpr platform::framework::Event kQuitRequestedEvent{"quit:requested", "z.null()"};
// The application menu's items the interface answers.
inline constexpr platform::framework::Event kOpenSettingsEvent{"menu:open-settings", "z.null()"};
inline constexpr platform::framework::Event kCheckForUpdatesEvent{"menu:check-for-updates", "z.null()"};

// The generated application context (product, version, windows, policy, capability, plugins, assets).
platform::framework::Context context();

int run(int argc, char** argv);

// "capabilities.json" in `dir`: {"capabilities":["open_links"]}; the failure text when it can't be written.
platform::base::Result<void, std::string> write_capabilities(const std::filesystem::path& dir);

}  // namespace lib
