// The commands that serve writing messages, end to end through the dispatcher: drafts, recent prompts and the
// agent's commands on the background lane, memories over the agent's memory subcommand, and attachments uploaded
// through the rig's real sshd into the test user's home and removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/crypto/hash.hpp"
#include "platform/rt/test_support.hpp"
#include "src/agent/attachments.hpp"
#include "src/agent/host_call.hpp"
#include "src/agent/memory_call.hpp"
#include "src/connection/ensure.hpp"
#include "src/connection/upload.hpp"
#include "src/shell/dispatch.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace fw = platform::framework;
using platform::rt::test::run;

// SetUp signs in on this workstation and scripts its lookup under the same name, so the ID in a
// test's arguments and the fake service's route have to stay equal.
constexpr const char* kWs = "ws-writing-1";

// The rig is shared, so its agent log still holds the lines of earlier cases. That is why tests
// take the log's size before a command and look only at what follows.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }
using service_test::agent_dir;

// Truncating replaces an earlier script of the same name. The stream is a temporary, so it is
// closed when the statement ends and the whole file is on disk before the next command is
// dispatched.
void write_script(const std::string& name, const std::string& text) {
  std::ofstream(agent_dir() / name, std::ios::binary | std::ios::trunc) << text;
}

// What the subcommand's verb prints and how it ends.
void script(const std::string& subcommand, const std::string& verb, const std::string& out, int exit = 0,
            const std::string& err = {}) {
  // The file name joins subcommand and verb, as in `session-draft_save`. One pair therefore has
  // one answer at a time, and a loop that scripts a verb again changes what the next command gets.
  json::Record s;
  s["stdout"] = out;
  s["stderr"] = err;
  s["exit"] = exit;
  write_script(subcommand + "-" + verb, json::dump(s));
}

// The parts are joined without escaping, so code and message must hold no quotes or backslashes.
// The result is the agent's side of a failure; `failure` builds the object the app is expected to
// make of it.
std::string failure_line(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"(","session_absent":false}})";
}

// Has the same three fields as the object inside `failure_line`, so a failure passed on from the
// agent can be compared whole. Refused arguments look different: they come back as a plain string.
json::Value failure(const std::string& code, const std::string& message) {
  return json::Value{{"code", code}, {"message", message}, {"session_absent", false}};
}

// A file that can't be opened reads as an empty string, so comparing it with a body that isn't
// empty fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WritingCommands : public service_test::RigTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper ends just that helper. The macro makes SetUp return as
    // well, so nothing below runs without a signed-in app.
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWs));
    // Ties the workstation to `wsp-writing`, the ID that `allow_transfer` lists in `/v1/me`. If
    // the two differed, the transfer setting would belong to some other workspace.
    fake->script("GET", std::string("/v1/workstations/") + kWs, {200, R"({"workspace_id":"wsp-writing"})", {}, {}});
    allow_transfer("allowed");
    // Scripts are files that outlive a test, so without this a verb could still give the answer an
    // earlier test wrote for it.
    service_test::clear_agent_scripts();
  }

  // Can be called again within a test to change the setting: the refused uploads run first under
  // "allowed" and then switch to "blocked" for the last one.
  void allow_transfer(const std::string& setting) {
    fake->script(
        "GET", "/v1/me",
        {200, R"({"workspaces":[{"id":"wsp-writing","effective_file_transfer":")" + setting + R"("}]})", {}, {}});
  }

  // This form takes a ready payload and headers, which an upload needs because its body is raw
  // bytes and its IDs travel in headers. The overload below wraps plain JSON arguments and sends
  // no headers.
  lib::Answer command(const std::string& name, fw::Payload payload, std::map<std::string, std::string> headers = {}) {
    return service_test::dispatch("dev.quarnos.writing", app, name, std::move(payload), std::move(headers));
  }
  lib::Answer command(const std::string& name, json::Value args) { return command(name, fw::Payload(std::move(args))); }

  // The agent's log lines from `from` on.
  std::vector<json::Value> requests(std::size_t from) {
    std::vector<json::Value> out;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) {
      // Exceptions are turned off, so a log line that isn't JSON gives a discarded value. That is
      // no object, and the next line skips it.
      auto v = json::Value::parse(log[i], nullptr, false);
      // Lines whose first word is `call-relay` are left out, so a test can demand exactly one
      // request per command whether or not a relay line was logged beside it.
      if (v.is_object() && v.contains("argv") && v.at("argv").at(0) != "call-relay") out.push_back(v);
    }
    return out;
  }
};

// Builds a JSON array in the order given, so comparing it with a logged command line checks
// number, order and spelling of the words at once. The draft table also uses it for a plain list
// of file names.
json::Value argv(std::initializer_list<const char*> words) {
  json::Value out = json::Value::array();
  for (const char* w : words) out.push_back(w);
  return out;
}

// ---- drafts, prompts and the agent's commands -----------------------------------------------------------------------

TEST_F(WritingCommands, DraftsAreSavedWithTheirDocumentAndReadBack) {
  // The limit counts the serialised draft, not just its text. The wrapper `{"text":""}` takes 11
  // bytes, so 1,048,565 letters make exactly 1,048,576 bytes, and the case that adds one more
  // letter is over.
  const std::string big_text(1'048'576 - std::string(R"({"text":""})").size(), 'a');
  // Expected input is compared as text, so it also fixes the order text, context, source, files
  // and which keys are left out. An unknown key, a null source and an empty context vanish, while
  // an empty text stays. In the array form the values stand for the same keys by position, so a
  // fifth value is refused.
  struct Case {
    std::string name;
    json::Value draft;
    std::string stdin_text;  // empty: refused with `refusal`, nothing runs
    // Compared as a prefix, so a case may leave the end of the message open. The five-value case
    // does so and fixes only which argument of which command is refused.
    std::string refusal = {};
  } cases[] = {
      {"text only, empty", json::Value{{"text", ""}}, R"({"text":""})"},
      {"all four keys and a fifth",
       json::Value{{"text", "hi \"there\""},
                   {"context", json::Value::array({1, json::Value{{"k", "v"}}})},
                   {"source", json::Value{{"kind", "x"}}},
                   {"files", json::Value::array({"0a-report.pdf"})},
                   {"extra", true}},
       R"({"text":"hi \"there\"","context":[1,{"k":"v"}],"source":{"kind":"x"},"files":["0a-report.pdf"]})"},
      {"a null source is none", json::Value{{"text", "t"}, {"source", nullptr}}, R"({"text":"t"})"},
      {"the array form", json::Value::array({"t", json::Value::array()}), R"({"text":"t"})"},
      {"ten files",
       json::Value{{"text", "t"}, {"files", json::Value::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})}},
       R"({"text":"t","files":["a","b","c","d","e","f","g","h","i","j"]})"},
      {"exactly 1 MiB", json::Value{{"text", big_text}}, R"({"text":")" + big_text + R"("})"},
      {"one byte over 1 MiB", json::Value{{"text", big_text + "a"}}, "",
       "invalid args `draft` for command `host_draft_save`: The draft is larger than 1 MiB."},
      {"a null context", json::Value{{"text", "t"}, {"context", nullptr}}, "",
       "invalid args `draft` for command `host_draft_save`: invalid type: null"},
      {"no text", json::Value{{"context", json::Value::array()}}, "",
       "invalid args `draft` for command `host_draft_save`: missing field `text`"},
      {"eleven files",
       json::Value{{"text", "t"},
                   {"files", json::Value::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"})}},
       "", "invalid args `draft` for command `host_draft_save`: A message can carry at most 10 files."},
      {"a bad name before the count",
       json::Value{{"text", "t"},
                   {"files", json::Value::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "../k"})}},
       "", "invalid args `draft` for command `host_draft_save`: \"../k\" isn't a valid attachment name."},
      {"five values", json::Value::array({"t", json::Value::array(), nullptr, json::Value::array(), 1}), "",
       "invalid args `draft` for command `host_draft_save`: "},
  };
  // The same reply serves all the accepted drafts. Its content must not reach the caller: a
  // successful save answers null.
  script("session", "draft_save",
         R"({"discussion":"d-1","state":"idle"})"
         "\n");
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer =
        command("host_draft_save", json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"draft", c.draft}});
    // A refusal has to happen before the agent is called, so besides the message the case checks
    // that the log gained no request.
    if (!c.refusal.empty()) {
      ASSERT_FALSE(answer) << c.name;
      ASSERT_TRUE(answer.error().is_string()) << c.name << ": " << json::dump(answer.error());
      EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.refusal)) << c.name << ": " << answer.error();
      EXPECT_TRUE(requests(before).empty()) << c.name;
      continue;
    }
    // The message is cut to 300 characters because the drafts in this table can be a megabyte
    // long, and an error might quote one.
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error()).substr(0, 300);
    EXPECT_EQ(*answer, json::Value(nullptr)) << c.name;
    auto seen = requests(before);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].at("argv"), argv({"session", "draft_save", "--discussion", "d-1"})) << c.name;
    // A bare comparison instead of EXPECT_EQ, so that a mismatch in the 1 MiB case doesn't print
    // both texts.
    EXPECT_TRUE(seen[0].at("stdin") == c.stdin_text) << c.name;
  }
}

// Separates an empty reply from an incomplete one. A reply without a draft, or with a null one,
// means there is none and gives null. Prompts and commands need their list: `[]` is a valid
// answer, but an absent list is a failure that asks for an update, as are null prompts. Optional
// parts are filled in, so a missing source becomes null and a missing description an empty string.
TEST_F(WritingCommands, ListsAndDraftsTakeTheirRecordOrSayWhatIsMissing) {
  const json::Value ws{{"workstationId", kWs}};
  const json::Value read_args{{"workstationId", kWs}, {"discussionId", "d-2"}};
  const json::Value commands_args{
      {"workstationId", kWs}, {"discussionId", nullptr}, {"agent", "codex"}, {"project", "~"}};
  const auto no_prompts =
      failure("unexpected_reply", "The workstation didn't return your recent prompts. Update QuarnOS.");
  const auto no_commands =
      failure("unexpected_reply", "The workstation didn't return the agent's commands. Update QuarnOS.");
  struct Case {
    std::string name;
    std::string command;
    json::Value args;
    std::string verb;
    std::string reply;
    // Optional around a JSON value because null is itself a good result here, the one for "no
    // draft". An empty optional is what marks a case that must fail.
    std::optional<json::Value> result;  // none: `failed`
    json::Value failed = nullptr;
  } cases[] = {
      {"a draft", "host_draft_read", read_args, "draft_read",
       R"({"draft":{"text":"t","context":[],"files":["x"]},"prompts":[]})",
       json::Value{{"text", "t"}, {"context", json::Value::array()}, {"source", nullptr}, {"files", argv({"x"})}}},
      {"no draft", "host_draft_read", read_args, "draft_read", R"({"state":"idle"})", json::Value(nullptr)},
      {"a null draft", "host_draft_read", read_args, "draft_read", R"({"draft":null})", json::Value(nullptr)},
      {"prompts", "host_prompts", ws, "prompts", R"({"prompts":[{"text":"p","sent_at":"s"}]})",
       json::Value::array({json::Value{{"text", "p"}, {"sent_at", "s"}}})},
      {"no prompts yet", "host_prompts", ws, "prompts", R"({"prompts":[]})", json::Value::array()},
      {"prompts absent", "host_prompts", ws, "prompts", R"({"state":"idle"})", std::nullopt, no_prompts},
      {"prompts null", "host_prompts", ws, "prompts", R"({"prompts":null})", std::nullopt, no_prompts},
      {"commands", "host_commands", commands_args, "commands", R"({"commands":[{"name":"n","kind":"k","insert":"i"}]})",
       json::Value::array({json::Value{{"name", "n"}, {"description", ""}, {"kind", "k"}, {"insert", "i"}}})},
      {"no commands", "host_commands", commands_args, "commands", R"({"commands":[]})", json::Value::array()},
      {"commands absent", "host_commands", commands_args, "commands", R"({})", std::nullopt, no_commands},
      {"an agent failure passes", "host_prompts", ws, "prompts", failure_line("forbidden", "Not yours."), std::nullopt,
       failure("forbidden", "Not yours.")},
  };
  for (const auto& c : cases) {
    // A reply that starts as a failure line is scripted with exit status 1 and the others with 0,
    // so the failure case has both the error text and a failing exit.
    script("session", c.verb, c.reply + "\n", c.reply.starts_with("{\"error\"") ? 1 : 0);
    auto answer = command(c.command, c.args);
    if (c.result) {
      ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
      EXPECT_EQ(*answer, *c.result) << c.name << ": " << json::dump(*answer);
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.failed) << c.name << ": " << json::dump(answer.error());
    }
  }
}

// A discussion takes precedence: once it is given, agent and project are dropped from the command
// line. The agent is still a required argument and must be a known one, so leaving it out is
// refused even when the discussion alone would do.
TEST_F(WritingCommands, TheCommandsVerbNamesADiscussionOrAnAgentInAProject) {
  script("session", "commands",
         R"({"commands":[]})"
         "\n");
  struct Case {
    std::string name;
    json::Value args;
    // Inside Case this member hides the helper `argv`. The initialisers after the closing brace
    // are outside the struct, so there `argv(...)` still calls the helper.
    json::Value argv;  // null: refused as an argument, with `refusal`
    std::string refusal = {};
  } cases[] = {
      {"with a discussion",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-3"}, {"agent", "codex"}, {"project", "~"}},
       argv({"session", "commands", "--discussion", "d-3"})},
      {"without one",
       json::Value{{"workstationId", kWs}, {"discussionId", nullptr}, {"agent", "codex"}, {"project", "~"}},
       argv({"session", "commands", "--agent", "codex", "--project", "~"})},
      {"no agent even with a discussion",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-3"}, {"project", "~"}}, nullptr,
       "invalid args `agent` for command `host_commands`: command host_commands missing required key agent"},
      {"an unknown agent", json::Value{{"workstationId", kWs}, {"agent", "gpt"}, {"project", "~"}}, nullptr,
       "invalid args `agent` for command `host_commands`: unknown variant `gpt`"},
  };
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = command("host_commands", c.args);
    if (c.argv.is_null()) {
      ASSERT_FALSE(answer) << c.name;
      // Reading the error as a string is a check in itself: had the command failed with an error
      // object instead, the conversion would throw and fail the test.
      EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.refusal)) << c.name << ": " << answer.error();
      EXPECT_TRUE(requests(before).empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    auto seen = requests(before);
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].at("argv"), c.argv) << c.name;
  }
}

// ---- memories -----------------------------------------------------------------------------------------------------

std::string memory_json(const std::string& id, const std::string& text) {
  // The text goes through the JSON writer, so quotes, backslashes and line breaks in it arrive
  // escaped. The ID is inserted as it is and must need no escaping.
  return R"({"id":")" + id + R"(","scope":"project","project":"web/app","text":)" + json::dump(json::Value(text)) +
         R"(,"author":"member","created_at":1,"last_used_at":2})";
}

// The parsed twin of `memory_json`. The fixed fields, such as `created_at` 1 and `last_used_at` 2,
// are repeated in both, so a change to one needs the same change to the other.
json::Value memory_value(const std::string& id, const std::string& text) {
  return json::Value{{"id", id},           {"scope", "project"}, {"project", "web/app"}, {"text", text},
                     {"author", "member"}, {"created_at", 1},    {"last_used_at", 2}};
}

// Each case fixes the command line, the input and the answer together. Absent memories in a list
// reply count as an empty list, but null ones are unreadable. For add and remove, a missing or
// null memory has its own message, since the reply could be read but lacks what was asked for. A
// memory whose ID starts with `apr_` makes the whole reply unreadable.
TEST_F(WritingCommands, MemoriesInAllTheirForms) {
  // Holds quotes, a line break, a tab and a backslash, so any slip in escaping shows on the way to
  // the agent or back. It also shows that line breaks and tabs are accepted in a memory, whereas
  // the bell character is refused in the argument test.
  const std::string tricky = "line \"one\"\n\ttwo \\ three";
  const auto unreadable = failure(
      "unexpected_reply", "The session host answered with something the app doesn't understand. Update QuarnOS.");
  const auto no_memory = failure("unexpected_reply", "The workstation answered without the memory. Update QuarnOS.");
  struct Case {
    std::string name;
    std::string command;
    json::Value args;
    json::Value argv;
    std::string stdin_text;
    std::string reply;
    json::Value answer;  // the result, or the failure object when `fails`
    bool fails = false;
  } cases[] = {
      {"list", "memory_list", json::Value{{"workstationId", kWs}}, argv({"memory", "list", "--all"}), "",
       R"({"memories":[)" + memory_json("mem_b", "b") + "," + memory_json("mem_a", "a") + "]}",
       json::Value::array({memory_value("mem_b", "b"), memory_value("mem_a", "a")})},
      {"list without memories", "memory_list", json::Value{{"workstationId", kWs}}, argv({"memory", "list", "--all"}),
       "", R"({"state":"idle"})", json::Value::array()},
      {"list with null memories", "memory_list", json::Value{{"workstationId", kWs}}, argv({"memory", "list", "--all"}),
       "", R"({"memories":null})", unreadable, true},
      {"add for the member, a project key ignored", "memory_add",
       json::Value{{"add", {{"workstationId", kWs}, {"text", tricky}, {"scope", "member"}, {"project", "x"}}}},
       argv({"memory", "add", "--scope", "member"}), json::dump(json::Value{{"text", tricky}}),
       "{\"memory\":" + memory_json("mem_1", tricky) + "}", memory_value("mem_1", tricky)},
      {"add for a project", "memory_add",
       json::Value{{"add", {{"workstationId", kWs}, {"text", "t"}, {"scope", "project"}, {"project", "web/app"}}}},
       argv({"memory", "add", "--scope", "project", "--project", "web/app"}), R"({"text":"t"})",
       "{\"memory\":" + memory_json("mem_2", "t") + "}", memory_value("mem_2", "t")},
      {"add answered without the memory", "memory_add",
       json::Value{{"add", {{"workstationId", kWs}, {"text", "t"}, {"scope", "member"}}}},
       argv({"memory", "add", "--scope", "member"}), R"({"text":"t"})", R"({"memory":null})", no_memory, true},
      {"edit", "memory_edit", json::Value{{"workstationId", kWs}, {"memoryId", "mem_3"}, {"text", " spaced "}},
       argv({"memory", "edit", "--memory", "mem_3"}), R"({"text":" spaced "})",
       "{\"memory\":" + memory_json("mem_3", " spaced ") + "}", memory_value("mem_3", " spaced ")},
      {"remove", "memory_remove", json::Value{{"workstationId", kWs}, {"memoryId", "mem_4"}},
       argv({"memory", "remove", "--memory", "mem_4"}), "", "{\"memory\":" + memory_json("mem_4", "old") + "}",
       memory_value("mem_4", "old")},
      {"remove answered without the memory", "memory_remove",
       json::Value{{"workstationId", kWs}, {"memoryId", "mem_4"}}, argv({"memory", "remove", "--memory", "mem_4"}), "",
       R"({"state":"idle"})", no_memory, true},
      {"a memory that breaks its rules", "memory_remove", json::Value{{"workstationId", kWs}, {"memoryId", "mem_4"}},
       argv({"memory", "remove", "--memory", "mem_4"}), "", "{\"memory\":" + memory_json("apr_4", "old") + "}",
       unreadable, true},
  };
  for (const auto& c : cases) {
    // The verb is taken from the expected command line, so the script is written for the same verb
    // the case expects to see run.
    const std::string verb = c.argv.at(1).get<std::string>();
    script("memory", verb, c.reply + "\n");
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.args);
    if (c.fails) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.answer) << c.name << ": " << json::dump(answer.error());
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
      EXPECT_EQ(*answer, c.answer) << c.name << ": " << json::dump(*answer);
    }
    auto seen = requests(before);
    // Applies to the failing cases too. They fail because of what the agent replied, so the
    // command must have run exactly once there as well.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].at("argv"), c.argv) << c.name;
    // A memory's text travels on standard input and not on the command line. List and remove have
    // none to send, so their input must be empty. Edit keeps the blanks around " spaced ".
    EXPECT_EQ(seen[0].at("stdin"), c.stdin_text) << c.name;
  }
}

// The refusal names the top-level argument: add wraps its fields in one object, so a bad text or
// scope is reported against `add`, while edit reports `text` or `memoryId` itself. A text of
// nothing but blanks counts as having no characters.
TEST_F(WritingCommands, MemoryArgumentsAreCheckedBeforeAnythingRuns) {
  const std::string bad_text =
      "invalid args `text` for command `memory_edit`: A memory has 1 to 500 characters and no "
      "control characters.";
  struct Case {
    std::string command;
    json::Value args;
    std::string refusal;
  } cases[] = {
      {"memory_add", json::Value{{"add", {{"workstationId", kWs}, {"text", "t"}, {"scope", "project"}}}},
       "invalid args `add` for command `memory_add`: missing field `project`"},
      {"memory_add", json::Value{{"add", {{"workstationId", kWs}, {"text", "   "}, {"scope", "member"}}}},
       "invalid args `add` for command `memory_add`: A memory has 1 to 500 characters"},
      {"memory_add", json::Value{{"add", {{"workstationId", kWs}, {"text", "t"}, {"scope", "team"}}}},
       "invalid args `add` for command `memory_add`: unknown variant `team`"},
      {"memory_edit", json::Value{{"workstationId", kWs}, {"memoryId", "mem_1"}, {"text", std::string(501, 'a')}},
       bad_text},
      {"memory_edit", json::Value{{"workstationId", kWs}, {"memoryId", "mem_1"}, {"text", "bell \a"}}, bad_text},
      {"memory_edit", json::Value{{"workstationId", kWs}, {"memoryId", "apr_1"}, {"text", "t"}},
       "invalid args `memoryId` for command `memory_edit`: \"apr_1\" isn't a valid memory ID."},
      {"memory_remove", json::Value{{"workstationId", kWs}, {"memoryId", "apr_1"}},
       "invalid args `memoryId` for command `memory_remove`: \"apr_1\" isn't a valid memory ID."},
  };
  for (const auto& c : cases) {
    const auto before = rig().agent_log().size();
    auto answer = command(c.command, c.args);
    ASSERT_FALSE(answer) << json::dump(c.args);
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.refusal)) << answer.error();
    EXPECT_TRUE(requests(before).empty()) << json::dump(c.args);
  }
  // 500 characters, each of them two bytes, is within the limit.
  std::string longest;
  // Makes 500 characters in 1000 bytes, so a limit that counted bytes would refuse it. The table
  // above has the other side of the boundary, 501 one-byte letters.
  for (int i = 0; i < 500; ++i) longest += "é";
  // The reply repeats the long text, so the command succeeds only if that length is accepted both
  // as an argument and in the memory that comes back.
  script("memory", "edit", "{\"memory\":" + memory_json("mem_1", longest) + "}\n");
  auto answer = command("memory_edit", json::Value{{"workstationId", kWs}, {"memoryId", "mem_1"}, {"text", longest}});
  ASSERT_TRUE(answer) << json::dump(answer.error());
}

// ---- attachments ----------------------------------------------------------------------------------------------------

constexpr const char* kUpload = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Written in capitals on purpose of the comparison in the removal test: the stored file name is
// expected to keep the letters as they were sent, not a lower-case form.
constexpr const char* kOther = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

// A discussion of this run alone: the rig's test user and its home are shared by every test program.
std::string run_discussion(const std::string& tag) { return "d-" + tag + "-" + std::to_string(::getpid()); }

class Attachments : public WritingCommands {
 protected:
  // `made` may name one discussion several times, and some folders were never created. Removing a
  // folder that isn't there is no error, and the error code keeps other failures from throwing
  // during clean-up.
  void TearDown() override {
    std::error_code ec;
    for (const auto& d : made) fs::remove_all(folder(d), ec);
    WritingCommands::TearDown();
  }
  // The tests look at this path directly through the file system, beside the upload's own way over
  // ssh, so what they check is what really reached the disk.
  fs::path folder(const std::string& discussion) const {
    return fs::path(rig().home()) / ".quarn" / "attachments" / discussion;
  }
  // Notes the discussion before anything is sent, so TearDown clears its folder even if the upload
  // fails half-way. Without a file name the header is left out altogether, which is not the same
  // as sending an empty one.
  std::map<std::string, std::string> headers(const std::string& discussion, const std::string& upload,
                                             std::optional<std::string> file_name) {
    made.push_back(discussion);
    std::map<std::string, std::string> h{
        {"x-workstation-id", kWs}, {"x-discussion-id", discussion}, {"x-attachment-id", upload}};
    if (file_name) h["x-file-name"] = *file_name;
    return h;
  }
  lib::Answer upload(const std::string& body, std::map<std::string, std::string> h) {
    return command("discussion_attachment_upload", fw::Payload(body), std::move(h));
  }
  std::vector<std::string> made;
};

// The interactive lane's handle as an upload takes it.
struct UploadHandle {
  // Must stay above `connection`, which is initialised from it: members are set up in the order
  // they are declared.
  ssh::RemoteCalls calls;
  platform::ssh::Client connection = calls.connection;
  boost::asio::awaitable<platform::base::Result<platform::rt::SemaphorePermit, std::string>> permit() const {
    return calls.permit();
  }
  ssh::CancelWait cancel_wait() const { return {}; }
};

mode_t mode_of(const fs::path& p) {
  // A path that can't be examined gives 0, which equals none of the expected modes, so a missing
  // file fails the check. The mask drops the file type and keeps the permission and special bits:
  // 0100600 for a regular file becomes 0600.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(Attachments, AnUploadLandsPrivatelyUnderItsStoredName) {
  // 20,971,520 zero bytes, the largest size allowed. Their content matters too: a step that
  // treated the body as C text would stop at the first byte.
  const std::string limit(20 * 1'048'576, '\0');
  // 3,145,728 random bytes, which would show any conversion of line ends or characters along the
  // way.
  std::string bytes = platform::crypto::random_bytes(3 << 20);
  struct Case {
    std::string name;
    // A pointer, so the table doesn't hold further copies of bodies that are megabytes long.
    const std::string* body;
    std::optional<std::string> file_name;
    std::string stored;
  } cases[] = {
      {"a plain name", &bytes, "report.pdf", std::string(kUpload) + "-report.pdf"},
      {"no file name", &bytes, std::nullopt, std::string(kUpload) + "-file"},
      {"a name with a byte outside printable ASCII", &bytes, "caf\xc3\xa9.txt", std::string(kUpload) + "-file"},
      {"exactly 20 MiB", &limit, "big.bin", std::string(kUpload) + "-big.bin"},
  };
  // The cases share one discussion and one upload ID. The second and third also share the stored
  // name ending in `-file`, so the third upload has to succeed over a file that already exists.
  const std::string discussion = run_discussion("upload");
  for (const auto& c : cases) {
    auto answer = upload(*c.body, headers(discussion, kUpload, c.file_name));
    ASSERT_TRUE(answer) << c.name << ": " << json::dump(answer.error());
    const fs::path stored = folder(discussion) / c.stored;
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(*answer, (json::Value{{"name", c.stored}, {"path", stored.string()}})) << c.name;
    EXPECT_TRUE(read_file(stored) == *c.body) << c.name;
    // File and folder are checked separately: 0600 lets just the owner read and write the file,
    // and 0700 lets just the owner enter the folder.
    EXPECT_EQ(mode_of(stored), 0600u) << c.name;
    EXPECT_EQ(mode_of(folder(discussion)), 0700u) << c.name;
    // Nothing but the stored files is left beside them.
    for (const auto& entry : fs::directory_iterator(folder(discussion)))
      EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
  }
}

// The failures here are objects with a code, not the "invalid args" strings, as the IDs come in
// headers. The oversized body is sent without any headers and still fails for its size, which
// fixes that the size is checked before them. A missing discussion header is treated as an empty
// ID.
TEST_F(Attachments, UploadsThatAreRefused) {
  const std::string discussion = run_discussion("refused");
  const std::string over(20 * 1'048'576 + 1, 'x');
  auto good = headers(discussion, kUpload, "a.txt");
  auto no_discussion = good;
  no_discussion.erase("x-discussion-id");
  auto bad_upload = good;
  // Dropping the first character leaves 35 of the 36 that the identifier has.
  bad_upload["x-attachment-id"] = std::string(kUpload).substr(1);
  struct Case {
    std::string name;
    fw::Payload payload;
    std::map<std::string, std::string> headers;
    json::Value failed;
  } cases[] = {
      {"a JSON body", fw::Payload(json::Value{{"bytes", "x"}}), good,
       failure("invalid_input", "Send the file's bytes as the request body.")},
      {"one byte over 20 MiB, bad headers too",
       fw::Payload(over),
       {},
       failure("attachment_too_large", "The file is 20 MiB. Attach files of at most 20 MiB.")},
      {"no discussion", fw::Payload(std::string("x")), no_discussion,
       failure("invalid_input", "\"\" isn't a valid discussion ID.")},
      {"a short upload identifier", fw::Payload(std::string("x")), bad_upload,
       failure("invalid_input", "\"" + std::string(kUpload).substr(1) + "\" isn't a valid attachment upload ID.")},
  };
  // Not const because the payload is moved out of the table, so a case can be sent just once.
  for (auto& c : cases) {
    auto answer = command("discussion_attachment_upload", std::move(c.payload), c.headers);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.failed) << c.name << ": " << json::dump(answer.error());
  }
  // The same headers are good this time, so the setting is the one reason left for the refusal.
  allow_transfer("blocked");
  auto blocked = upload("x", good);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), failure("connection", "File transfer is turned off for this workspace."));
  // Covers the whole test: neither the malformed uploads nor the blocked one may create the
  // discussion's folder.
  EXPECT_FALSE(fs::exists(folder(discussion)));
}

// Removal is given an upload ID and no file name, so it has to find files by the ID their names
// start with. Two files share the ID to be removed. The third has another ID but the same original
// name as the first, so matching on that name would take one too many.
TEST_F(Attachments, RemovalTakesEveryFileOfItsUploadAndNoOther) {
  const std::string discussion = run_discussion("remove");
  ASSERT_TRUE(upload("one", headers(discussion, kUpload, "one.txt")));
  ASSERT_TRUE(upload("two", headers(discussion, kUpload, "two.txt")));
  ASSERT_TRUE(upload("other", headers(discussion, kOther, "one.txt")));
  const json::Value args{{"workstationId", kWs}, {"discussionId", discussion}, {"attachmentId", kUpload}};
  auto removed = command("discussion_attachment_remove", args);
  ASSERT_TRUE(removed) << json::dump(removed.error());
  EXPECT_EQ(*removed, json::Value(nullptr));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder(discussion))) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kOther) + "-one.txt"});
  // Again, and in a discussion that has no folder: nothing to remove is no failure.
  EXPECT_EQ(*command("discussion_attachment_remove", args), json::Value(nullptr));
  EXPECT_EQ(*command("discussion_attachment_remove",
                     json::Value{
                         {"workstationId", kWs}, {"discussionId", run_discussion("none")}, {"attachmentId", kUpload}}),
            json::Value(nullptr));
  // One ID is a character short. The other has the right length but starts with `g`, which is no
  // hexadecimal digit, so both length and alphabet are checked.
  for (const std::string& bad : {std::string(kUpload).substr(1), "g" + std::string(kUpload).substr(1)}) {
    auto refused = command("discussion_attachment_remove",
                           json::Value{{"workstationId", kWs}, {"discussionId", discussion}, {"attachmentId", bad}});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().get<std::string>().starts_with(
        "invalid args `attachmentId` for command `discussion_attachment_remove`: "))
        << refused.error();
  }
}

// Goes below the dispatcher and calls the upload directly, because the announced size and the
// bytes sent must disagree: the script is told 11 and gets 10.
TEST_F(Attachments, ACutUploadLeavesNothingUnderTheStoredName) {
  const std::string discussion_text = run_discussion("cut");
  // `headers` isn't used here, so the discussion has to be noted by hand for TearDown to remove
  // its folder.
  made.push_back(discussion_text);
  const auto discussion = *remote::ids::DiscussionId::parse(discussion_text);
  const auto name = remote::attachments::stored_name(*remote::ids::AttachmentUploadId::parse(kUpload), "cut.bin");
  auto calls = run(connection::dial::ensure_connection([](std::string_view, const json::Value&) {}, app->account,
                                                       app->connection, *remote::ids::WorkstationId::parse(kWs)));
  ASSERT_TRUE(calls) << calls.error().message;
  // The input ends one byte short of what the upload announced, as when the link drops mid-way.
  auto output = run(ssh::upload(UploadHandle{*calls}, remote::attachments::upload_script(discussion, name, 11),
                                std::string(10, 'x')));
  // The upload call itself succeeds, since the remote script ran to its end. That the file was cut
  // shows in the script's exit status and error text, which a caller therefore has to look at as
  // well.
  ASSERT_TRUE(output) << output.error();
  EXPECT_NE(output->exit, 0u);
  EXPECT_EQ(output->err, "Only part of the file arrived.\n");
  EXPECT_FALSE(fs::exists(folder(discussion_text) / std::string(name.view())));
  // Stronger than the check above: a partial file under another name would fail it too. It also
  // needs the folder to exist, since `is_empty` throws on a missing path.
  EXPECT_TRUE(fs::is_empty(folder(discussion_text)));
}

}  // namespace
