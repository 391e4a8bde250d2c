#pragma once
// The application menu: the framework's default menu with the two items the interface answers, and the handler
// that turns their identifiers into interface events.

#include <optional>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/framework/framework.hpp"

namespace app_menu {

namespace fw = platform::framework;

inline constexpr std::string_view kCheckForUpdates = "check_for_updates";
inline constexpr std::string_view kOpenSettings = "open_settings";
inline constexpr fw::Event kCheckForUpdatesEvent{"menu:check-for-updates", "z.null()"};
inline constexpr fw::Event kOpenSettingsEvent{"menu:open-settings", "z.null()"};

// The default menu has neither item, so they are added to its first submenu, before the framework's own items.
fw::Menu menu(std::string_view product_name);

// The event of an item identifier, compared byte for byte; nothing for any other.
const fw::Event* event_of(std::string_view id);

// Sets the menu and its handler; the menu's failure ends the set-up.
platform::base::Result<void, std::string> install(const fw::App& app);

}  // namespace app_menu
