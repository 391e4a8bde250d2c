/*
 * Holds the exact command line for both verbs, including the home folder alone, a folder below it,
 * and the largest 32-bit number, which must print unsigned.
 */
#include "src/explorer/pull_request_commands.hpp"

#include <gtest/gtest.h>

namespace {

namespace pr = remote::pull_request_commands;

TEST(PullRequestCommands, OnlyTheProjectFolderIsQuoted) {
  struct Case {
    pr::Verb verb;
    std::string project;
    std::uint32_t number;
    std::string line;
  } cases[] = {
      {pr::Verb::diff, "~", 1, R"(/usr/local/bin/quarn-workstation-agent pull-request diff --path "$HOME" --number 1)"},
      {pr::Verb::view, "team/app", 4294967295u,
       R"(/usr/local/bin/quarn-workstation-agent pull-request view --path "$HOME"/'team/app' --number 4294967295)"},
  };
  // The project text is dereferenced right after parsing, so each case needs a path that parses.
  for (const auto& c : cases) {
    EXPECT_EQ(pr::command_line(c.verb, *remote::ids::ProjectPath::parse(c.project), c.number), c.line);
  }
}

}  // namespace
