/*
 * Checks tracked_part alone on hand-made call outputs; no shell, git or connection takes part.
 */
#include "src/explorer/branch_diff.hpp"

#include <gtest/gtest.h>

namespace remote::branch_diff {
namespace {

TEST(TrackedPart, OnlyASuccessfulEndGivesTheDiff) {
  // U+FFFD in UTF-8, which lossy decoding puts where bytes form no character. The first case ends
  // in \xC3, the lead byte of a two-byte character whose second byte is gone.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    // Standard output, standard error and exit code, in that order; std::nullopt is a call that
    // ended without a code.
    ssh::CallOutput output;
    Answer answer;
  } cases[] = {
      {"exit 0: the output as text, a cut character replaced", {"+caf\xC3", "", 0u}, std::string("+caf") + fffd},
      {"exit 0 with an empty diff", {"", "", 0u}, std::string()},
      {"git's failure: its trimmed text",
       {"", "\n  fatal: bad revision 'nope'\n\n", 1u},
       platform::base::unexpected(std::string("git diff in the checkout failed: fatal: bad revision 'nope'"))},
      {"a failure's output is not used",
       {"partial", "boom", 1u},
       platform::base::unexpected(std::string("git diff in the checkout failed: boom"))},
      {"no exit code",
       {"+x", "", std::nullopt},
       platform::base::unexpected(std::string("git diff in the checkout failed: "))},
      {"invalid UTF-8 in standard error",
       {"", "bad \xFF", 128u},
       platform::base::unexpected(std::string("git diff in the checkout failed: bad ") + fffd)},
  };
  for (const auto& c : cases) EXPECT_EQ(tracked_part(c.output), c.answer) << c.name;
}

}  // namespace
}  // namespace remote::branch_diff
