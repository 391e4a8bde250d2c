// The platform-independent parts of the framework's public types.
#include "platform/framework/framework.hpp"

namespace platform::framework {

bool Capability::allows_window(std::string_view label) const {
  for (const std::string& w : windows) {
    // "panel-*" matches "panel-1" and also "panel-" itself; "*" alone leaves an empty prefix and
    // matches every label. The empty check must come first, as back() needs a character.
    if (!w.empty() && w.back() == '*') {
      if (label.starts_with(std::string_view(w).substr(0, w.size() - 1))) return true;
    } else if (label == w) {
      return true;
    }
  }
  return false;
}

// Both lists must agree. Commands are compared whole, so a "*" has no special meaning there.
bool Capability::allows(std::string_view label, std::string_view command) const {
  if (!allows_window(label)) return false;
  for (const std::string& c : commands)
    if (c == command) return true;
  return false;
}

Menu Menu::default_menu(std::string_view product_name) {
  (void)product_name;
  Menu m;
  MenuItem file{"file", "File", "", {}};
  file.items.push_back({std::string(kMenuCloseWindow), "Close Window", "<Control>w", {}});
  file.items.push_back({std::string(kMenuQuit), "Quit", "<Control>q", {}});
  m.items.push_back(std::move(file));
  return m;
}

}  // namespace platform::framework
