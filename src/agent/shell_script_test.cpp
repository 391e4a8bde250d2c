/*
 * Checks how a script becomes statements, and that placeholders and values which don't match end
 * the process. One sample script and one set of values go through statements, one_line and lines,
 * whose results may differ in the separator alone. The death tests cover the faults.
 */
#include "src/agent/shell_script.hpp"

#include <gtest/gtest.h>

namespace {

using remote::shell_script::Value;
namespace shell_script = remote::shell_script;

// A raw literal, so \n stays a backslash and an n for printf. "$@" and me@example hold an `@` that
// opens no placeholder and has to survive.
constexpr std::string_view kScript = R"(#!/bin/sh
# A comment the reader keeps and the workstation never sees.

cd @dir@ || exit 3
  if [ "$size" -le @limit@ ]; then
    printf '%s\n' 'Say @text@' "$@" me@example
  fi
)";

TEST(ShellScript, FillsPlaceholdersAndDropsWhatIsForTheReader) {
  const auto fills = {std::pair{std::string_view("dir"), Value::word("it's")},
                      std::pair{std::string_view("limit"), Value::number(1048576)},
                      std::pair{std::string_view("text"), Value::inside_quotes("hello")}};
  const std::vector<std::string> expected = {
      R"(cd 'it'\''s' || exit 3)",
      R"(if [ "$size" -le 1048576 ]; then)",
      R"(printf '%s\n' 'Say hello' "$@" me@example)",
      "fi",
  };
  EXPECT_EQ(shell_script::statements(kScript, fills), expected);
  EXPECT_EQ(shell_script::one_line(kScript, fills), expected[0] + "; " + expected[1] + "; " + expected[2] + "; fi");
  EXPECT_EQ(shell_script::lines(kScript, fills), expected[0] + "\n" + expected[1] + "\n" + expected[2] + "\nfi");
}

TEST(ShellScriptDeathTest, AMissingOrUnusedValueIsAFaultOfTheProgram) {
  // A death test runs the call in a child process and matches the text against its error output.
  EXPECT_DEATH(shell_script::one_line("cd @dir@"), "placeholder without a value: dir");
  EXPECT_DEATH(shell_script::one_line("true", {{"dir", Value::number(1)}}), "value without a placeholder: dir");
  EXPECT_DEATH(Value::inside_quotes("it's"), "a single quote");
}

}  // namespace
