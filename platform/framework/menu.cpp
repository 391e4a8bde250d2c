// The application menu over GActions.
#include "platform/framework/impl.hpp"

namespace platform::framework {

// ------------------------------------------------------------------------------------------------ menu

namespace {

// Turns an activated action back into its item's identifier through menu_actions. Quit and
// close-window are handled here; other identifiers go to the application's menu_event, if it set
// one.
void on_action(GSimpleAction* action, GVariant*, gpointer) {
  auto impl = current();
  if (!impl) return;
  auto it = impl->menu_actions.find(text_of(g_action_get_name(G_ACTION(action))));
  if (it == impl->menu_actions.end()) return;
  // A copy, because a menu_event handler may call set_menu, which writes to the map.
  const std::string id = it->second;
  if (id == kMenuQuit) {
    impl->exit_requested(std::nullopt);
  } else if (id == kMenuCloseWindow) {
    if (GtkWindow* active = gtk_application_get_active_window(impl->gapp)) gtk_window_close(active);
  } else if (impl->menu_event) {
    impl->menu_event(impl->handle(), id);
  }
}

void add_items(App::Impl& impl, GMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    // An item with children becomes a submenu; its own id and accelerator are not used.
    if (!item.items.empty()) {
      GMenu* sub = g_menu_new();
      add_items(impl, sub, item.items);
      g_menu_append_submenu(menu, item.text.c_str(), G_MENU_MODEL(sub));
      g_object_unref(sub);
      continue;
    }
    // An id that GAction refuses as a name gets a numbered one: "open file" has a space, so with
    // two entries in menu_actions it becomes "item-2".
    std::string name =
        g_action_name_is_valid(item.id.c_str()) ? item.id : "item-" + std::to_string(impl.menu_actions.size());
    impl.menu_actions[name] = item.id;
    // Actions outlive the menu that added them. Reusing one keeps a repeated id from connecting
    // on_action again.
    if (!g_action_map_lookup_action(G_ACTION_MAP(impl.gapp), name.c_str())) {
      GSimpleAction* a = g_simple_action_new(name.c_str(), nullptr);
      connect(a, "activate", &on_action);
      g_action_map_add_action(G_ACTION_MAP(impl.gapp), G_ACTION(a));
      g_object_unref(a);
    }
    std::string detailed = "app." + name;
    g_menu_append(menu, item.text.c_str(), detailed.c_str());
    if (!item.accelerator.empty()) {
      const char* accels[] = {item.accelerator.c_str(), nullptr};
      gtk_application_set_accels_for_action(impl.gapp, detailed.c_str(), accels);
    }
  }
}

}  // namespace

// Main thread only. The menu bar takes its own reference, so ours is dropped.
base::Result<void, std::string> App::set_menu(const Menu& menu) const {
  impl_->require_main("App::set_menu");
  if (!impl_->gapp) return base::unexpected(std::string("The application has no menu bar yet."));
  GMenu* bar = g_menu_new();
  add_items(*impl_, bar, menu.items);
  gtk_application_set_menubar(impl_->gapp, G_MENU_MODEL(bar));
  g_object_unref(bar);
  return {};
}
}  // namespace platform::framework
