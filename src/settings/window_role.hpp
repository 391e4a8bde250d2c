#pragma once
// Which kind of window a command came from, told by the window's label: commands that must run only in the main
// window, or only in desktop windows, refuse the others.

#include <cstdint>
#include <string_view>

namespace window_role {

class WindowRole {
 public:
  enum Value : std::uint8_t {
    Main,    // the window labelled "main"
    Popout,  // a panel window: a label that begins with "popout-"
    Other,   // every other window (browser windows "web-N", preview views)
  };

  constexpr WindowRole(Value value) noexcept : value_(value) {}

  // Bytes compared exactly: no case folding, no trimming.
  static WindowRole from_label(std::string_view label) noexcept;

  constexpr operator Value() const noexcept { return value_; }

 private:
  Value value_;
};

}  // namespace window_role
