// The workstation reads the agent answers, end to end through the dispatcher: the discussion list and transcript,
// the projects and the pull-request review, against the rig's sshd and the fake agent, whose answers each test
// scripts through files beside its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/rt/test_support.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace rt = platform::rt;
using platform::rt::test::run;

// SetUp signs in with this ID and nearly every command names it; the exceptions are two
// argument-failure cases, one leaving the ID out and one sending "ws/1".
const std::string kWorkstation = "ws-reads-1";

// The rig is shared, so its agent log may already hold lines when a test starts. Tests therefore
// take the log's size first and judge what was added after it, not the log as a whole.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }

using service_test::agent_dir;

// What a scripted subcommand prints and how it ends; exit none: killed by a signal.
void script(const std::string& name, const std::string& out, std::optional<int> exit = 0, const std::string& err = {}) {
  // The three keys are written every time, so a script states its exit even for an ordinary
  // success. A killed run is written as a null exit, which keeps it distinct from exit 0.
  json::Record s;
  s["stdout"] = out;
  s["stderr"] = err;
  s["exit"] = exit ? json::Record(*exit) : json::Record();
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before the caller runs a command. Truncating matters because the case loops rewrite
  // the same file: a shorter script would otherwise keep the tail of a longer one.
  std::ofstream(agent_dir() / name, std::ios::binary | std::ios::trunc) << json::dump(s);
}

// Builds the agent's side of a failure: one JSON line with the fields nested under "error". The
// dispatcher's answer carries the same three fields without that wrapper, which is what
// host_failure builds, so a test scripts this one and expects the other.
std::string failure_line(const std::string& code, const std::string& message, bool absent) {
  json::Record f;
  f["code"] = code;
  f["message"] = message;
  f["session_absent"] = absent;
  json::Record line;
  line["error"] = f;
  return json::dump(line);
}

// The absent flag defaults to false because that is what the expected failures carry when the app
// words them itself. The tests pass true where the agent's own document said so, to show that the
// flag is carried through.
json::Value host_failure(const std::string& code, const std::string& message, bool absent = false) {
  return json::Value{{"code", code}, {"message", message}, {"session_absent", absent}};
}

// A test scripts a subcommand, sends a command through the dispatcher, then checks the answer and,
// where the call itself matters, the agent's log. The script has to be written before the command,
// since the agent answers from it during that call.
class WorkstationReads : public service_test::RigTest {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from the helper alone. This wrapper makes SetUp
    // return too, and GoogleTest then skips the test body instead of running it without a
    // signed-in app.
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWorkstation));
    // Scripts are files beside the log and would outlast the test that wrote them, so each test
    // starts from none and sets the ones it needs.
    service_test::clear_agent_scripts();
  }

  // The command as the dispatcher runs it from the main window.
  lib::Answer command(const std::string& name, json::Value args) {
    return service_test::dispatch("dev.quarnos.workstationreads", app, name,
                                  platform::framework::Payload(std::move(args)));
  }

  // The subcommands the agent ran from log line `from` on (the call relay's own lines left out), each with its
  // argv and standard input.
  std::vector<json::Value> log_since(std::size_t from) {
    // Pass the log's size taken just before the command as `from`; the result then holds that
    // command's calls in the order they were made. A log line that isn't JSON throws here and
    // fails the test.
    std::vector<json::Value> out;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) {
      // Not const, because a kept line is moved into the result below.
      auto line = json::Value::parse(log[i]);
      // Lines without "argv" are passed over as well. The check for the key has to come first,
      // since the lookup after it assumes the key is there.
      if (line.contains("argv") && line["argv"].at(0) != "call-relay") out.push_back(std::move(line));
    }
    return out;
  }
};

// Used in assertion messages, where the answer may have gone either way: a success prints its JSON
// and a failure prints its error behind the word "failure".
std::string answer_text(const lib::Answer& a) { return a ? json::dump(*a) : "failure " + json::dump(a.error()); }

// ---- discussion list ---------------------------------------------------------------------------------------------

const std::string kRequired =
    R"("discussion":"d-1","agent":"claude","project":"~","title":"T","mode":"ask_first","state":"idle")";

// One entry named `id` with the required keys and `extra`.
std::string entry(const std::string& id, const std::string& extra = {}) {
  // `extra` goes after the required keys and is pasted in as raw text, so it can repeat one of
  // them. That is how the repeated-key case gets "state" twice, first "idle" and then "busy",
  // which a JSON object built in code couldn't hold.
  std::string e = "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}";
  // Position 15 is where the identifier starts: the opening {"discussion":" takes up characters 0
  // to 14, and the 3 covers "d-1". Changing the start of kRequired or the length of its identifier
  // breaks this offset.
  return e.replace(15, 3, id);
}

// The entries between a first and a last neighbour that always read.
std::string listed(const std::string& middle) {
  // The neighbours show that a bad entry is dropped alone. If it spoiled the whole reply, or ended
  // the reading early, "d-0" or "d-9" would be missing too.
  return R"({"discussions":[)" + entry("d-0") + "," + middle + "," + entry("d-9") + "]}";
}

// Reading is strict about types and tolerant about newer values. A null or mistyped field drops
// its entry, even when the fault is nested, like the turn of -1 in a forward. An absent "archived"
// becomes false, an unfamiliar chosen status becomes null, and an unfamiliar parent relation
// becomes "unknown" while a missing one becomes "fork". A null token usage is accepted, but one
// lacking a count is not.
TEST_F(WorkstationReads, TheDiscussionListKeepsTheEntriesItCanRead) {
  struct Case {
    std::string name;
    std::string middle;
    // A subset is enough because the loop compares just the keys named here. The total number of
    // keys is checked separately for every entry.
    std::optional<json::Value> kept;  // the middle entry's answer (a subset of its keys); none: dropped
  } cases[] = {
      {"a repeated key", entry("d-5", R"("state":"busy")"), std::nullopt},
      {"a float for an integer", entry("d-5", R"("updated_at_ms":12.0)"), std::nullopt},
      {"an integer out of range", entry("d-5", R"("forwards":[{"turn":-1,"to":"d-2","title":"P","message":"m"}])"),
       std::nullopt},
      {"a null archived", entry("d-5", R"("archived":null)"), std::nullopt},
      {"a token usage without reasoning_tokens",
       entry("d-5",
             R"("token_usage":{"input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4})"),
       std::nullopt},
      {"an absent archived", entry("d-5"),
       json::Value{
           {"archived", false}, {"updated_at_ms", 0}, {"queue", json::Value::array()}, {"chosen_status", nullptr}}},
      {"a chosen status", entry("d-5", R"("chosen_status":"review")"), json::Value{{"chosen_status", "review"}}},
      {"a chosen status of the unread placement", entry("d-5", R"("chosen_status":"unread")"),
       json::Value{{"chosen_status", "unread"}}},
      {"a chosen status this app doesn't know", entry("d-5", R"("chosen_status":"later")"),
       json::Value{{"chosen_status", nullptr}}},
      {"a null chosen status", entry("d-5", R"("chosen_status":null)"), json::Value{{"chosen_status", nullptr}}},
      {"a null token usage", entry("d-5", R"("token_usage":null)"), json::Value{{"token_usage", nullptr}}},
      {"a parent without a relation", entry("d-5", R"("parent":{"discussion":"d-2","title":"P"})"),
       json::Value{{"parent", {{"discussion", "d-2"}, {"title", "P"}, {"relation", "fork"}}}}},
      {"a parent with a new relation", entry("d-5", R"("parent":{"discussion":"d-2","title":"P","relation":"merge"})"),
       json::Value{{"parent", {{"discussion", "d-2"}, {"title", "P"}, {"relation", "unknown"}}}}},
      {"free JSON", entry("d-5", R"("checkout":{"z":{"b":1,"a":2},"a":[{"y":1,"x":0}]},"ports":[3000],"delegate":1)"),
       json::Value{{"checkout", {{"a", {{{"x", 0}, {"y", 1}}}}, {"z", {{"a", 2}, {"b", 1}}}}},
                   {"ports", {3000}},
                   {"delegate", 1}}},
      {"a queue entry without attachments", entry("d-5", R"("queue":[{"text":"later","attachments":[]}])"),
       json::Value{{"queue", {{{"text", "later"}}}}}},
      {"keys the record doesn't know", entry("d-5", R"("colour":"red")"), json::Value{{"discussion", "d-5"}}},
  };
  for (const auto& c : cases) {
    // The blank lines around the reply are deliberate: they must not count as a second document or
    // make the reply unreadable.
    script("session-discussions", "\n" + listed(c.middle) + "\n\n");
    auto answer = command("host_discussions", {{"workstationId", kWorkstation}});
    ASSERT_TRUE(answer) << c.name << ": " << answer_text(answer);
    ASSERT_TRUE(answer->is_array()) << c.name;
    // Fatal, because the lines below index into the array. Two entries mean the middle one was
    // dropped, three mean it was kept.
    ASSERT_EQ(answer->size(), c.kept ? 3u : 2u) << c.name << ": " << answer_text(answer);
    EXPECT_EQ(answer->front().at("discussion"), "d-0") << c.name;
    EXPECT_EQ(answer->back().at("discussion"), "d-9") << c.name;
    // Every entry is answered with the full set of keys, whatever the agent left out: the
    // neighbours send just the six required ones and still come back with 28. Adding a field to
    // the answer means changing this number.
    for (const auto& d : *answer) EXPECT_EQ(d.size(), 28u) << c.name << ": " << json::dump(d);
    if (!c.kept) continue;
    const auto& middle = answer->at(1);
    EXPECT_EQ(middle.at("discussion"), "d-5") << c.name;
    // A key the reader doesn't know is left out of the answer, not passed along. The key count
    // would also catch it, but this names the cause.
    EXPECT_FALSE(middle.contains("colour")) << c.name;
    for (const auto& [key, value] : c.kept->items()) EXPECT_EQ(middle.at(key), value) << c.name << ": " << key;
  }
}

// The cases fix which sign wins when several are present. A failure document on the last non-blank
// line beats exit 0 and a valid list before it. A run that was killed fails even though its output
// is a valid list. A complaint that the verb is unknown becomes "host_outdated", whether it
// arrives as a document or on standard error with exit 1.
TEST_F(WorkstationReads, TheDiscussionListAnswersTheAgentsRefusalsAndUnreadableReplies) {
  const auto outdated = host_failure("host_outdated", "Update the workstation so this app can list its sessions.");
  // The one answer for a run that exits 0 without a single readable object holding an array: empty
  // output, two documents, "discussions" as an object, or an outer array.
  const auto unreadable = host_failure(
      "unexpected_reply", "The workstation listed its sessions in a form this app can't read. Update the workstation.");
  struct Case {
    std::string name;
    std::string out;
    std::optional<int> exit;
    std::string err;
    // The JSON type picks the branch in the loop below, so one field can describe both outcomes.
    json::Value answer;  // an array: the discussions' identifiers; an object: the failure
  } cases[] = {
      {"an empty list with other keys", R"({"discussions":[],"more":true})", 0, "", json::Value::array()},
      {"a failure document on the last line after exit 0",
       R"({"discussions":[]})"
       "\n" +
           failure_line("forbidden", "Not yours.", true) + "\r\n\n",
       0, "", host_failure("forbidden", "Not yours.", true)},
      {"the verb unknown in a failure document",
       failure_line("invalid_input", "'discussions' isn't a session verb.", false) + "\n", 0, "", outdated},
      {"the verb unknown on standard error", "", 1, "session: 'discussions' isn't a session verb\n", outdated},
      {"exit 2 with nothing", "", 2, "",
       host_failure("client_failed", "The session client in your workstation exited with code 2.")},
      {"killed with a line on standard error", R"({"discussions":[]})", std::nullopt, "error: lost it\n",
       host_failure("client_failed", "lost it")},
      {"empty output", "", 0, "", unreadable},
      {"a second document",
       R"({"discussions":[]})"
       "\n"
       R"({"discussions":[]})",
       0, "", unreadable},
      {"discussions not an array", R"({"discussions":{}})", 0, "", unreadable},
      {"an array for the reply", R"([[]])", 0, "", unreadable},
  };
  // The standard error line "error: lost it" is expected back as "lost it", without its prefix or
  // line ending. With nothing on standard error, the sentence names the exit code instead.
  for (const auto& c : cases) {
    script("session-discussions", c.out, c.exit, c.err);
    auto answer = command("host_discussions", {{"workstationId", kWorkstation}});
    if (c.answer.is_array()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(*answer, c.answer) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(answer.error(), c.answer) << c.name;
    }
  }
  // A refusal read here leaves the workstation unmarked: only the session-verb runner marks it.
  EXPECT_FALSE(app->outdated_hosts.has_refused(kWorkstation));
}

TEST_F(WorkstationReads, TheDiscussionVerbsReachTheAgentQuotedAndWithoutInput) {
  script("session-discussions", R"({"discussions":[]})");
  // An empty transcript is a success, so the command below can be asserted without scripting any
  // lines.
  script("session-transcript", "");
  const auto before = rig().agent_log().size();
  ASSERT_TRUE(command("host_discussions", {{"workstationId", kWorkstation}}));
  ASSERT_TRUE(command("host_transcript", {{"workstationId", kWorkstation}, {"discussionId", "d-7_x"}}));
  const auto log = log_since(before);
  // Exactly one agent call per command. A retry or an extra version check would show up here as a
  // third line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (json::Value{{"argv", {"session", "discussions"}}, {"stdin", ""}}));
  EXPECT_EQ(log[1], (json::Value{{"argv", {"session", "transcript", "--discussion", "d-7_x"}}, {"stdin", ""}}));
}

TEST_F(WorkstationReads, ArgumentFailuresAnswerBeforeTheAgentIsAsked) {
  // These failures are plain strings, not the code and message objects used for the agent's
  // failures. The number 0 fits the integer type and is refused by the "at least 1" rule, which is
  // why it has exact wording here, apart from the numbers below that fail as types.
  struct Case {
    std::string command;
    json::Value args;
    std::string answer;
  } cases[] = {
      {"host_discussions", json::Value::object(),
       "invalid args `workstationId` for command `host_discussions`: command host_discussions missing required key "
       "workstationId"},
      {"host_transcript",
       {{"workstationId", kWorkstation}, {"discussionId", "a b"}},
       "invalid args `discussionId` for command `host_transcript`: \"a b\" isn't a valid discussion ID."},
      {"workstation_projects",
       {{"workstationId", "ws/1"}},
       "invalid args `workstationId` for command `workstation_projects`: \"ws/1\" isn't a valid workstation ID."},
      {"pull_request_review_diff",
       {{"workstationId", kWorkstation}, {"project", "~"}, {"number", 0}},
       "invalid args `number` for command `pull_request_review_diff`: invalid value: integer `0`, expected a number "
       "at least 1"},
      {"pull_request_review_view",
       {{"workstationId", kWorkstation}, {"project", "../up"}, {"number", 1}},
       "invalid args `project` for command `pull_request_review_view`: \"../up\" isn't a valid project folder."},
      {"pull_request_review_view",
       {{"workstationId", kWorkstation}, {"project", "~"}},
       "invalid args `number` for command `pull_request_review_view`: command pull_request_review_view missing "
       "required key number"},
  };
  // Taken before the first case and compared after the last, so it covers both loops.
  const auto before = rig().agent_log().size();
  for (const auto& c : cases) {
    auto answer = command(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.answer) << c.command;
  }
  // Numbers the type refuses, each with the reader's own text after the dispatcher's prefix.
  for (const json::Value& number : {json::Value(-1), json::Value(1.5), json::Value(4294967296), json::Value("7")}) {
    // Four ways to miss an unsigned 32-bit integer: negative, fractional, one past the largest
    // value (4294967295 + 1) and a string of digits. Just the start of the sentence is compared,
    // since the rest differs with the kind of mistake.
    auto answer =
        command("pull_request_review_diff", {{"workstationId", kWorkstation}, {"project", "~"}, {"number", number}});
    ASSERT_FALSE(answer) << number;
    ASSERT_TRUE(answer.error().is_string()) << number;
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(
        "invalid args `number` for command `pull_request_review_diff`: invalid "))
        << answer.error();
  }
  // This counts raw log lines, not those filtered by log_since, so even a line from the call relay
  // would fail it.
  EXPECT_EQ(rig().agent_log().size(), before);
}

// ---- transcript ----------------------------------------------------------------------------------------------------

TEST_F(WorkstationReads, TheTranscriptAnswersItsNonBlankLines) {
  // Used as the last line after a real one with exit 0, to show that a failure document turns the
  // whole transcript into a failure and the lines before it aren't answered.
  const std::string denied = failure_line("forbidden", "Not yours.", true);
  // A line ends at LF, and a CR just before that LF goes with it. In the first case "one" loses
  // its CR, the empty line and the line of three spaces are dropped, and "  two  " keeps its
  // spaces. A CR with no LF after it is content, hence "last\r". The byte 0xFF is never valid
  // UTF-8 and comes back as U+FFFD, written here as EF BF BD.
  struct Case {
    std::string name;
    std::string out;
    std::optional<int> exit;
    std::string err;
    json::Value answer;  // an array: the lines; an object: the failure
  } cases[] = {
      {"CR LF and LF with blank lines between", "one\r\n\n   \n  two  \r\nthree\n", 0, "", {"one", "  two  ", "three"}},
      {"a last line without LF keeps its CR", "first\nlast\r", 0, "", {"first", "last\r"}},
      {"an empty transcript", "", 0, "", json::Value::array()},
      {"invalid UTF-8",
       "a\xff"
       "b\n",
       0,
       "",
       {"a\xEF\xBF\xBD"
        "b"}},
      {"a failure document after lines and exit 0", "one\n" + denied + "\n", 0, "",
       host_failure("forbidden", "Not yours.", true)},
      {"the verb unknown on standard error", "", 1, "'transcript' isn't a session verb",
       host_failure("host_outdated", "Update the workstation so this app can list its sessions.")},
      {"exit 3 with lines", "one\ntwo\n", 3, "",
       host_failure("client_failed", "The session client in your workstation exited with code 3.")},
      {"a line that looks like a reply stays a line", R"({"discussions":[]})", 0, "", {R"({"discussions":[]})"}},
  };
  // Unlike the discussion list, a transcript isn't parsed, so a line of JSON comes back as text. A
  // nonzero exit still discards the lines: exit 3 after "one" and "two" answers the failure alone.
  for (const auto& c : cases) {
    script("session-transcript", c.out, c.exit, c.err);
    auto answer = command("host_transcript", {{"workstationId", kWorkstation}, {"discussionId", "d-1"}});
    if (c.answer.is_array()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(*answer, c.answer) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(answer.error(), c.answer) << c.name;
    }
  }
}

// ---- projects ------------------------------------------------------------------------------------------------------

std::string versions_reply(const std::string& capabilities) {
  // The argument is pasted between the brackets as raw JSON, so callers pass the names already
  // quoted and separated by commas.
  return R"({"versions":{"running":"2.9.0","installed":"2.9.0","update_staged":false,"capabilities":[)" + capabilities +
         "]}}\n";
}

// The command asks for the agent's version first and goes on to the projects when "lists_projects"
// is among the capabilities. The name must match in full: "lists_project" counts as lacking it. A
// reply with no versions at all also reads as an outdated agent, while a failure of the version
// verb is passed on as it came.
TEST_F(WorkstationReads, ProjectsAreListedOnlyByAnAgentThatCanListThem) {
  const auto outdated = host_failure("host_outdated", "Update your workstation to list projects.");
  struct Case {
    std::string name;
    std::string version;
    std::optional<std::string> projects;  // the projects verb's output; none: it must not be called
    json::Value answer;
  } cases[] = {
      {"with the capability",
       versions_reply(R"("other","lists_projects")"),
       R"({"projects":["~","team/app"]})",
       {"~", "team/app"}},
      {"an empty list", versions_reply(R"("lists_projects")"), R"({"projects":[]})", json::Value::array()},
      {"without the capability", versions_reply(R"("lists_project")"), std::nullopt, outdated},
      {"without versions", R"({"state":"idle"})", std::nullopt, outdated},
      {"the list missing", versions_reply(R"("lists_projects")"), R"({"state":"idle"})",
       host_failure("unexpected_reply", "The workstation didn't return its projects. Update QuarnOS.")},
      {"the version verb failing", failure_line("forbidden", "No.", true), std::nullopt,
       host_failure("forbidden", "No.", true)},
  };
  for (const auto& c : cases) {
    script("session-version", c.version);
    // A script is written even when the verb must not run, replacing the previous case's list. A
    // wrong call is then caught by the comparison of verbs below.
    script("session-projects", c.projects.value_or("{}"));
    const auto before = rig().agent_log().size();
    auto answer = command("workstation_projects", {{"workstationId", kWorkstation}});
    if (c.answer.is_array()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(*answer, c.answer) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name << ": " << answer_text(answer);
      EXPECT_EQ(answer.error(), c.answer) << c.name;
    }
    // The answer alone can't show that the second verb was skipped, so the calls are compared too,
    // in order.
    std::vector<json::Value> verbs;
    for (const auto& line : log_since(before)) verbs.push_back(line.at("argv"));
    std::vector<json::Value> expected{{"session", "version"}};
    // Also holds for the case with the list missing: the verb runs there, and its reply is what
    // fails.
    if (c.projects) expected.push_back({"session", "projects"});
    EXPECT_EQ(verbs, expected) << c.name;
  }
}

// ---- pull-request review -------------------------------------------------------------------------------------------

TEST_F(WorkstationReads, APullRequestReadRunsTheAgentForTheProjectFolder) {
  // The project "~" stands for the home folder itself and any other is joined below it, so the
  // agent receives a full path and never a "~". The last case uses the largest unsigned 32-bit
  // number, which would come out negative if it passed through a signed 32-bit integer on its way
  // to the command line.
  struct Case {
    std::string command;
    std::string project;
    std::uint32_t number;
    std::string verb;
    std::string path;
  } cases[] = {
      {"pull_request_review_diff", "~", 1, "diff", rig().home()},
      {"pull_request_review_view", "~", 1, "view", rig().home()},
      {"pull_request_review_diff", "team/app.v2", 4294967295u, "diff", rig().home() + "/team/app.v2"},
  };
  for (const auto& c : cases) {
    // The script's name follows the verb, so a command that ran the wrong one would not find this
    // answer.
    script("pull-request-" + c.verb, R"({"ok":true})");
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, {{"workstationId", kWorkstation}, {"project", c.project}, {"number", c.number}});
    ASSERT_TRUE(answer) << c.command << ": " << answer_text(answer);
    EXPECT_EQ(*answer, (json::Value{{"ok", true}}));
    const auto log = log_since(before);
    ASSERT_EQ(log.size(), 1u) << c.command;
    // The whole log entry is compared, so an added flag, a changed order or any standard input
    // fails the test.
    EXPECT_EQ(log[0],
              (json::Value{{"argv", {"pull-request", c.verb, "--path", c.path, "--number", std::to_string(c.number)}},
                           {"stdin", ""}}))
        << c.command;
  }
}

// The reply is passed on without checking its fields: a bare 42 is as good as an object. What
// matters is that the run exits with 0 and that its output is exactly one JSON document.
TEST_F(WorkstationReads, APullRequestReadPassesTheAnswerOnOrItsErrorSentence) {
  // The parser's own explanation follows this text. The tests leave its wording open and require
  // just that something is there.
  const std::string unfit = "The workstation answered with JSON that doesn't fit: ";
  // On a failed run the sentence comes from standard error, trimmed and freed of leading "Error: "
  // prefixes, however many there are; one further in, as in "gh: Error: 404", stays. The cut to
  // 300 characters happens before that: "Error: " and 320 letters make 327, the cut keeps 300, and
  // removing the 7 of the prefix leaves 293. An empty standard error gives an empty sentence.
  struct Case {
    std::string name;
    std::string out;
    std::optional<int> exit;
    std::string err;
    std::optional<std::string> answer;  // the answer written compact; none: a failure
    std::string failure;                // the failure sentence, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"a nested reply", "\n {\"b\":{\"z\":[{\"y\":1,\"x\":2}],\"a\":null},\"a\":\"1\"} \n", 0, "",
       R"({"a":"1","b":{"a":null,"z":[{"x":2,"y":1}]}})", ""},
      {"a bare value", "42", 0, "", "42", ""},
      {"repeated prefixes", "{}", 1, "  Error: Error: no such pull request\n", std::nullopt, "no such pull request"},
      {"a prefix inside stays", "", 1, "Error: gh: Error: 404", std::nullopt, "gh: Error: 404"},
      {"no standard error", "", 1, "", std::nullopt, ""},
      {"killed", "", std::nullopt, "Error: stopped", std::nullopt, "stopped"},
      {"cut at 300 characters before the prefixes go", "", 4, "Error: " + std::string(320, 'e'), std::nullopt,
       std::string(293, 'e')},
      {"not JSON", "diff --git a b", 0, "", std::nullopt, unfit, true},
      {"two documents", "{} {}", 0, "", std::nullopt, unfit, true},
      {"JSON and text", "{\"a\":1}\nDone.", 0, "", std::nullopt, unfit, true},
      {"empty output", "", 0, "", std::nullopt, unfit, true},
  };
  for (const auto& c : cases) {
    script("pull-request-view", c.out, c.exit, c.err);
    auto answer =
        command("pull_request_review_view", {{"workstationId", kWorkstation}, {"project", "~"}, {"number", 3}});
    if (c.answer) {
      ASSERT_TRUE(answer) << c.name << ": " << answer_text(answer);
      // Comparing text instead of values also fixes the key order: "b" is sent before "a" and
      // comes back after it, at every depth, while arrays keep their order.
      EXPECT_EQ(json::dump(*answer), *c.answer) << c.name;
      continue;
    }
    ASSERT_FALSE(answer) << c.name << ": " << answer_text(answer);
    // These commands fail with a bare sentence, where the discussion and project commands answer
    // an object with a code.
    ASSERT_TRUE(answer.error().is_string()) << c.name;
    const auto text = answer.error().get<std::string>();
    if (c.prefix) {
      // The length check makes sure the sentence doesn't end at the colon.
      EXPECT_TRUE(text.starts_with(c.failure) && text.size() > c.failure.size()) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.failure) << c.name;
    }
  }
}

}  // namespace
