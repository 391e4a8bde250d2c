// The discussion commands end to end: each runs through the dispatcher against the rig's sshd and the fake agent,
// which logs the argument words and standard input it received and answers from the script the test wrote beside
// its log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "src/discussions/host_commands.hpp"
#include "src/runner/host_commands.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace rt = platform::rt;
namespace hc = remote::host_commands;
using platform::rt::test::run;
using remote::host_call::HostCommand;
using namespace std::chrono_literals;

// One mebibyte, the largest input the size tests below let through. The bound is inclusive: a body
// of 1,048,576 bytes is sent and one of 1,048,577 is refused.
constexpr std::size_t kMiB = 1'048'576;
// The same text serves as the workstationId of the payloads, the workstation the fixture signs in
// on and the key of the outdated marks, so these uses must stay equal.
const std::string kWs = "ws-discuss-1";
// The parse result is dereferenced without a check, so kWs has to be a valid identifier. It must
// also be defined first: namespace-scope objects in one source file are initialized in the order
// they appear.
const auto kWorkstation = *remote::ids::WorkstationId::parse(kWs);
// Holds no line end; the tests add "\n" when they put it in a script. It leaves out `action` and
// `cancelled`, which the expected answer below has as null and an empty array, so a comparison of
// the two also covers the filling in of absent members.
const std::string kReply = R"({"discussion":"d-1","state":"idle"})";
// The reply as the interface receives it.
const json::Value kReplyAnswer{
    {"discussion", "d-1"}, {"state", "idle"}, {"action", nullptr}, {"cancelled", json::Value::array()}};

// One rig serves all the tests here, so its agent log can already hold calls when a test starts.
// Tests therefore note the log's size first and look only at what comes after it.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }

using service_test::agent_dir;

// Replaces any file of that name, so scripting a verb again leaves nothing of the earlier script.
// The temporary stream closes at the end of the statement, so the text is written out before the
// next command runs. An empty text still creates the file, which is how the lanes test gives its
// release.
void write_file(const std::string& name, const std::string& text) {
  std::ofstream(agent_dir() / name, std::ios::binary | std::ios::trunc) << text;
}

// Scripts the agent's answer to one verb as a JSON file named after it, such as "session-rename".
// The verb is the agent's word, not the command's name: host_send and host_send_answer both get
// the script for "send". `wait_for` names a file that holds the answer back until a test creates
// it with write_file; the key is left out when the name is empty, so by default the agent answers
// at once.
void script_session(const std::string& verb, const std::string& out, int exit = 0, const std::string& wait_for = {}) {
  json::Record s;
  s["stdout"] = out;
  s["exit"] = exit;
  if (!wait_for.empty()) s["wait_for"] = wait_for;
  write_file("session-" + verb, json::dump(s));
}

// The agent's side of a failure: the error object wrapped in an "error" member and ended by a
// newline, ready to be scripted as output. Tests pair it with exit status 1.
std::string failure_line(const std::string& code, const std::string& message) {
  return json::dump(json::Value{{"error", {{"code", code}, {"message", message}, {"session_absent", false}}}}) + "\n";
}

// The interface's side of the same failure: the bare object without the "error" wrapper. Tests
// compare it whole, so `session_absent` must be there and be false.
json::Value failure(const std::string& code, std::string_view message) {
  return json::Value{{"code", code}, {"message", std::string(message)}, {"session_absent", false}};
}

// A session call as the agent logged it: its words after the program ("session", the verb, ...) and its input.
struct Logged {
  // The first word is "session" and the second the verb, so a command's own flags start at index
  // 2, or at index 1 when the verb is counted with them.
  std::vector<std::string> argv;
  // Kept as text instead of parsed JSON, so comparisons also see the order of the members, the
  // escapes and the exact number of bytes. Empty when the command sent no input.
  std::string stdin_text;
};

// The base of every request naming the workstation and the discussion.
json::Value on_d1(json::Value more = json::Value::object()) {
  // Members of `more` are laid over the two identifiers, and one with the same key replaces the
  // default. With {"title": "T"} the result has workstationId, discussionId and title.
  json::Value v{{"workstationId", kWs}, {"discussionId", "d-1"}};
  for (auto it = more.begin(); it != more.end(); ++it) v[it.key()] = it.value();
  return v;
}

// Lets a braced list of literals stand as one argument. The round brackets matter inside
// EXPECT_EQ, because the preprocessor does not treat braces as grouping and would split a bare
// list at its commas.
std::vector<std::string> words(std::initializer_list<std::string> list) { return list; }

// Signs in on the shared rig before each test and offers the two halves of a check: `command`
// sends a request the way the interface does, and `session_calls` tells what the agent then
// received. The usual order is to script the verb, note the log's size, send the command, and read
// the calls from that size on.
class Discussions : public service_test::RigTest {
 protected:
  // A fatal failure while signing in returns from here at once, and the framework then skips the
  // test body, so no test runs with an unusable `app`. The scripts are cleared because they are
  // files in the agent's directory and would otherwise answer a later test that uses the same
  // verb.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWs));
    service_test::clear_agent_scripts();
  }

  // Takes the payload by value and moves it into the request, which matters for the bodies of
  // about 1 MiB. The result converts to true on success and then holds the reply; otherwise
  // error() holds what the interface would be given, either an object with a code or a plain
  // string.
  lib::Answer command(const std::string& name, json::Value payload) {
    return service_test::dispatch("dev.quarnos.discussions", app, name,
                                  platform::framework::Payload(std::move(payload)));
  }

  // For calling hc:: functions directly instead of through the dispatcher. The first member, a
  // callback taking a name and a value, does nothing, so whatever a call passes to it is dropped.
  remote::commands::Context context() {
    return {[](std::string_view, const json::Value&) {}, app->account, app->connection, app->outdated_hosts};
  }

  // The session calls the agent logged from line `from` on.
  std::vector<Logged> session_calls(std::size_t from) {
    // The log is fetched anew on each call, so a caller can poll this while calls are still
    // arriving. A `from` equal to the log's size gives an empty list.
    std::vector<Logged> out;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) {
      auto v = json::parse_value(log[i]);
      // Skips lines that are not a JSON object with both members, since the lookups below rely on
      // them. The object check comes before the member checks.
      if (!v || !v->is_object() || !v->contains("argv") || !v->contains("stdin")) continue;
      const auto& argv = v->at("argv");
      // The agent also logs calls that are not session calls, and these must not disturb the
      // counts the tests make. The emptiness test has to come first because argv[0] needs an
      // element.
      if (argv.empty() || argv[0] != "session") continue;
      out.push_back({argv.get<std::vector<std::string>>(), v->at("stdin").get<std::string>()});
    }
    return out;
  }
};

// ---- what reaches the agent ----------------------------------------------------------------------------------------

TEST_F(Discussions, EachCommandSendsItsVerbFlagsAndInput) {
  // Three shapes of answer that must reach the agent in one normal form. For q1 the blank text is
  // dropped and the selection kept; for q2 " typed " is trimmed to "typed" and the unknown member
  // is dropped; q3, given as an array by position, becomes an object with `question` and
  // `selected`. The case "answers with allow once" holds the resulting text.
  const json::Value answers = json::Value::array({json::Value{{"question", "q1"}, {"selected", {"A"}}, {"text", "   "}},
                                                  json::Value{{"question", "q2"}, {"text", " typed "}, {"unknown", 1}},
                                                  json::Value::array({"q3", {"B", "C"}})});
  // The expected flags follow the agent's order, not the payload's: agentStyle is given before
  // worktree but comes out after the context window. A null or a false switch adds no word, while
  // an empty pullRequestUrl is still sent as an empty word. `fast` has three states: true gives
  // "--fast", false gives "--fast=false", absent gives nothing. A fork origin adds "--fork" after
  // "--resume" and its session. Members a command has no use for, such as messageId in a start,
  // are dropped.
  struct Case {
    std::string name;
    std::string command;
    json::Value payload;
    std::vector<std::string> argv;  // after "session"
    // Compared byte for byte. In a message the order is id, text, attachments, and an absent
    // identifier or an empty list of files leaves its member out. A message or note keeps its
    // outer spaces, so " hi " arrives as " hi "; the text typed for an answer is trimmed.
    std::string stdin_text;
  } cases[] = {
      {"start with the required keys",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "claude"},
          {"project", "src/app"},
          {"title", "Fix it"},
          {"mode", "ask_first"}}}},
       words({"start", "--discussion", "d-1", "--agent", "claude", "--project", "src/app", "--title", "Fix it",
              "--mode", "ask_first"}),
       ""},
      {"start with every key",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "codex"},
          {"project", "~"},
          {"title", "-t"},
          {"mode", "supervised"},
          {"agentStyle", "friendly"},
          {"worktree", "wt-1"},
          {"branch", "feature/x"},
          {"pullRequestUrl", ""},
          {"session", "d-0"},
          {"origin", {{"kind", "fork"}, {"agent_session", "as-1"}}},
          {"choice", {{"model", "gpt-5"}, {"effort", "high"}, {"fast", false}, {"context_window", "1m"}}},
          {"memories", "member"},
          {"isRun", true},
          {"prepareOnly", true},
          {"generateTitle", true},
          {"checksOutOnFirstChange", true},
          {"link", {{"parent", "d-0"}, {"relation", "review"}}},
          {"messageId", "ignored"}}}},
       words({"start",
              "--discussion",
              "d-1",
              "--agent",
              "codex",
              "--project",
              "~",
              "--title",
              "-t",
              "--mode",
              "supervised",
              "--worktree",
              "wt-1",
              "--branch",
              "feature/x",
              "--pull-request-url",
              "",
              "--session",
              "d-0",
              "--resume",
              "as-1",
              "--fork",
              "--model",
              "gpt-5",
              "--effort",
              "high",
              "--fast=false",
              "--context-window",
              "1m",
              "--agent-style",
              "friendly",
              "--memories",
              "member",
              "--run",
              "--prepare-only",
              "--generate-title",
              "--checkout-mode",
              "automatic",
              "--parent",
              "d-0",
              "--relation",
              "review"}),
       ""},
      {"start resuming, nulls as absent, an empty choice",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "opencode"},
          {"project", "p"},
          {"title", "T"},
          {"mode", "skip_permissions"},
          {"worktree", nullptr},
          {"link", nullptr},
          {"choice", json::Value::object()},
          {"checksOutOnFirstChange", false},
          {"origin", {{"kind", "resume"}, {"agent_session", "as-2"}}}}}},
       words({"start", "--discussion", "d-1", "--agent", "opencode", "--project", "p", "--title", "T", "--mode",
              "skip_permissions", "--resume", "as-2"}),
       ""},
      {"fork",
       "host_fork",
       {{"fork",
         {{"workstationId", kWs},
          {"discussionId", "d-2"},
          {"fromDiscussionId", "d-1"},
          {"turn", 12},
          {"title", "Again"},
          {"isRun", true}}}},
       words({"fork", "--discussion", "d-2", "--from", "d-1", "--turn", "12", "--title", "Again", "--run"}),
       ""},
      {"send with an identifier, files and a choice", "host_send",
       on_d1({{"delivery", "queue"},
              {"message", "it's \"here\"\n"},
              {"messageId", "m-1"},
              {"attachments", {"a.png", "notes 2.txt"}},
              {"choice", {{"effort", "low"}, {"fast", true}}}}),
       words({"send", "--discussion", "d-1", "--delivery", "queue", "--effort", "low", "--fast"}),
       R"({"id":"m-1","text":"it's \"here\"\n","attachments":["a.png","notes 2.txt"]})"},
      {"send of blank text with a file", "host_send",
       on_d1({{"delivery", "now"}, {"message", "   "}, {"attachments", {"a.png"}}, {"choice", json::Value::object()}}),
       words({"send", "--discussion", "d-1", "--delivery", "now"}), R"({"text":"   ","attachments":["a.png"]})"},
      {"send without an identifier, an empty list of files", "host_send",
       on_d1({{"delivery", "now"},
              {"message", " hi "},
              {"attachments", json::Value::array()},
              {"messageId", nullptr},
              {"choice", json::Value::object()}}),
       words({"send", "--discussion", "d-1", "--delivery", "now"}), R"({"text":" hi "})"},
      {"forwarded answer with an empty message",
       "host_send_answer",
       {{"send",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"delivery", "now"},
          {"message", ""},
          {"messageId", "m-2"},
          {"forward", {{"from", "d-0"}, {"turn", 3}}},
          {"attachments", {"ignored.png"}}}}},
       words({"send", "--discussion", "d-1", "--delivery", "now", "--from", "d-0", "--turn", "3"}),
       R"({"id":"m-2","text":""})"},
      {"deny without a note", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "deny"}, {"note", ""}, {"answers", nullptr}}),
       words({"answer", "--discussion", "d-1", "--request", "r-1", "--decision", "deny"}), ""},
      {"a note alone", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "allow_for_discussion"}, {"note", " because "}}),
       words({"answer", "--discussion", "d-1", "--request", "r-1", "--decision", "allow_for_discussion"}),
       R"({"text":" because "})"},
      {"answers with allow once", "host_answer",
       on_d1({{"requestId", std::string(128, 'r')}, {"decision", "allow_once"}, {"note", ""}, {"answers", answers}}),
       words({"answer", "--discussion", "d-1", "--request", std::string(128, 'r'), "--decision", "allow_once"}),
       R"({"answers":[{"question":"q1","selected":["A"]},{"question":"q2","text":"typed"},)"
       R"({"question":"q3","selected":["B","C"]}]})"},
      {"answers and a note", "host_answer",
       on_d1({{"requestId", "r-1"},
              {"decision", "allow_once"},
              {"note", "n"},
              {"answers", json::Value::array({json::Value{{"question", "q1"}, {"text", "x"}}})}}),
       words({"answer", "--discussion", "d-1", "--request", "r-1", "--decision", "allow_once"}),
       R"({"text":"n","answers":[{"question":"q1","text":"x"}]})"},
      {"revoke", "host_revoke", on_d1({{"approvalId", "apr_"}, {"stopsTurn", false}}),
       words({"revoke", "--discussion", "d-1", "--approval", "apr_"}), ""},
      {"revoke stopping the turn", "host_revoke", on_d1({{"approvalId", "apr_x-1"}, {"stopsTurn", true}}),
       words({"revoke", "--discussion", "d-1", "--approval", "apr_x-1", "--stops-turn"}), ""},
      {"interrupt", "host_interrupt", on_d1(), words({"interrupt", "--discussion", "d-1"}), ""},
      {"update now", "host_update_now", {{"workstationId", kWs}}, words({"update_now"}), ""},
      {"status", "host_set_status", on_d1({{"status", "automatic"}}),
       words({"set_status", "--discussion", "d-1", "--status", "automatic"}), ""},
      {"unqueue", "host_unqueue", on_d1({{"messageId", "m-1"}, {"isDropped", false}}),
       words({"unqueue", "--discussion", "d-1", "--message", "m-1"}), ""},
      {"unqueue and drop", "host_unqueue", on_d1({{"messageId", "m-1"}, {"isDropped", true}}),
       words({"unqueue", "--discussion", "d-1", "--message", "m-1", "--drop"}), ""},
      {"rename", "host_rename", on_d1({{"title", " New name"}}),
       words({"rename", "--discussion", "d-1", "--title", " New name"}), ""},
  };
  // Each verb is scripted once ahead of the loop, as the cases share one reply. A new case with a
  // new verb needs its verb here too.
  for (const char* verb :
       {"start", "fork", "send", "answer", "revoke", "interrupt", "update_now", "set_status", "unqueue", "rename"})
    script_session(verb, kReply + "\n");
  // The cases run in one test on one connection, so a failed ASSERT ends the loop and the later
  // cases don't run. The name streamed into each check tells which case stopped it.
  for (const auto& c : cases) {
    // Taken before the command so that only this case's calls are counted; the log still holds
    // those of the earlier cases.
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.payload);
    // The streamed message is evaluated only when the check fails, so error() is not asked of an
    // answer that succeeded.
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    EXPECT_EQ(*answer, kReplyAnswer) << c.name;
    const auto calls = session_calls(before);
    // Proves that one command makes one session call, with no repeat, and guards the calls[0]
    // below.
    ASSERT_EQ(calls.size(), 1u) << c.name;
    // The case lists its words without the leading "session", so it is put back to compare the
    // complete argument list. A surplus or misplaced word fails the check.
    std::vector<std::string> argv = {"session"};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    EXPECT_EQ(calls[0].argv, argv) << c.name;
    EXPECT_EQ(calls[0].stdin_text, c.stdin_text) << c.name;
  }
}

// Covers the choice between the two forms of a rewind. With isUndo true the turn is ignored, so
// {isUndo: true, through: 4} sends "--undo" alone. Otherwise the turn is always named, and an
// absent, null or zero `through` gives "--through 0", the beginning. The largest turn,
// 18446744073709551615, must come out digit for digit: a signed 64-bit value would turn it
// negative and a double would round it to ...616.
TEST_F(Discussions, RewindGoesThroughATurnToTheBeginningOrUndoes) {
  script_session("rewind", kReply + "\n");
  struct Case {
    std::string name;
    json::Value payload;
    // The stop flag comes last in both forms, after "--undo" or after the turn's number.
    std::vector<std::string> tail;  // after the discussion flag
  } cases[] = {
      {"undo wins over a turn", on_d1({{"isUndo", true}, {"through", 4}, {"stopsTurn", false}}), words({"--undo"})},
      {"undo stopping the turn", on_d1({{"isUndo", true}, {"stopsTurn", true}}), words({"--undo", "--stops-turn"})},
      {"no turn", on_d1({{"isUndo", false}, {"stopsTurn", false}}), words({"--through", "0"})},
      {"a null turn", on_d1({{"isUndo", false}, {"through", nullptr}, {"stopsTurn", false}}),
       words({"--through", "0"})},
      {"turn 0", on_d1({{"isUndo", false}, {"through", 0}, {"stopsTurn", false}}), words({"--through", "0"})},
      {"turn 3, stopping", on_d1({{"isUndo", false}, {"through", 3}, {"stopsTurn", true}}),
       words({"--through", "3", "--stops-turn"})},
      {"the largest turn", on_d1({{"isUndo", false}, {"through", UINT64_MAX}, {"stopsTurn", false}}),
       words({"--through", "18446744073709551615"})},
  };
  // The verb's script was written once above and stays in place, so each case gets the same reply.
  // What differs between them is the argument list alone.
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = command("host_rewind", c.payload);
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    const auto calls = session_calls(before);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    std::vector<std::string> argv = {"session", "rewind", "--discussion", "d-1"};
    argv.insert(argv.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(calls[0].argv, argv) << c.name;
    // A rewind is told by its flags entirely; the agent must get empty standard input.
    EXPECT_EQ(calls[0].stdin_text, "") << c.name;
  }
}

// ---- refused before any call ---------------------------------------------------------------------------------------

TEST_F(Discussions, RefusalsReachNoWorkstation) {
  namespace ids = remote::ids;
  // {"text":"<n bytes>"} is 11 bytes around the text; {"id":"m-1","text":"<n>"} is 22.
  const std::string fits_alone(kMiB - 11, 'a');
  // Its body is (kMiB - 10) + 11 = kMiB + 1 bytes, one too many even without other members. The
  // string above it fills the limit exactly when alone, and goes 11 bytes over once an identifier
  // adds 22 bytes instead of 11.
  const std::string one_over_alone(kMiB - 10, 'a');
  // Valid in itself, so the cases using it are refused for what stands beside it: a decision other
  // than allow_once, or a note that makes the whole too large.
  const json::Value one_answer = json::Value::array({json::Value{{"question", "q1"}, {"selected", {"A"}}}});
  // {"text":"<n>","answers":[{"question":"q1","selected":["A"]}]} is 58 bytes around the note.
  const std::string answers_over(kMiB - 57, 'n');
  // The error for a rule that needs several arguments together, such as a message with its
  // identifier, or answers with their decision. It is an object with a code, unlike the one below.
  const auto invalid = [](std::string_view m) { return failure("invalid_input", m); };
  // The error for a single argument that can't be read or breaks its own rule. It names the
  // argument, the command and the reason. For commands taking one nested object, the argument
  // named is that object: a fork from turn 0 is reported under "fork", not "turn".
  const auto args = [](std::string key, std::string command, std::string reason) {
    return json::Value(lib::invalid_args(key, command, reason));
  };
  // Where two things are wrong, the cases also fix which is reported. A message too large by
  // itself is refused as an argument, before the combined size is looked at. A fork lacking both
  // turn and title names `turn`, but a malformed discussion in the same object is reported ahead
  // of either.
  struct Case {
    std::string name;
    std::string command;
    json::Value payload;
    // Compared as a whole value, so the kind of error (object or string) counts as much as its
    // wording. Reasons that come from an identifier's parser are obtained by calling that parser,
    // which keeps the cases in step with its text.
    json::Value error;  // exact
  } cases[] = {
      {"blank message, no files", "host_send",
       on_d1({{"delivery", "now"}, {"message", " \t\u3000 "}, {"choice", json::Value::object()}}),
       invalid(hc::kMessageEmpty)},
      {"empty message, an empty list of files", "host_send",
       on_d1({{"delivery", "now"},
              {"message", ""},
              {"attachments", json::Value::array()},
              {"choice", json::Value::object()}}),
       invalid(hc::kMessageEmpty)},
      {"message over 1 MiB alone", "host_send",
       on_d1({{"delivery", "now"}, {"message", one_over_alone}, {"choice", json::Value::object()}}),
       args("message", "host_send", "The message is larger than 1 MiB.")},
      {"message fitting alone, not with its identifier", "host_send",
       on_d1({{"delivery", "now"}, {"message", fits_alone}, {"messageId", "m-1"}, {"choice", json::Value::object()}}),
       invalid("The message is larger than 1 MiB.")},
      {"message fitting alone, not with a file", "host_send",
       on_d1({{"delivery", "now"}, {"message", fits_alone}, {"attachments", {"a"}}, {"choice", json::Value::object()}}),
       invalid("The message is larger than 1 MiB.")},
      {"eleven files", "host_send",
       on_d1({{"delivery", "now"},
              {"message", "x"},
              {"attachments", json::Value(std::vector<std::string>(11, "a.png"))},
              {"choice", json::Value::object()}}),
       args("attachments", "host_send", "A message can carry at most 10 files.")},
      {"no choice", "host_send", on_d1({{"delivery", "now"}, {"message", "x"}}),
       args("choice", "host_send", "command host_send missing required key choice")},
      {"forwarded answer over with its identifier",
       "host_send_answer",
       {{"send",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"delivery", "now"},
          {"message", fits_alone},
          {"messageId", "m-1"},
          {"forward", {{"from", "d-0"}, {"turn", 1}}}}}},
       invalid("The message is larger than 1 MiB.")},
      {"forwarded answer without its identifier",
       "host_send_answer",
       {{"send",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"delivery", "now"},
          {"message", "x"},
          {"forward", {{"from", "d-0"}, {"turn", 1}}}}}},
       args("send", "host_send_answer", "missing field `messageId`")},
      {"answers with allow for discussion", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "allow_for_discussion"}, {"note", ""}, {"answers", one_answer}}),
       invalid(hc::kAnswersNeedAllowOnce)},
      {"answers with deny", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "deny"}, {"note", "no"}, {"answers", one_answer}}),
       invalid(hc::kAnswersNeedAllowOnce)},
      {"an empty list of answers", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "deny"}, {"note", ""}, {"answers", json::Value::array()}}),
       args("answers", "host_answer", "Answer the questions or skip them.")},
      {"a note over 1 MiB", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "deny"}, {"note", one_over_alone}}),
       args("note", "host_answer", "The note is larger than 1 MiB.")},
      {"answers over 1 MiB with their note", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "allow_once"}, {"note", answers_over}, {"answers", one_answer}}),
       invalid(hc::kAnswersTooLarge)},
      {"a request identifier of 129 bytes", "host_answer",
       on_d1({{"requestId", std::string(129, 'r')}, {"decision", "deny"}, {"note", ""}}),
       args("requestId", "host_answer", ids::PermissionRequestId::parse(std::string(129, 'r')).error().message)},
      {"an intent on the wrong kind",
       "host_engine_intent",
       {{"workstationId", kWs},
        {"intent", "archive"},
        {"entityKind", "worktree"},
        {"subject", "wt-1"},
        {"stopsTurn", false}},
       invalid("The intent archive acts on a session, not on a worktree.")},
      {"a pull request refresh on a session",
       "host_engine_intent",
       {{"workstationId", kWs},
        {"intent", "refresh_pull_request"},
        {"entityKind", "session"},
        {"subject", "d-1"},
        {"stopsTurn", false}},
       invalid("The intent refresh_pull_request acts on a pull_request, not on a session.")},
      {"an entity with capitals",
       "host_engine_intent",
       {{"workstationId", kWs},
        {"intent", "retry"},
        {"entityKind", "worktree"},
        {"subject", "Main"},
        {"stopsTurn", true}},
       invalid(ids::EntityId::parse("Main").error().message)},
      {"an empty discussion subject",
       "host_engine_intent",
       {{"workstationId", kWs},
        {"intent", "restore"},
        {"entityKind", "session"},
        {"subject", ""},
        {"stopsTurn", false}},
       invalid(ids::DiscussionId::parse("").error().message)},
      {"an intent without stopsTurn",
       "host_engine_intent",
       {{"workstationId", kWs}, {"intent", "restore"}, {"entityKind", "session"}, {"subject", "d-1"}},
       args("stopsTurn", "host_engine_intent", "command host_engine_intent missing required key stopsTurn")},
      {"rewind without isUndo", "host_rewind", on_d1({{"through", 2}, {"stopsTurn", false}}),
       args("isUndo", "host_rewind", "command host_rewind missing required key isUndo")},
      {"a message identifier of 129 bytes", "host_unqueue",
       on_d1({{"messageId", std::string(129, 'm')}, {"isDropped", false}}),
       args("messageId", "host_unqueue", ids::MessageId::parse(std::string(129, 'm')).error().message)},
      {"a blank title", "host_rename", on_d1({{"title", "   "}}),
       args("title", "host_rename", ids::DiscussionTitle::parse("   ").error().message)},
      {"an approval without its prefix", "host_revoke", on_d1({{"approvalId", "APR_1"}, {"stopsTurn", false}}),
       args("approvalId", "host_revoke", ids::ApprovalId::parse("APR_1").error().message)},
      {"a missing stopsTurn", "host_revoke", on_d1({{"approvalId", "apr_1"}}),
       args("stopsTurn", "host_revoke", "command host_revoke missing required key stopsTurn")},
      {"a fork from turn 0",
       "host_fork",
       {{"fork",
         {{"workstationId", kWs}, {"discussionId", "d-2"}, {"fromDiscussionId", "d-1"}, {"turn", 0}, {"title", "T"}}}},
       args("fork", "host_fork", "Name a finished turn.")},
      {"a fork without turn and title",
       "host_fork",
       {{"fork", {{"workstationId", kWs}, {"discussionId", "d-2"}, {"fromDiscussionId", "d-1"}}}},
       args("fork", "host_fork", "missing field `turn`")},
      {"... and with a bad discussion",
       "host_fork",
       {{"fork", {{"workstationId", kWs}, {"discussionId", "d 2"}, {"fromDiscussionId", "d-1"}}}},
       args("fork", "host_fork", ids::DiscussionId::parse("d 2").error().message)},
      {"a start without its mode",
       "host_start",
       {{"start",
         {{"workstationId", kWs}, {"discussionId", "d-1"}, {"agent", "claude"}, {"project", "p"}, {"title", "T"}}}},
       args("start", "host_start", "missing field `mode`")},
  };
  // No session script is written in this test, since no case should get as far as the agent.
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.payload);
    ASSERT_FALSE(answer) << c.name;
    // The added dump is cut to 300 bytes, because some of these cases carry about 1 MiB of text.
    EXPECT_EQ(answer.error(), c.error) << c.name << ": " << json::dump(answer.error()).substr(0, 300);
    // The point of the test: an error alone could also come from the agent, so the log has to show
    // that no session call was made for it.
    EXPECT_TRUE(session_calls(before).empty()) << c.name;
  }
  // Refusals whose reason is the JSON reader's own text.
  struct Prefix {
    std::string name;
    std::string command;
    // Null is not treated alike everywhere. For a start, `worktree` and `link` accept it as
    // absent, as an earlier test shows, while `isRun` and `choice` refuse it; those two must be
    // left out instead.
    json::Value payload;
    // Holds the part that is fixed: the argument, the command and, in most cases, the kind of
    // complaint. The negative turn stops after the colon, so its reason may be worded in any way.
    std::string starts;
  } prefixes[] = {
      {"a later delivery", "host_send",
       on_d1({{"delivery", "later"}, {"message", "x"}, {"choice", json::Value::object()}}),
       "invalid args `delivery` for command `host_send`: unknown variant `later`"},
      {"a status in capitals", "host_set_status", on_d1({{"status", "Done"}}),
       "invalid args `status` for command `host_set_status`: unknown variant `Done`"},
      {"stopsTurn as a string", "host_revoke", on_d1({{"approvalId", "apr_1"}, {"stopsTurn", "true"}}),
       "invalid args `stopsTurn` for command `host_revoke`: invalid type"},
      {"a negative turn", "host_rewind", on_d1({{"isUndo", false}, {"through", -1}, {"stopsTurn", false}}),
       "invalid args `through` for command `host_rewind`: "},
      {"a link of another relation",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "claude"},
          {"project", "p"},
          {"title", "T"},
          {"mode", "ask_first"},
          {"link", {{"parent", "d-0"}, {"relation", "fork"}}}}}},
       "invalid args `start` for command `host_start`: unknown variant `fork`"},
      {"isRun null",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "claude"},
          {"project", "p"},
          {"title", "T"},
          {"mode", "ask_first"},
          {"isRun", nullptr}}}},
       "invalid args `start` for command `host_start`: invalid type: null"},
      {"choice null",
       "host_start",
       {{"start",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"agent", "claude"},
          {"project", "p"},
          {"title", "T"},
          {"mode", "ask_first"},
          {"choice", nullptr}}}},
       "invalid args `start` for command `host_start`: invalid type: null"},
  };
  for (const auto& c : prefixes) {
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.payload);
    ASSERT_FALSE(answer) << c.name;
    // These errors are plain strings. The check has to be fatal because the next line reads the
    // value as a string, which would fail on an object.
    ASSERT_TRUE(answer.error().is_string()) << c.name << ": " << json::dump(answer.error());
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.starts)) << c.name << ": " << answer.error();
    EXPECT_TRUE(session_calls(before).empty()) << c.name;
  }
}

// The other side of the limit tested above: exactly 1 MiB goes through, and one byte more is
// refused. The size that counts is that of the finished JSON, not of the text in it. The filler
// letters need no escaping, so each adds one byte: (kMiB - 22) + 22 = 1,048,576.
TEST_F(Discussions, InputsOfExactlyOneMebibyteAreSent) {
  // Two scripts are enough for the four cases, as both kinds of message use the verb "send" and
  // both kinds of note use "answer".
  for (const char* verb : {"send", "answer"}) script_session(verb, kReply + "\n");
  // {"id":"m-1","text":"<n>"} is 22 bytes around the text, {"text":"<n>"} 11, and the note with one answer 58.
  struct Case {
    std::string name;
    std::string command;
    json::Value payload;
  } cases[] = {
      {"a message with its identifier", "host_send",
       on_d1({{"delivery", "now"},
              {"message", std::string(kMiB - 22, 'a')},
              {"messageId", "m-1"},
              {"choice", json::Value::object()}})},
      {"a forwarded answer",
       "host_send_answer",
       {{"send",
         {{"workstationId", kWs},
          {"discussionId", "d-1"},
          {"delivery", "queue"},
          {"message", std::string(kMiB - 22, 'b')},
          {"messageId", "m-1"},
          {"forward", {{"from", "d-0"}, {"turn", 1}}}}}}},
      {"a note", "host_answer",
       on_d1({{"requestId", "r-1"}, {"decision", "deny"}, {"note", std::string(kMiB - 11, 'c')}})},
      {"answers with their note", "host_answer",
       on_d1({{"requestId", "r-1"},
              {"decision", "allow_once"},
              {"note", std::string(kMiB - 58, 'd')},
              {"answers", json::Value::array({json::Value{{"question", "q1"}, {"selected", {"A"}}}})}})},
  };
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.payload);
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error()).substr(0, 300);
    const auto calls = session_calls(before);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    // Confirms the arithmetic of the cases and that the agent got the input to its last byte. If
    // the JSON gains or loses a member, the number subtracted in the case has to change with it.
    EXPECT_EQ(calls[0].stdin_text.size(), kMiB) << c.name;
    // The right length alone would not show that the content is whole; parsing needs the closing
    // quote and brackets at the very end.
    EXPECT_TRUE(json::parse_value(calls[0].stdin_text)) << c.name;
  }
}

// ---- what comes back ------------------------------------------------------------------------------------------------

TEST_F(Discussions, ApprovalsAnswerWithTheListAlone) {
  // One element of the list as raw JSON, which the first case places between the brackets of
  // `approvals`. Its null `saved_at` and nested `approved_in` must come back as they are.
  const std::string approval =
      R"({"id":"apr_1","tool":"Bash","pattern":"npm test","saved_at":null,"saved_at_sequence":4,)"
      R"("approved_in":{"discussion":"d-0","title":"Earlier"}})";
  // Three replies with three outcomes. A list is returned by itself, without the discussion and
  // state around it. A reply with no `approvals` member counts as an empty list. A member that is
  // there but null makes the reply unreadable, so absent and null must stay distinct.
  struct Case {
    std::string name;
    std::string reply;
    std::optional<json::Value> list;  // none: unreadable
  } cases[] = {
      {"a list beside other members", R"({"discussion":"d-1","state":"idle","approvals":[)" + approval + "]}",
       json::Value::array({json::Value{{"id", "apr_1"},
                                       {"tool", "Bash"},
                                       {"pattern", "npm test"},
                                       {"saved_at", nullptr},
                                       {"saved_at_sequence", 4},
                                       {"approved_in", {{"discussion", "d-0"}, {"title", "Earlier"}}}}})},
      {"no list", R"({"discussion":"d-1"})", json::Value::array()},
      {"a null list", R"({"approvals":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    // Replaces the previous case's script, so it has to be written before the command is sent.
    script_session("approvals", c.reply + "\n");
    const auto before = rig().agent_log().size();
    auto answer = command("host_approvals", on_d1());
    // Read before the answer is judged, because the call is made in the unreadable case as well:
    // that failure arises from the reply, not from the request.
    const auto calls = session_calls(before);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].argv, words({"session", "approvals", "--discussion", "d-1"})) << c.name;
    if (!c.list) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), failure("unexpected_reply", hc::kUnreadableReply)) << c.name;
      // Goes on to the next case, as there is no list to compare after an error.
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    EXPECT_EQ(*answer, *c.list) << c.name;
  }
}

// The kind of entity decides the flag that carries the subject: "--entity" for a pull request,
// "--discussion" for a session. The record may come as an object or as an array by position, and
// both give the same named members. In the array the order is intent, entity_kind, entity,
// accepted, state, code, reason, so "busy" becomes `code`. When the agent gives no code or reason,
// the answer has neither.
TEST_F(Discussions, AnEngineIntentAnswersWithTheEngineRecord) {
  struct Case {
    std::string name;
    json::Value payload;
    std::string reply;
    std::vector<std::string> argv;
    // The expected value on success, or the expected error when `ok` is false.
    json::Value answer;
    // Tells whether the command succeeds, not whether the engine accepted the intent. The restore
    // case is refused by the engine with accepted false, yet it is a successful answer that
    // carries the refusal.
    bool ok;
  } cases[] = {
      {"refresh a pull request",
       {{"workstationId", kWs},
        {"intent", "refresh_pull_request"},
        {"entityKind", "pull_request"},
        {"subject", "pr-12"},
        {"stopsTurn", false}},
       R"({"state":"idle","engine_intent":{"intent":"refresh_pull_request","entity_kind":"pull_request",)"
       R"("entity":"pr-12","accepted":true,"state":"queued"}})",
       words({"session", "engine_intent", "--intent", "refresh_pull_request", "--entity-kind", "pull_request",
              "--entity", "pr-12"}),
       {{"intent", "refresh_pull_request"},
        {"entity_kind", "pull_request"},
        {"entity", "pr-12"},
        {"accepted", true},
        {"state", "queued"}},
       true},
      {"restore a discussion, stopping its turn",
       {{"workstationId", kWs},
        {"intent", "restore"},
        {"entityKind", "session"},
        {"subject", "d_1"},
        {"stopsTurn", true}},
       R"({"engine_intent":["restore","session","d_1",false,"refused","busy","It's running."]})",
       words({"session", "engine_intent", "--intent", "restore", "--entity-kind", "session", "--discussion", "d_1",
              "--stops-turn"}),
       {{"intent", "restore"},
        {"entity_kind", "session"},
        {"entity", "d_1"},
        {"accepted", false},
        {"state", "refused"},
        {"code", "busy"},
        {"reason", "It's running."}},
       true},
      {"a reply without the record",
       {{"workstationId", kWs},
        {"intent", "archive"},
        {"entityKind", "session"},
        {"subject", "d-1"},
        {"stopsTurn", false}},
       R"({"discussion":"d-1","state":"archived"})",
       words({"session", "engine_intent", "--intent", "archive", "--entity-kind", "session", "--discussion", "d-1"}),
       failure("unexpected_reply", hc::kUnreadableIntent),
       false},
  };
  for (const auto& c : cases) {
    script_session("engine_intent", c.reply + "\n");
    const auto before = rig().agent_log().size();
    auto answer = command("host_engine_intent", c.payload);
    const auto calls = session_calls(before);
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].argv, c.argv) << c.name;
    EXPECT_EQ(calls[0].stdin_text, "") << c.name;
    // Fatal because the next line reads either the value or the error according to c.ok, and
    // taking the one that isn't there would be invalid. The explicit bool() is needed to compare
    // the answer with a flag.
    ASSERT_EQ(bool(answer), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.name;
  }
}

TEST_F(Discussions, AgentAnswersPassThroughUnchanged) {
  // The interrupt's cancelled messages, a failure line, and the outdated mark that only update_now clears.
  script_session(
      "interrupt",
      R"({"discussion":"d-1","state":"idle","cancelled":[{"text":"queued","attachments":[{"name":"a.png"}]},)"
      R"(["later"]]})"
      "\n");
  auto interrupted = command("host_interrupt", on_d1());
  ASSERT_TRUE(interrupted) << json::dump(interrupted.error());
  // Two messages in two forms: an object with its attachments and an array by position. The
  // latter, ["later"], comes out as {"text": "later"} with no attachments member.
  EXPECT_EQ(interrupted->at("cancelled"),
            json::Value::array(
                {json::Value{{"text", "queued"}, {"attachments", json::Value::array({json::Value{{"name", "a.png"}}})}},
                 json::Value{{"text", "later"}}}));

  // Exit status 1 goes with the error line. The code and message below must be the agent's own,
  // not a general failure made from the status.
  script_session("rename", failure_line("not_found", "No such discussion."), 1);
  auto renamed = command("host_rename", on_d1({{"title", "T"}}));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), failure("not_found", "No such discussion."));

  // Each step sets the mark, runs update_now and looks at the mark again. Success and
  // "no_update_waiting" clear it, "host_outdated" sets it, and "host_unavailable" leaves it as it
  // was, which takes two steps to show, one from each starting state.
  struct Step {
    std::string out;
    int exit;
    bool marked_before;
    bool marked_after;
  } steps[] = {
      {failure_line("no_update_waiting", "Nothing waits."), 1, true, false},
      {kReply + "\n", 0, true, false},
      {failure_line("host_outdated", "Old."), 1, false, true},
      {failure_line("host_unavailable", "Down."), 1, true, true},
      {failure_line("host_unavailable", "Down."), 1, false, false},
  };
  for (const auto& s : steps) {
    // Sets the starting state outright, so a step doesn't depend on what the previous one left
    // behind. The fourth step, for example, ends marked and the fifth has to begin unmarked.
    if (s.marked_before)
      app->outdated_hosts.mark(kWs);
    else
      app->outdated_hosts.clear(kWs);
    script_session("update_now", s.out, s.exit);
    auto answer = command("host_update_now", {{"workstationId", kWs}});
    // Checked before the answer is examined, since both a success and a failure can change the
    // mark.
    EXPECT_EQ(app->outdated_hosts.has_refused(kWs), s.marked_after) << s.out;
    // The agent's failure reaches the interface as it said it.
    if (s.exit == 0) {
      EXPECT_TRUE(answer) << s.out;
    } else {
      ASSERT_FALSE(answer) << s.out;
      // Takes the expected error from the scripted line itself, so the step holds its text once.
      // The newline at the end is whitespace to the parser.
      auto line = json::parse_value(s.out);
      ASSERT_TRUE(line);
      EXPECT_EQ(answer.error(), line->at("error")) << s.out;
    }
  }
}

// ---- lanes ---------------------------------------------------------------------------------------------------------

TEST_F(Discussions, BlockedBackgroundCallsDoNotDelayAnInterrupt) {
  // A prompts call gets its reply only after the file "release-prompts" exists in the agent's
  // directory. Until the test writes that file, these calls stay open.
  script_session("prompts",
                 R"({"prompts":[]})"
                 "\n",
                 0, "release-prompts");
  // Has no wait_for, so an interrupt that takes long was held up on its way to the agent and not
  // by the agent's script.
  script_session("interrupt", kReply + "\n");
  // The connection first, so the background calls don't race its dial.
  ASSERT_TRUE(command("host_interrupt", on_d1()));
  const auto before = rig().agent_log().size();
  // Atomic because the four background threads change these counters while the test's own thread
  // reads them.
  std::atomic<int> finished{0};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> background;
  for (int i = 0; i < 4; ++i) {
    background.emplace_back([&] {
      // Calls the background lane directly, with a context made on this thread. `run` gives the
      // outcome back here, so the thread stays occupied until its call ends. The lambda refers to
      // locals and to the fixture, so the threads must be joined before the test returns.
      auto outcome = run(hc::call_in_background(context(), kWorkstation, HostCommand{HostCommand::Prompts{}}));
      // Counted before `finished`, so a call seen as finished already has its success recorded.
      succeeded += outcome ? 1 : 0;
      ++finished;
    });
  }
  // Counts the prompts calls the agent has logged since `before`. This relies on the agent logging
  // a call when it receives it, ahead of the wait; otherwise the count would stay at 0 until the
  // release. The size check keeps argv[1] within range.
  auto started = [&] {
    std::size_t n = 0;
    for (const auto& c : session_calls(before)) n += c.argv.size() > 1 && c.argv[1] == "prompts";
    return n;
  };
  // The result is stored instead of asserted. A fatal check here would leave the test with running
  // threads, and destroying a joinable std::thread ends the whole process. For the same reason the
  // checks below wait until after the joins.
  const bool all_blocked = rt::test::until([&] { return started() == 4; });
  // Stays empty if the four calls never got blocked, which the later check can tell apart from an
  // interrupt that was sent and failed.
  std::optional<lib::Answer> interrupted;
  std::chrono::steady_clock::duration took{};
  if (all_blocked) {
    const auto t0 = std::chrono::steady_clock::now();
    interrupted = command("host_interrupt", on_d1());
    took = std::chrono::steady_clock::now() - t0;
  }
  // Read before the release is written, as afterwards the calls may finish at any moment and the
  // number would mean nothing.
  const int finished_while_blocked = finished.load();
  // Written even if the calls were not all seen to start, so that those that did can end and the
  // joins below return.
  write_file("release-prompts", "");
  for (auto& t : background) t.join();
  ASSERT_TRUE(all_blocked);
  // Two conditions in order: the interrupt was sent, and it succeeded. The message looks into the
  // optional only if it holds an answer.
  ASSERT_TRUE(interrupted && *interrupted) << (interrupted ? json::dump(interrupted->error()) : "");
  // The release comes only after the interrupt has returned, so an interrupt queued behind a
  // blocked call would have nothing to free it. The bound is wide, to catch such a wait and not to
  // measure speed.
  EXPECT_LT(took, 5s);
  // Shows that the four calls were still held when the interrupt returned. Without this, a quick
  // interrupt could just mean that the background calls were already done.
  EXPECT_EQ(finished_while_blocked, 0);
  // The background calls were delayed, not lost: after the release each one still gets its reply.
  EXPECT_EQ(succeeded.load(), 4);
}

}  // namespace
