#pragma once
// What of an exception report or a list of debug images may leave the computer: the first exception only, in our
// own wording, with at most 40 frames, and of every frame or image only the keys with safe values.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace telemetry::sanitize {

namespace json = platform::json;

inline constexpr std::size_t kMaxFrames = 40;
inline constexpr std::size_t kMaxDebugImages = 100;

// The array that replaces an event's "$exception_list": one exception {"type": "QuarnError", "value": "Unexpected
// Quarn error", "stacktrace": {"type": "raw", "frames": the first 40 frames through `symbols`}} made from the
// first element; a value that is not an array gives an empty array.
json::Value exceptions(const json::Value& list);

// A stack frame or debug image with only the allowed keys and safe values; not an object gives an empty object.
json::Value symbols(const json::Value& value);

// The path form: the whole text when it begins with "assets/" and holds no ".."; otherwise what follows the last
// "/" or "\" (the whole text when it has neither).
std::string filename(std::string_view text);

}  // namespace telemetry::sanitize
