/*
 * Builds the menu and turns chosen items into interface events. install sets the menu first and
 * adds the handler only if that worked; the handler looks up each identifier with event_of and
 * emits the event found with a null payload.
 */
#include "src/desktop/app_menu.hpp"

#include <string>

#include "platform/base/diagnostics.hpp"

namespace app_menu {

fw::Menu menu(std::string_view product_name) {
  fw::Menu m = fw::Menu::default_menu(product_name);
  fw::MenuItem settings{std::string(kOpenSettings), "Settings…", "<Control>comma", {}};
  fw::MenuItem updates{std::string(kCheckForUpdates), "Check for Updates…", "", {}};
  // With no first submenu, or an empty one, the two items get a submenu of their own at the end of
  // the menu.
  if (m.items.empty() || m.items.front().items.empty()) {
    m.items.push_back({"app", std::string(product_name), "", {std::move(settings), std::move(updates)}});
    return m;
  }
  auto& first = m.items.front().items;
  first.insert(first.begin(), {std::move(settings), std::move(updates)});
  return m;
}

const fw::Event* event_of(std::string_view id) {
  if (id == kCheckForUpdates) return &kCheckForUpdatesEvent;
  if (id == kOpenSettings) return &kOpenSettingsEvent;
  return nullptr;
}

platform::base::Result<void, std::string> install(const fw::App& app) {
  if (auto set = app.set_menu(menu(app.context().product_name)); !set) return set;
  app.on_menu_event([](const fw::App& a, const std::string& id) {
    const fw::Event* event = event_of(id);
    // An identifier without an event, such as "quit", is ignored here.
    if (!event) return;
    if (auto r = a.emit(*event, platform::json::Value()); !r)
      platform::base::diagnostics::warn("Couldn't send the " + std::string(event->name) + " menu event", r.error());
  });
  return {};
}

}  // namespace app_menu
