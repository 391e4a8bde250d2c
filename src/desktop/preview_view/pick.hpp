#pragma once
// What a preview's picker script sends, read as untrusted input: the "quarn-pick://" address of an element or of
// the end of picking, its limits and the cleaning of its texts.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

namespace preview_view::pick {

namespace json = platform::json;

inline constexpr std::size_t kMaxPickBytes = 4096;  // the decoded value of `d`
inline constexpr std::size_t kMaxSelector = 300;
inline constexpr std::size_t kMaxText = 200;
inline constexpr std::size_t kMaxErrors = 5;
inline constexpr std::size_t kMaxErrorText = 300;

// The element as the script sends it, in `d`: an object (or an array of the three values in this order).
struct RawElement {
  std::string selector;
  std::string text;
  std::vector<std::string> errors;
  friend json::Read<RawElement> read_json(const json::Node& n, json::As<RawElement>);
};

// The payload of "preview-picked".
struct PickedElement {
  std::string selector;
  std::string text;
  std::vector<std::string> errors;
  json::Record to_json() const;
  friend bool operator==(const PickedElement&, const PickedElement&) = default;
};

struct Ended {
  friend bool operator==(const Ended&, const Ended&) = default;
};
using PickMessage = std::variant<PickedElement, Ended>;

// Drops U+E000, U+E001 and the control characters, keeps the first `limit` characters, trims white space.
std::string cleaned(std::string_view text, std::size_t limit);

// The message a "quarn-pick" address carries, or the reason it is refused.
platform::base::Result<PickMessage, std::string> pick_message(const platform::url::Url& address);

}  // namespace preview_view::pick
