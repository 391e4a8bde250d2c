// The menu carries the two items the interface answers, and only their exact identifiers raise its events.
#include "src/desktop/app_menu.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppMenu, AddsTheTwoItemsAndMapsOnlyTheirExactIdentifiers) {
  std::vector<std::string> ids;
  std::function<void(const std::vector<platform::framework::MenuItem>&)> walk = [&](const auto& items) {
    for (const auto& item : items) {
      if (item.items.empty()) ids.push_back(item.id);
      walk(item.items);
    }
  };
  walk(app_menu::menu("QuarnOS").items);
  EXPECT_EQ(ids, (std::vector<std::string>{"open_settings", "check_for_updates", "close_window", "quit"}));

  EXPECT_EQ(app_menu::event_of("open_settings"), &app_menu::kOpenSettingsEvent);
  EXPECT_EQ(app_menu::event_of("check_for_updates"), &app_menu::kCheckForUpdatesEvent);
  for (const char* id : {"open_settings ", "Open_settings", "check-for-updates", "quit", ""})
    EXPECT_EQ(app_menu::event_of(id), nullptr) << id;
}

}  // namespace
