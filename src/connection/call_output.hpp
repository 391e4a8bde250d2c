#pragma once
// What a command run on a workstation gives back, whether it went through the call relay or a channel of its own,
// and the failure texts both roads share (callers receive them unchanged).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ssh {

// A nonzero exit code is not a failure: the caller judges exit, stdout and stderr.
struct CallOutput {
  std::string out;                    // standard output
  std::string err;                    // standard error
  std::optional<std::uint32_t> exit;  // absent when the command ended by a signal
  bool operator==(const CallOutput&) const = default;
};

inline constexpr std::string_view kTookTooLong = "Your workstation took too long to answer. Try again.";
inline constexpr std::string_view kCallCancelled = "The call was cancelled.";
inline constexpr std::string_view kClosedBeforeAnswer =
    "The connection to your workstation closed before it answered. Try again.";

}  // namespace ssh
