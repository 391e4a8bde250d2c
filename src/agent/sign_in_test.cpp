/*
 * Checks the sign-in helpers through tables of named cases, without running a command or an agent.
 * Each table pairs an input with the exact text expected, so a change in wording, spacing or line
 * ends shows up as a failure. Screening runs against made-up domains, while the command lines and
 * codes are checked against the real constants.
 */
#include "src/agent/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>

namespace remote::sign_in {
namespace {

namespace json = platform::json;

// Domains of the test's own, so that the cases hold whatever kSignInDomains lists.
constexpr std::array<std::string_view, 2> kDomains = {"sign.example", "login.test"};

// Dumping the URL as a JSON value adds its quotes and escapes, so the line stays valid JSON for
// any URL text.
std::string prompt(const std::string& url) { return R"({"type":"prompt","url":)" + json::Value(url).dump() + "}"; }

// A line that passes must come back byte for byte: the upper-case URL keeps its case although its
// host matches a lower-case domain. The user name and password cases set one part each, so that
// each half of that check is needed to refuse them.
TEST(SignIn, LinesOfARunningSignIn) {
  const std::string refused(kRefusedLink);
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> want;  // none: no event
  };
  const Case cases[] = {
      {"https on a domain", prompt("https://sign.example/auth?x=1"), prompt("https://sign.example/auth?x=1")},
      {"on a subdomain", prompt("https://a.b.login.test/"), prompt("https://a.b.login.test/")},
      {"upper-case scheme and host", prompt("HTTPS://SIGN.EXAMPLE/"), prompt("HTTPS://SIGN.EXAMPLE/")},
      {"the default port", prompt("https://sign.example:443/"), prompt("https://sign.example:443/")},
      {"http", prompt("http://sign.example/"), refused},
      {"a user name", prompt("https://me@sign.example/"), refused},
      {"a password", prompt("https://:pw@sign.example/"), refused},
      {"another port", prompt("https://sign.example:8443/"), refused},
      {"a suffix without a dot", prompt("https://evilsign.example/"), refused},
      {"the domain inside another", prompt("https://sign.example.evil.test/"), refused},
      {"not a URL", prompt("sign.example"), refused},
      {"no url", R"({"type":"prompt"})", refused},
      {"a url that is not a string", R"({"type":"prompt","url":7})", refused},
      {"another type of object", R"({"type":"status","url":"http://x"})", R"({"type":"status","url":"http://x"})"},
      {"an array", "[1,2]", "[1,2]"},
      {"a string", R"("text")", R"("text")"},
      {"a number", "5", "5"},
      {"a boolean", "false", "false"},
      {"plain text", "Open this link", refused},
      {"null", "null", refused},
      {"blank", " \t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(screened(c.line, kDomains), c.want) << c.name;
}

// Pins which failure wins: output without a JSON last line gives kNotYet even when the command
// failed and wrote an error, while valid output from a failed command gives way to the first
// non-blank error line, then to the exit code.
TEST(SignIn, OneShotAnswers) {
  const std::string not_yet(kNotYet);
  struct Case {
    const char* name;
    std::string out;
    std::string err;
    std::optional<std::uint32_t> exit;
    std::string want;  // the value written compact, or the failure text
    bool ok;
  };
  // The x before [1] would not parse, which shows that lines above the last non-blank one are not
  // looked at.
  const Case cases[] = {
      {"the last non-blank line", "{\"a\":1}\n{\"b\":2}\n\n  \n", "", 0, R"({"b":2})", true},
      {"a last line without LF", "x\n[1]", "", 0, "[1]", true},
      {"CRLF", "\"s\"\r\n", "", 0, R"("s")", true},
      {"the last line isn't JSON", "{\"a\":1}\nnot json\n", "", 0, not_yet, false},
      {"nothing", "", "", 0, not_yet, false},
      {"an agent without the subcommand", "", "unknown command\n", 2, not_yet, false},
      {"a failing command's answer", "{\"signed_in\":true}\n", "\nerror: no agent\n", 1, "error: no agent", false},
      {"failing quietly", "{}\n", "", 3, "The sign-in command on your workstation exited with code 3.", false},
      {"killed", "{}\n", "", std::nullopt, "The sign-in command on your workstation stopped without an exit code.",
       false},
  };
  for (const auto& c : cases) {
    auto got = answer(c.out, c.err, c.exit);
    // Stops at the first case with the wrong outcome, since comparing a value with a failure text
    // would say nothing more.
    ASSERT_EQ(bool(got), c.ok) << c.name;
    // Compact JSON and failure texts are both strings, so one column of expectations serves both
    // outcomes.
    EXPECT_EQ(got ? json::dump(*got) : got.error(), c.want) << c.name;
  }
}

TEST(SignIn, CommandLinesAndCodes) {
  const std::array both = {SubscriptionTool::claude_code, SubscriptionTool::codex};
  EXPECT_EQ(signin_command("status", both), "'/usr/local/bin/quarn-workstation-agent' signin status claude-code codex");
  // Dropping the first element leaves codex alone, so the line must name one tool and have no
  // trailing space.
  EXPECT_EQ(signin_command("out", std::span(both).subspan(1)),
            "'/usr/local/bin/quarn-workstation-agent' signin out codex");
  const std::string paste(kPasteCode);
  struct Case {
    std::string code;
    std::string want;
    bool ok;
  };
  // 512 bytes is the longest code accepted and comes back as 513 with its line feed; 513 bytes is
  // the shortest refused for length. LF and CR are each tried alone inside a code.
  const Case cases[] = {
      {"  abc-123 \t", "abc-123\n", true},
      {std::string(512, 'c'), std::string(512, 'c') + "\n", true},
      {std::string(513, 'c'), paste, false},
      {"   ", paste, false},
      {"", paste, false},
      {"ab\ncd", paste, false},
      {"ab\rcd", paste, false},
  };
  for (const auto& c : cases) {
    auto got = code_input(c.code);
    ASSERT_EQ(bool(got), c.ok) << c.code;
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.code;
  }
}

}  // namespace
}  // namespace remote::sign_in
