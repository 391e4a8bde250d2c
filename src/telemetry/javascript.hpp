#pragma once
// The web interface's reports of its own uncaught errors: only the positions of stack frames in its own script
// files, never a message, a function name or a user text. They are checked strictly and captured as an exception
// event of our own wording.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace telemetry::javascript {

namespace base = platform::base;
namespace json = platform::json;

inline constexpr std::string_view kInvalidFrames = "Invalid exception frames";
inline constexpr std::size_t kMaxFrames = 25;

struct Frame {
  std::string filename;
  std::uint32_t lineno = 0;
  std::uint32_t colno = 0;
  std::optional<std::string> chunk_id;

  // An object with exactly these keys, or an array of the values in this order.
  friend json::Read<Frame> read_json(const json::Node& n, json::As<Frame>);
};

// {"chunk_id": text or null, "colno", "filename", "in_app": true, "lineno", "platform": "javascript"}
json::Value to_json(const Frame& frame);

struct ExceptionRequest {
  std::vector<Frame> frames;
  std::optional<std::string> release_id;

  friend json::Read<ExceptionRequest> read_json(const json::Node& n, json::As<ExceptionRequest>);
};

// A chunk or release identifier: 16 to 64 characters, each a hexadecimal digit (either case) or "-".
bool symbol_id(std::string_view text) noexcept;
// An optional valid chunk identifier and a script path: 7 to 160 characters, "assets/" first, ".js" last, no
// "..", only ASCII letters, digits, "/", ".", "_" and "-".
bool valid_frame(const Frame& frame) noexcept;

// Checks the report, captures the "$exception" event through the open pipeline and records client_error; the
// failure is "Invalid exception frames" and then nothing is captured or recorded.
base::Result<void, std::string> telemetry_exception(const ExceptionRequest& request);

}  // namespace telemetry::javascript
