#pragma once
// A frame of the service's signal stream: {"topics": [text, ...]} (other keys ignored; also the array form
// [[text, ...]]). A missing or repeated "topics", a value of another type or text after the object makes it
// unreadable. The stream itself (it calls the service) is src/desktop_api's.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace signals {

inline constexpr std::string_view kPullRequestUpdates = "pull_request_updates";

struct Signal {
  std::vector<std::string> topics;
};

// The frame's text read strictly; nothing when unreadable.
std::optional<Signal> read_signal(std::string_view text);

// Whether any topic of the frame is exactly "pull_request_updates" (false for an unreadable frame).
bool names_pull_request_updates(std::string_view text);

}  // namespace signals
