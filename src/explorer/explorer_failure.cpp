/*
 * Turns a failed checkout script or relay call into a code and a sentence for the member. An exit
 * status is looked up in a fixed table, and a row whose sentence has a hole gets the cleaned-up
 * standard error put in; a status without a row becomes command_failed. Relay texts skip that
 * table: they are kept whole, and comparison with two known texts picks their code. The JSON form
 * carries the code as a word from a second table.
 */
#include "src/explorer/explorer_failure.hpp"

#include <array>

#include "platform/base/text.hpp"
#include "src/connection/call_output.hpp"

namespace remote::explorer_failure {

namespace base = platform::base;

namespace {

// Indexed by the enumerator's number, so the order must follow Code's declaration: file_missing is
// 3 and finds the fourth word. An enumerator added in the middle of Code without its word here
// shifts the words after it.
constexpr std::array<std::string_view, 16> kWords = {
    "connection",       "checkout_missing",   "not_a_checkout", "file_missing",
    "outside_checkout", "file_unreadable",    "listing_failed", "sizing_failed",
    "entry_exists",     "not_a_regular_file", "unwritable",     "move_into_itself",
    "search_failed",    "command_failed",     "timed_out",      "cancelled",
};

constexpr std::size_t kDetailChars = 300;

// The message of an exit code's row; {} is where the detail goes.
struct Row {
  std::uint32_t exit;
  Code code;
  std::string_view message;
};
// Two exits may share a code with different sentences, as 13 and 16 do for unwritable. The first
// match wins, so an exit's second row would have no effect.
constexpr Row kRows[] = {
    {3, Code::checkout_missing, "The checkout folder doesn't exist on the workstation."},
    {4, Code::not_a_checkout, "This folder isn't a git checkout, so its files can't be listed."},
    {5, Code::file_missing, "This file no longer exists in the checkout."},
    {6, Code::outside_checkout, "This path leads outside the checkout, so it isn't opened."},
    {7, Code::file_unreadable, "The workstation can't read this file. Check that its permissions allow reading."},
    {8, Code::listing_failed,
     "Git couldn't list this checkout's files: {}. Check the checkout on the workstation, then retry."},
    {9, Code::sizing_failed,
     "The workstation couldn't read the file sizes: {}. Check the checkout on the workstation, then retry."},
    {11, Code::entry_exists, "A file or folder with this name already exists. Choose another name."},
    {12, Code::not_a_regular_file, "This path is a folder or a link, so it can't be saved as a file."},
    {13, Code::unwritable,
     "The workstation couldn't write here: {}. Check the folder's permissions and free space, then retry."},
    {14, Code::move_into_itself, "A folder can't move into itself. Choose a path outside it."},
    {15, Code::search_failed, "Git couldn't search this checkout: {}"},
    {16, Code::unwritable, "This name is longer than the workstation's file system allows. Choose a shorter name."},
};
constexpr std::string_view kCommandFailed = "The workstation couldn't answer: {}";

// Reads standard error only for the rows that show it.
std::string filled(std::string_view message, std::string_view stderr_bytes) {
  const auto hole = message.find("{}");
  if (hole == std::string_view::npos) return std::string(message);
  std::string out(message.substr(0, hole));
  out += stderr_detail(stderr_bytes);
  // Skips the two characters of the hole. The detail isn't searched again, so a {} inside standard
  // error stays as it is.
  out += message.substr(hole + 2);
  return out;
}

}  // namespace

std::string_view code_word(Code code) noexcept { return kWords[static_cast<std::size_t>(code)]; }

ExplorerFailure ExplorerFailure::from_exit(std::optional<std::uint32_t> exit, std::string_view stderr_bytes) {
  if (exit) {
    for (const Row& row : kRows)
      if (row.exit == *exit) return ExplorerFailure{row.code, filled(row.message, stderr_bytes)};
  }
  // Reached without a status and with one that has no row. That includes 0, so callers test for
  // success first.
  return ExplorerFailure{Code::command_failed, filled(kCommandFailed, stderr_bytes)};
}

ExplorerFailure ExplorerFailure::connection(std::string text) {
  Code code = Code::connection;
  // The code is chosen before the text is moved into the result, since a moved-from string can't
  // be compared reliably.
  if (text == ssh::kCallCancelled)
    code = Code::cancelled;
  else if (text == ssh::kTookTooLong)
    code = Code::timed_out;
  return ExplorerFailure{code, std::move(text)};
}

std::string stderr_detail(std::string_view bytes) {
  const std::string text = base::utf8_lossy(bytes);
  // Trimming comes first, so leading blanks don't use up the 300 characters.
  return std::string(base::take_chars(base::trim(text), kDetailChars));
}

json::Record to_json(const ExplorerFailure& failure) {
  json::Record out;
  out["code"] = std::string(code_word(failure.code));
  out["message"] = failure.message;
  return out;
}

}  // namespace remote::explorer_failure
