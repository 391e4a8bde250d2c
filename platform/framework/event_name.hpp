#pragma once
// The events the core sends to pages, each declared beside the code that sends it: its name (or the prefix an id
// follows) and the shape of its payload as the interface reads it, a zod expression the interface's event table is
// printed from. `App::emit` and `App::emit_to` take only an `EventName`, and only a declared event makes one, so an
// event the interface's table lacks does not compile.

#include <string>
#include <string_view>

namespace platform::framework {

// One event with a fixed name.
struct Event {
  std::string_view name;
  std::string_view payload;  // zod, as the interface reads it
};

// Events named by a prefix and an id ("terminal:" + the terminal's id).
struct EventFamily {
  std::string_view prefix;
  std::string_view payload;
};

class EventName {
 public:
  EventName(const Event& event) : text_(event.name) {}  // NOLINT: a declared event is its own name
  EventName(const EventFamily& family, std::string_view id) : text_(std::string(family.prefix) + std::string(id)) {}

  const std::string& text() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT: read wherever a name is read

  friend bool operator==(const EventName& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace platform::framework
