// Command runs: the command line each command and place give, and which run's end removes which registration.
#include "src/terminals/command_runs.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "platform/json/json.hpp"
#include "platform/rt/channel.hpp"
#include "platform/rt/test_support.hpp"
#include "src/terminals/test_support.hpp"

namespace {

namespace json = platform::json;
using namespace command_runs;
using platform::rt::test::run;
using terminals::test::got_close;
using terminals::test::Receiver;

TEST(CommandScript, TheCommandReachesALoginBashAsOneQuotedWord) {
  struct Case {
    std::string command;
    std::optional<std::string> place;
    std::string line;
  } cases[] = {
      {"printf hi", std::nullopt, "export TERM=dumb NO_COLOR=1 && exec bash -lc 'printf hi'"},
      // Kept exactly as sent: leading spaces and a line feed stay inside the word.
      {"  ls\n", std::nullopt, "export TERM=dumb NO_COLOR=1 && exec bash -lc '  ls\n'"},
      {"echo 'a b'; $HOME", std::nullopt, R"(export TERM=dumb NO_COLOR=1 && exec bash -lc 'echo '\''a b'\''; $HOME')"},
      {"make", R"({"project":"web","discussion":"d1"})",
       R"(cd "$HOME"/'web' && export 'QUARN_DISCUSSION=d1' && export TERM=dumb NO_COLOR=1 && exec bash -lc 'make')"},
  };
  for (const auto& c : cases) {
    std::optional<remote::terminal_place::TerminalPlace> place;
    if (c.place) place = json::read_text<remote::terminal_place::TerminalPlace>(*c.place).value();
    EXPECT_EQ(command_script(c.command, place), c.line) << c.command;
  }
}

// The input of a started pump: the registry's end and the pump's.
struct Pump {
  ssh::TermInputSender input;
  Receiver receiver;
};
Pump pump() {
  auto [tx, rx] = platform::rt::channel<ssh::TermInput>();
  return {std::move(tx), std::move(rx)};
}

using Ids = std::vector<std::string>;

TEST(CommandRuns, AnEndRemovesOnlyItsOwnRun) {
  CommandRuns runs;
  const Token old_token = run(runs.starting());
  auto old_run = pump();
  run(runs.started("r", old_token, std::move(old_run.input)));

  // Started again under the same identifier: the old run is closed, and its late end leaves the new one.
  const Token new_token = run(runs.starting());
  auto new_run = pump();
  run(runs.started("r", new_token, std::move(new_run.input)));
  EXPECT_TRUE(got_close(old_run.receiver));
  run(runs.ended("r", old_token));
  EXPECT_EQ(run(runs.running()), Ids{"r"});
  EXPECT_TRUE(run(runs.input("r")).has_value());

  run(runs.ended("r", new_token));
  EXPECT_TRUE(run(runs.running()).empty());
}

TEST(CommandRuns, ARunThatEndsBeforeItIsRegisteredIsNotKept) {
  CommandRuns runs;
  const Token first = run(runs.starting());
  auto running = pump();
  run(runs.started("r", first, std::move(running.input)));

  // The second run under "r" ends before its registration: it still replaces the first, and is not kept.
  const Token second = run(runs.starting());
  auto quick = pump();
  run(runs.ended("r", second));
  EXPECT_EQ(run(runs.running()), Ids{"r"});
  run(runs.started("r", second, std::move(quick.input)));
  EXPECT_TRUE(got_close(running.receiver));
  EXPECT_TRUE(run(runs.running()).empty());

  // A later run under the same identifier is registered as usual.
  const Token third = run(runs.starting());
  auto later = pump();
  run(runs.started("r", third, std::move(later.input)));
  EXPECT_EQ(run(runs.running()), Ids{"r"});
}

TEST(CommandRuns, ClearClosesEveryRunAndAbandonedTokensLeaveNoTrace) {
  CommandRuns runs;
  auto a = pump(), b = pump();
  run(runs.started("a", run(runs.starting()), std::move(a.input)));
  run(runs.started("b", run(runs.starting()), std::move(b.input)));
  const Token failed = run(runs.starting());
  run(runs.abandon(failed));
  run(runs.clear());
  EXPECT_TRUE(got_close(a.receiver));
  EXPECT_TRUE(got_close(b.receiver));
  EXPECT_TRUE(run(runs.running()).empty());
  EXPECT_FALSE(run(runs.input("a")).has_value());

  // The copies of a handle share one registry.
  CommandRuns copy = runs;
  auto c = pump();
  run(copy.started("c", run(copy.starting()), std::move(c.input)));
  EXPECT_EQ(run(runs.running()), Ids{"c"});
}

}  // namespace
