/*
 * Judges one component already split from its path; a slash inside it isn't looked for.
 */
#include "src/agent/checkout_path.hpp"

namespace remote::checkout_path {

bool is_plain_component(std::string_view component) noexcept {
  return !component.empty() && component != "." && component != ".." && component != ".git";
}

}  // namespace remote::checkout_path
