#pragma once
// The failure of every explorer command that runs a checkout script: the exit code's kind of failure with its
// sentence for the member, or the relay's own failure texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace remote::explorer_failure {

namespace json = platform::json;

enum class Code : std::uint8_t {
  connection,
  checkout_missing,
  not_a_checkout,
  file_missing,
  outside_checkout,
  file_unreadable,
  listing_failed,
  sizing_failed,
  entry_exists,
  not_a_regular_file,
  unwritable,
  move_into_itself,
  search_failed,
  command_failed,
  timed_out,
  cancelled,
};

std::string_view code_word(Code code) noexcept;

struct ExplorerFailure {
  Code code = Code::command_failed;
  std::string message;

  // A script's exit status (none: it ended without a code, e.g. by a signal) and standard error. 10 has no row
  // here: the save reads it as a conflict before it asks for a failure.
  static ExplorerFailure from_exit(std::optional<std::uint32_t> exit, std::string_view stderr_bytes);
  // A dial or relay failure text; only the relay's own two texts, byte for byte, are time-out and cancellation.
  static ExplorerFailure connection(std::string text);

  friend bool operator==(const ExplorerFailure&, const ExplorerFailure&) = default;
};

// Standard error as the member reads it: lossy UTF-8, Unicode white space trimmed, at most 300 characters.
std::string stderr_detail(std::string_view bytes);

// {"code": ..., "message": ...}
json::Record to_json(const ExplorerFailure& failure);

}  // namespace remote::explorer_failure
