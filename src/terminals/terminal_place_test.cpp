// Terminal places and launches: reading them strictly, the folder, variables and prefix of each place form, the
// agents' command lines with each mode, and the prompt's road through the shell.
#include "src/terminals/terminal_place.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/text.hpp"
#include "src/agent/quote.hpp"
#include "src/terminals/terminal_launch.hpp"

namespace {

namespace json = platform::json;
using namespace remote;
using terminal_launch::TerminalLaunch;
using terminal_place::TerminalPlace;

// One parsed place feeds all three methods, so each case shows how the folder carries over into
// the prefix. "$HOME" stays in double quotes for the shell to expand, while the project and
// worktree names after it are in single quotes. In /srv/it's here the apostrophe becomes '\'': the
// quoted text is closed, an escaped quote is added and the text is opened again.
TEST(TerminalPlace, EachFormGivesItsFolderVariablesAndPrefix) {
  struct Case {
    std::string json, directory;
    std::vector<std::string> variables;
    std::string prefix;
  } cases[] = {
      {R"({"project":"web"})", R"("$HOME"/'web')", {}, R"(cd "$HOME"/'web' && )"},
      {R"({"project":"~"})", R"("$HOME")", {}, R"(cd "$HOME" && )"},
      {R"({"project":"web","worktree":"wt7","discussion":"d1","ports":{"first":4100,"last":4109}})",
       R"("$HOME"/.quarn/worktrees/'web'/'wt7')",
       {"QUARN_DISCUSSION=d1", "QUARN_PORT=4100", "QUARN_PORT_RANGE=4100-4109"},
       R"(cd "$HOME"/.quarn/worktrees/'web'/'wt7' && export 'QUARN_DISCUSSION=d1' && export 'QUARN_PORT=4100' && export 'QUARN_PORT_RANGE=4100-4109' && )"},
      // A path wins over project and worktree.
      {R"({"project":"web","worktree":"wt7","path":"/srv/it's here"})",
       R"('/srv/it'\''s here')",
       {},
       R"(cd '/srv/it'\''s here' && )"},
      {R"({"project":"a/b","ports":{"first":3000,"last":3000}})",
       R"("$HOME"/'a/b')",
       {"QUARN_PORT=3000", "QUARN_PORT_RANGE=3000-3000"},
       R"(cd "$HOME"/'a/b' && export 'QUARN_PORT=3000' && export 'QUARN_PORT_RANGE=3000-3000' && )"},
      // A reversed range gives no port variables; null is absent; unknown keys are ignored.
      {R"({"project":"web","ports":{"first":3010,"last":3000},"worktree":null,"colour":"red"})",
       R"("$HOME"/'web')",
       {},
       R"(cd "$HOME"/'web' && )"},
  };
  for (const auto& c : cases) {
    auto place = json::read_text<TerminalPlace>(c.json);
    // An ASSERT, because the lines below dereference the result and a failed read has no value.
    ASSERT_TRUE(place) << c.json << ": " << place.error().message;
    EXPECT_EQ(place->directory(), c.directory) << c.json;
    EXPECT_EQ(place->variables(), c.variables) << c.json;
    EXPECT_EQ(place->shell_prefix(), c.prefix) << c.json;
  }
}

// The whole error text is compared. A repeated key fails instead of letting the last value win, an
// error inside ports comes up without a mention of the outer record, and 70000 is refused because
// it exceeds the 16-bit limit of 65535, not because the range is reversed.
TEST(TerminalPlace, RecordsAreReadStrictly) {
  struct Case {
    std::string json, error;
  } places[] = {
      {R"({"project":"web","project":"api"})", "duplicate field `project`"},
      {R"({"project":"web","ports":{"first":1,"first":2,"last":3}})", "duplicate field `first`"},
      {R"({"project":"web","ports":{"first":3000}})", "missing field `last`"},
      {R"({"worktree":"wt7"})", "missing field `project`"},
      {R"({"project":"web","ports":{"first":70000,"last":1}})", "invalid value: integer `70000`, expected u16"},
      {R"({"project":"../x"})", R"("../x" isn't a valid project folder.)"},
      {R"({"project":"web","path":"relative"})", R"("relative" isn't a valid checkout directory.)"},
      {R"("web")", "invalid type: string \"web\", expected struct TerminalPlace"},
  };
  for (const auto& c : places) {
    auto place = json::read_text<TerminalPlace>(c.json);
    ASSERT_FALSE(place) << c.json;
    EXPECT_EQ(place.error().message, c.error) << c.json;
  }
  // The launch struct has defaults for agent and mode, yet a missing mode is an error and doesn't
  // fall back to supervised. The session "a b" is a proper JSON string and fails only as an id,
  // hence the different wording.
  Case launches[] = {
      {R"({"agent":"claude","mode":"ask_first","mode":"supervised"})", "duplicate field `mode`"},
      {R"({"agent":"claude"})", "missing field `mode`"},
      {R"({"agent":"gemini","mode":"ask_first"})",
       "unknown variant `gemini`, expected one of `claude`, `codex`, `opencode`"},
      {R"({"agent":"codex","mode":"yolo"})",
       "unknown variant `yolo`, expected one of `skip_permissions`, `ask_first`, `supervised`"},
      {R"({"agent":"codex","mode":"ask_first","session":"a b"})", R"("a b" isn't a valid agent session ID.)"},
  };
  for (const auto& c : launches) {
    auto launch = json::read_text<TerminalLaunch>(c.json);
    ASSERT_FALSE(launch) << c.json;
    EXPECT_EQ(launch.error().message, c.error) << c.json;
  }
}

// Nine cases pair each of the three agents with each of the three modes and spread the optional
// values among them. The order of words is part of the check: claude has the session before the
// model, codex the model before resume. The R"X( delimiter is needed where the expected line
// itself contains )", which would end a plain raw string.
TEST(TerminalLaunch, CommandLinesOfEachAgentAndMode) {
  struct Case {
    std::string json, line;
  } cases[] = {
      {R"({"agent":"codex","mode":"supervised","model":"gpt-x","session":"s1"})",
       "codex --sandbox read-only --ask-for-approval on-request --model 'gpt-x' resume 's1'"},
      {R"({"agent":"codex","mode":"ask_first"})", "codex --sandbox workspace-write --ask-for-approval on-request"},
      {R"({"agent":"codex","mode":"skip_permissions"})", "codex --dangerously-bypass-approvals-and-sandbox"},
      {R"({"agent":"claude","mode":"skip_permissions","session":"s1","model":"m"})",
       "claude --dangerously-skip-permissions --resume 's1' --model 'm'"},
      {R"({"agent":"claude","mode":"ask_first"})", "claude --permission-mode acceptEdits"},
      {R"({"agent":"claude","mode":"supervised","prompt":"hi"})",
       R"X(claude --permission-mode default -- "$(printf %s 'aGk=' | base64 -d)")X"},
      {R"({"agent":"opencode","mode":"ask_first"})", "opencode"},
      {R"({"agent":"opencode","mode":"supervised","session":"s1","model":"x/y","prompt":"hi"})",
       R"X(opencode --session 's1' --model 'quarn/x/y' --prompt="$(printf %s 'aGk=' | base64 -d)")X"},
      {R"({"agent":"opencode","mode":"skip_permissions"})", "opencode --auto"},
  };
  for (const auto& c : cases) {
    auto launch = json::read_text<TerminalLaunch>(c.json);
    ASSERT_TRUE(launch) << c.json << ": " << launch.error().message;
    EXPECT_EQ(launch->command_line(), c.line) << c.json;
  }
}

// What /bin/sh makes of a word: the single argument it expands to.
std::string shell_argument(const std::string& word) {
  // Two shells see this line: the one that popen starts removes the outer quoting, and the inner
  // /bin/sh expands the word itself. printf '%s' prints backslashes and percent signs of its
  // argument as they are. It repeats its format for further arguments without a separator, so a
  // word split at its spaces would come out without them.
  const std::string line = "/bin/sh -c " + quote::sh_quote("printf '%s' " + word);
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return "(popen failed)";
  std::string out;
  char buf[4096];
  // Appends by the count read, as fread doesn't null-terminate the buffer, and ends at the first
  // read of zero bytes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The prompts hold what a shell would act on if the text were evaluated once more: quotes,
// backticks, $(...) and $HOME. Others carry inner line feeds, a tab and the two UTF-8 bytes of one
// accented letter, which have to survive the encoding.
TEST(TerminalLaunch, ThePromptReachesTheProgramAsOneArgument) {
  struct Case {
    std::string prompt, arrives;
  } cases[] = {
      {"it's $(touch /tmp/no) `id` \"q\" $HOME", "it's $(touch /tmp/no) `id` \"q\" $HOME"},
      {"two\nlines\n\tand a tab", "two\nlines\n\tand a tab"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // The command substitution drops trailing line feeds.
      {"ends with line feeds\n\n", "ends with line feeds"},
  };
  for (const auto& c : cases) {
    auto prompt = ids::AgentPrompt::parse(c.prompt);
    ASSERT_TRUE(prompt) << c.prompt;
    EXPECT_EQ(shell_argument(terminal_launch::prompt_word(*prompt)), c.arrives) << c.prompt;
  }
}

}  // namespace
