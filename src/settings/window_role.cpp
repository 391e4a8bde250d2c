/*
 * Sorts a window's label by exact name first, then by prefix.
 */
#include "src/settings/window_role.hpp"

namespace window_role {

WindowRole WindowRole::from_label(std::string_view label) noexcept {
  if (label == "main") return Main;
  if (label.starts_with("popout-")) return Popout;
  return Other;
}

}  // namespace window_role
