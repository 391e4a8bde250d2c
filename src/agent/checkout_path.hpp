#pragma once
// Path rules of workstation checkouts.

#include <string_view>

namespace remote::checkout_path {

// A component is plain unless it is empty, ".", ".." or ".git" (exact comparison: ".GIT" and ".gitignore" are plain).
bool is_plain_component(std::string_view component) noexcept;

}  // namespace remote::checkout_path
