/*
 * Checks how exit statuses and relay texts become failures, how standard error is cleaned up, and
 * the JSON form. The tests are mostly tables of cases run in a loop. Expected sentences and words
 * are written out here instead of being taken from the code under test, so a changed member-facing
 * text fails until both places agree. The tables also hold near misses, such as exit codes beside
 * the known ones and texts that differ by one character.
 */
#include "src/explorer/explorer_failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.hpp"

namespace remote::explorer_failure {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement character that stands in for undecodable input.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(ExplorerFailure, EveryExitCodeHasItsRowAndOnlyTheDetailRowsReadStandardError) {
  // The blanks at both ends must be gone from the expected sentences. For exit 8 the detail is
  // followed directly by the sentence's own full stop: "fatal: it broke."
  const std::string err = "  fatal: it broke\n";
  struct Case {
    std::optional<std::uint32_t> exit;
    Code code;
    std::string message;
  } cases[] = {
      {3, Code::checkout_missing, "The checkout folder doesn't exist on the workstation."},
      {4, Code::not_a_checkout, "This folder isn't a git checkout, so its files can't be listed."},
      {5, Code::file_missing, "This file no longer exists in the checkout."},
      {6, Code::outside_checkout, "This path leads outside the checkout, so it isn't opened."},
      {7, Code::file_unreadable, "The workstation can't read this file. Check that its permissions allow reading."},
      {8, Code::listing_failed,
       "Git couldn't list this checkout's files: fatal: it broke. Check the checkout on the workstation, then retry."},
      {9, Code::sizing_failed,
       "The workstation couldn't read the file sizes: fatal: it broke. Check the checkout on the workstation, then "
       "retry."},
      {10, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {11, Code::entry_exists, "A file or folder with this name already exists. Choose another name."},
      {12, Code::not_a_regular_file, "This path is a folder or a link, so it can't be saved as a file."},
      {13, Code::unwritable,
       "The workstation couldn't write here: fatal: it broke. Check the folder's permissions and free space, then "
       "retry."},
      {14, Code::move_into_itself, "A folder can't move into itself. Choose a path outside it."},
      {15, Code::search_failed, "Git couldn't search this checkout: fatal: it broke"},
      {0, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {1, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {2, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {16, Code::unwritable, "This name is longer than the workstation's file system allows. Choose a shorter name."},
      {17, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {255, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {4294967295u, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
      {std::nullopt, Code::command_failed, "The workstation couldn't answer: fatal: it broke"},
  };
  // Exits 0, 1, 2, 10, 17, 255 and the largest 32-bit value have no row, so they must give the
  // same result as a missing status.
  for (const auto& c : cases) {
    // The cases share one expectation, so the trace tells which exit failed.
    SCOPED_TRACE(c.exit ? std::to_string(*c.exit) : "no code");
    // The parentheses around the expected value keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(ExplorerFailure::from_exit(c.exit, err), (ExplorerFailure{c.code, c.message}));
  }
  // Without standard error the sentence ends where the detail would start.
  EXPECT_EQ(ExplorerFailure::from_exit(std::nullopt, "").message, "The workstation couldn't answer: ");
  // White space alone trims to nothing, so it must give the same sentence as empty standard error.
  EXPECT_EQ(ExplorerFailure::from_exit(1, " \n\t").message, "The workstation couldn't answer: ");
}

TEST(ExplorerFailure, TheDetailIsLossyTrimmedByUnicodeWhiteSpaceAndCutByCharacters) {
  // U+00A0, U+2028 and U+00E9 in UTF-8, taking two, three and two bytes. The first two are white
  // space outside ASCII, which a trim that knows only ASCII would leave in place.
  const std::string nbsp = "\xC2\xA0", line_sep = "\xE2\x80\xA8", e_acute = "\xC3\xA9";
  struct Case {
    std::string name, bytes, detail;
  } cases[] = {
      {"ascii blanks and lines", "\n\n  error: x \r\n\n", "error: x"},
      {"no-break space and line separator count as white space", nbsp + line_sep + "x" + nbsp + line_sep, "x"},
      {"zero-width space is no white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"invalid bytes become U+FFFD", "\n bad \xFF\xFE end \n", "bad " + kFffd + kFffd + " end"},
      {"a cut character at the end", "x\xC3", "x" + kFffd},
      {"300 characters stay", std::string(300, 'a'), std::string(300, 'a')},
      {"5,000 characters are cut to 300", std::string(5000, 'b'), std::string(300, 'b')},
      {"cut by characters, not bytes",
       [&] {
         // 400 letters of two bytes are 800 bytes. The 300 that stay take 600 bytes, while a cut
         // at 300 bytes would leave only 150 letters.
         std::string s;
         for (int i = 0; i < 400; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += e_acute;
         return s;
       }()},
      {"trimmed before the cut", std::string(10, ' ') + std::string(305, 'c'), std::string(300, 'c')},
  };
  // The last case fixes the order of the steps: of 10 blanks and 305 letters, trimming first
  // leaves 300 letters after the cut, while cutting first would leave 290.
  for (const auto& c : cases) EXPECT_EQ(stderr_detail(c.bytes), c.detail) << c.name;
}

// The near misses are a trailing blank, a lower-case first letter, a prefix and a lost full stop;
// each must stay a connection failure. The two relay texts are literals here, so rewording the
// relay's constants fails this test too.
TEST(ExplorerFailure, OnlyTheRelaysOwnTextsByteForByteAreTimeOutAndCancellation) {
  struct Case {
    std::string text;
    Code code;
  } cases[] = {
      {"The call was cancelled.", Code::cancelled},
      {"Your workstation took too long to answer. Try again.", Code::timed_out},
      {"The call was cancelled. ", Code::connection},
      {"the call was cancelled.", Code::connection},
      {"Failed: The call was cancelled.", Code::connection},
      {"Your workstation took too long to answer. Try again", Code::connection},
      {"The connection to your workstation closed before it answered. Try again.", Code::connection},
      {"", Code::connection},
  };
  // The message is compared as well as the code, so the text must come back unchanged, even when
  // it is empty.
  for (const auto& c : cases) EXPECT_EQ(ExplorerFailure::connection(c.text), (ExplorerFailure{c.code, c.text}));
}

TEST(ExplorerFailure, ItsJsonFormIsCodeThenMessage) {
  // Comparing the dumped string checks the order of the keys along with their values.
  EXPECT_EQ(platform::json::dump(to_json(ExplorerFailure::from_exit(6, ""))),
            R"({"code":"outside_checkout","message":"This path leads outside the checkout, so it isn't opened."})");
  EXPECT_EQ(platform::json::dump(to_json(ExplorerFailure::connection("The call was cancelled."))),
            R"({"code":"cancelled","message":"The call was cancelled."})");
  const char* words[] = {"connection",       "checkout_missing",   "not_a_checkout", "file_missing",
                         "outside_checkout", "file_unreadable",    "listing_failed", "sizing_failed",
                         "entry_exists",     "not_a_regular_file", "unwritable",     "move_into_itself",
                         "search_failed",    "command_failed",     "timed_out",      "cancelled"};
  // Goes through the enumerators by number, which ties the order of the word table to that of
  // Code. A new enumerator is covered once its word is added to this list.
  for (std::size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(code_word(static_cast<Code>(i)), words[i]);
}

}  // namespace
}  // namespace remote::explorer_failure
