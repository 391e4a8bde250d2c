#pragma once
// The bridge's wire protocol on a forwarded socket: one request line (a JSON object and a line feed) from the
// workstation program, the raw bytes of a copy after it, and one reply line with its data from the laptop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.hpp"
#include "src/bridge_service/refusal.hpp"

namespace bridge::protocol {

// Bytes of a request line before its line feed.
inline constexpr std::size_t kMaxRequestLine = 8192;
// Bytes a copy may carry.
inline constexpr std::uint64_t kMaxCopyBytes = 1048576;
// Bytes a clipboard read may answer.
inline constexpr std::uint64_t kMaxReadBytes = 67108864;

inline constexpr std::string_view kDefaultMime = "text/plain";

// The request as the workstation sent it: every key optional, with its default.
struct RequestLine {
  std::string op;
  std::string url;
  std::string mime;
  std::int64_t size = 0;
  friend bool operator==(const RequestLine&, const RequestLine&) = default;
};

// The line without its line feed: one JSON object, white space around it allowed. Unknown keys are ignored; a null,
// a repeated key, a value of another type or anything that isn't such an object is a bad request.
platform::base::Result<RequestLine, refusal::Refusal> parse_request_line(std::string_view line);

namespace operation {
struct Ping {
  friend bool operator==(Ping, Ping) = default;
};
struct Targets {
  friend bool operator==(Targets, Targets) = default;
};
struct Read {
  std::string mime;
  friend bool operator==(const Read&, const Read&) = default;
};
struct Write {
  std::uint64_t size = 0;
  friend bool operator==(Write, Write) = default;
};
struct Open {
  std::string url;  // exactly as sent
  friend bool operator==(const Open&, const Open&) = default;
};
}  // namespace operation

using Operation = std::variant<operation::Ping, operation::Targets, operation::Read, operation::Write, operation::Open>;

// The request's operation, with the checks of a copy (its size first, then its type).
platform::base::Result<Operation, refusal::Refusal> operation_of(const RequestLine& request);

// A carried-out request's answer before it is written: its data (possibly none) and, for a read, its type.
struct Reply {
  std::string data;
  std::optional<std::string> mime;

  // A type listing: each name followed by a line feed; no data for no names.
  static Reply targets(const std::vector<std::string>& names);
  friend bool operator==(const Reply&, const Reply&) = default;
};

// The reply line, keys in this order and each only when given.
struct ReplyLine {
  bool ok = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mime;
  std::optional<std::string> error;

  static ReplyLine of(const platform::base::Result<Reply, refusal::Refusal>& outcome);
  // Compact JSON, without the line feed.
  std::string text() const;
};

// Everything written back: the reply line, a line feed, then the data.
std::string written(const platform::base::Result<Reply, refusal::Refusal>& outcome);

}  // namespace bridge::protocol
