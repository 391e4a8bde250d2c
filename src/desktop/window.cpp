#include "src/desktop/window.hpp"

namespace window {

void show_main(const platform::framework::App& app) {
  auto raise = [app] {
    if (!app.has_window("main")) return;
    // Each step is tried even when the one before failed.
    (void)app.show("main");
    (void)app.unminimize("main");
    (void)app.set_focus("main");
  };
  if (platform::framework::is_main_thread())
    raise();
  else
    platform::framework::on_main(raise);
}

}  // namespace window
