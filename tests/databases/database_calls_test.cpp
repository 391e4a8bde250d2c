// The database and session-process commands end to end: through the real dispatcher, over the rig's sshd and call
// relay to the fake agent, which logs the line and input it receives and answers from scripts beside its log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
using namespace std::chrono_literals;

// The workstation that SetUp signs in on. Payloads that must be able to reach the agent name it;
// the window test names "ws-nowhere" instead, so that an answer about the input proves no
// connection was tried.
constexpr const char* kWs = "ws-databases-1";
// One mebibyte in bytes, 1024 * 1024. The cap test holds it against the whole JSON document on
// standard input, braces and keys included, not against the user's text alone.
constexpr std::size_t kCap = 1'048'576;
// Goes with the code "databases_unavailable": the agent exited non-zero or was killed and left no
// failure document of its own.
const std::string kUnavailable = "Update the workstation to browse its databases.";
// Goes with the code "unexpected_reply": the agent ended with exit 0, but what it printed is not
// the reply the command expects. An empty output counts as that too.
const std::string kUnreadable = "The workstation returned database details this app can't read. Update QuarnOS.";
// The process commands' counterpart of kUnavailable, under the code "processes_unavailable". The
// tests pick between the two by the script name's prefix.
const std::string kProcessesUnavailable = "Update the workstation to manage session processes.";
// Shares the code "unexpected_reply" with kUnreadable; only the wording tells a process command's
// answer from a database command's.
const std::string kProcessesUnreadable =
    "The workstation returned process details this app can't read. Update QuarnOS.";

// The rig is shared, so its agent log may already hold entries when a test starts. Tests therefore
// note log_size() before acting and look only at what was logged from there on.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }
using service_test::agent_dir;

// What a subcommand ("databases-rows", "processes-list") prints and how it ends; exit none: killed.
void script(const std::string& name, const std::string& out, std::optional<int> exit = 0, int sleep_ms = 0) {
  // The script is a small JSON record in a file named after the subcommand. The agent acts on it
  // at its next call, so a test changes a reply by rewriting the file between two dispatches.
  json::Record s;
  s["stdout"] = out;
  // Put into every script, so that each case, good or bad, also shows that text on standard error
  // doesn't find its way into the reply.
  s["stderr"] = "error: on standard error, never read\n";
  // A default-made record is JSON null, which stands for "killed". An exit of 0 is thus a
  // different script from no exit at all, and the failure test relies on the two giving different
  // answers for an empty output.
  s["exit"] = exit ? json::Record(*exit) : json::Record();
  // How long the agent holds the call open. Zero for ordinary replies; the cancellation test uses
  // 30000 to have a call still running when it cancels.
  s["sleep_ms"] = sleep_ms;
  // Truncation replaces the earlier script whole, and binary mode keeps the bytes as written. The
  // stream is a temporary, so the file is flushed and closed at the end of this statement, before
  // a following dispatch can make the agent read it.
  std::ofstream(agent_dir() / name, std::ios::binary | std::ios::trunc) << json::dump(s);
}

// The error object a command answers with once its arguments have been decoded. Refusals of an
// argument's type are a plain string instead, so those can't be compared with this. The flag is
// false unless the agent itself said otherwise.
json::Value failure(const std::string& code, const std::string& message, bool absent = false) {
  return json::Value{{"code", code}, {"message", message}, {"session_absent", absent}};
}

// Carries session_absent as true, the opposite of the default in failure(), so a command that
// dropped the agent's flag and filled in its own would be caught.
const std::string kAgentFailure =
    R"({"error":{"code":"no_such_table","message":"The table is gone.","session_absent":true}})";

// Good replies of every subcommand.
const std::string kDatabase =
    R"({"id":"pg-1","engine":"postgres","source":"project","port":5432,"state":"running","is_signed_in":false,)"
    R"("sign_in_example":"postgres://user@host/db"})";
// One grid serves both the rows and the query subcommand, as they reply in the same shape. Its
// second cell is null, and the row is longer than the column list, which the commands have to let
// through.
const std::string kGrid = R"({"columns":["a"],"rows":[["1",null]],"has_more_rows":false,"has_cut_cells":false})";
// Leaves out port and exitStatus on purpose: both are optional in a reply but must appear as null
// in the answer. The other keys are needed, and the reply test removes or spoils some of them one
// at a time.
const std::string kProcess =
    R"({"id":"p-1","name":"web","command":"npm start","state":"running","startedAtMs":1700000000000,)"
    R"("logPath":"/tmp/p.log","directory":"/srv/app","output":"ok"})";
// Keyed by script file name, the agent's first two words joined by a hyphen: "databases"
// "update-cell" gives "databases-update-cell". SetUp installs all of them, and the failure and
// cancellation tests look entries up with at(), so a subcommand added to those tests needs an
// entry here.
const std::map<std::string, std::string> kGoodReplies = {
    {"databases-list", R"({"databases":[]})"},
    {"databases-catalog", R"({"databases":["app"],"database":"app","tables":[],"has_more_tables":false})"},
    {"databases-structure", R"({"kind":"table","columns":[],"indexes":[]})"},
    {"databases-ddl", R"({"text":"CREATE TABLE t"})"},
    {"databases-rows", kGrid},
    {"databases-query", kGrid},
    {"databases-update-cell", R"({"affected_rows":1})"},
    {"databases-sign-in", kDatabase},
    {"databases-sign-out", R"({})"},
    {"databases-saved-queries", R"({"saved":[],"history":[]})"},
    {"databases-save-query", R"({"id":"q-1","name":"n","text":"t","saved_at_ms":1})"},
    {"databases-remove-query", R"({})"},
    {"processes-list", "[" + kProcess + "]"},
    {"processes-read", kProcess},
    {"processes-stop", kProcess},
    {"processes-restart", kProcess},
};

// Signs in once per test, gives the agent a working reply for each subcommand, and offers the two
// ends the tests compare: dispatch() for what the app answers, requests() for what the agent was
// sent.
class DatabaseCalls : public service_test::RigTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the helper only returns from the helper. The wrapper makes SetUp
    // return as well, so no scripts are written for a sign-in that didn't happen.
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(kWs));
    // Must come before the loop below, which it would otherwise undo. It also removes what an
    // earlier test scripted, such as a long sleep or a failing exit.
    service_test::clear_agent_scripts();
    // Starts each test from a working agent, with exit 0 and no delay. A test then scripts only
    // the subcommand it is about.
    for (const auto& [name, reply] : kGoodReplies) script(name, reply + "\n");
  }

  // Builds a call as the window named by label would send it. The label matters because the
  // commands decide by it whether the window may use them at all.
  lib::Call make_call(const std::string& command, json::Value payload, const std::string& label) {
    // Each call gets a Managed of its own, but all of them point at the fixture's one app state.
    // That shared state is what lets a cancel, built as a separate call, concern a call already
    // under way.
    auto managed = std::make_shared<lib::Managed>();
    managed->app_state = app;
    platform::framework::Request r{command,
                                   platform::framework::Payload(std::move(payload)),
                                   {},
                                   label,
                                   platform::framework::Responder::make([](bool, const std::string&) {})};
    // The responder in the request ignores what it is given: the tests take the answer from the
    // return value of the dispatcher or of the command's row.
    return lib::Call{service_test::test_app("dev.quarnos.databases"), std::move(r), managed};
  }
  // Runs the command through the dispatcher and blocks until its answer is there. A test that has
  // to act while the call is open must therefore dispatch from a second thread.
  lib::Answer dispatch(const std::string& command, json::Value payload, const std::string& label = "main") {
    return run(lib::run_command(make_call(command, std::move(payload), label)));
  }
  // Looks up the cancel command's row and calls its function directly, without run(), so the
  // result comes back on the calling thread. It answers true when a running call had the
  // identifier and false when none did.
  lib::Answer cancel(const std::string& call_id) {
    auto call = make_call("remote_call_cancel", json::Value{{"callId", call_id}}, "main");
    const lib::Command* row = lib::find_command("remote_call_cancel");
    return row->main(*row, call);
  }

  // The requests the agent's databases and processes subcommands logged from `from` on.
  std::vector<json::Value> requests(std::size_t from) {
    // The log holds entries of other kinds too, such as the cancel record that logged() looks for.
    // Filtering here lets a test demand an exact number of calls without counting those.
    std::vector<json::Value> out;
    // A snapshot taken anew on each call, so polling requests() sees entries that arrive later.
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) {
      // With the last argument false a line that isn't valid JSON doesn't throw; it yields a value
      // that is not an object, and the check below skips it.
      auto v = json::Value::parse(log[i], nullptr, false);
      // The order matters: at() and contains() are only meaningful once the value is known to be
      // an object, and the tests read argv and stdin from each returned entry without checking
      // again.
      if (!v.is_object() || !v.contains("argv") || !v.contains("stdin")) continue;
      const auto& argv = v.at("argv");
      // An empty argv has no first word to compare, hence the check before argv[0]. The reference
      // argv points into v, so v may be moved only after the comparison, as its last use.
      if (!argv.empty() && (argv[0] == "databases" || argv[0] == "processes")) out.push_back(std::move(v));
    }
    // Entries keep the log's order, the oldest first, so seen[0] is the first call made after the
    // noted position.
    return out;
  }
  // A position to hand to requests() or logged() later. Take it before the action under test, or
  // that action's own entry falls outside the range.
  std::size_t log_size() { return rig().agent_log().size(); }
  // Counts entries, not occurrences: each comparison adds 0 or 1, so an entry holding the text
  // twice still counts once. It searches the raw text and so finds entries that requests() filters
  // out.
  std::size_t logged(const std::string& needle, std::size_t from) {
    std::size_t n = 0;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) n += log[i].find(needle) != std::string::npos;
    return n;
  }
};

// Takes base by value, so the shared kAt is never altered. A key in more replaces the one in base:
// with(rows, {{"offset", -1}}) turns the offset 0 into -1. Nested objects are replaced whole, not
// merged, and a null value sets the key to null rather than removing it.
json::Value with(json::Value base, const json::Value& more) {
  for (auto it = more.begin(); it != more.end(); ++it) base[it.key()] = it.value();
  return base;
}

// The least a command about one database needs. It is a complete payload for the catalog, sign-out
// and saved-queries commands and the base the others extend.
const json::Value kAt{{"workstationId", kWs}, {"databaseId", "pg-1"}};

// ---- the lines and inputs ------------------------------------------------------------------------------------------

TEST_F(DatabaseCalls, EveryCommandSendsItsWordsAndInputAsTheAgentLogsThem) {
  using Words = std::vector<std::string>;
  const std::string e = "\xC3\xA9";  // é, written literally
  // Each row pairs a payload with the exact call it must cause. Together they pin three rules:
  // callId stays in the app and is never sent, an optional argument that is null is treated as
  // absent, and longer or freely written content travels on standard input rather than among the
  // words.
  struct Case {
    std::string command;
    // Keys are given in varied order and with extras such as "extra" or "saved_at_ms", to show
    // that neither the order nor the unknown keys of a payload reach the agent.
    json::Value payload;
    // Order counts, since the whole list is compared: for rows it is name, schema, table, offset,
    // sort, directory, then the bare flags --descending and --filtered. Each value must arrive as
    // one word with nothing added, so "/srv/it's" and "app db" test the quoting on the way. A
    // false descending sends no flag.
    Words argv;         // as the agent received them, after its program
    // Compared byte for byte, so key order is part of the contract: a filter given as value,
    // operator, column must be sent as column, operator, value. An omitted cell or filter value is
    // written as null, and an empty schema is kept. The row key's members are expected in byte
    // order: "Zone", "b\c", "id", as Z is 0x5A, b 0x62 and i 0x69.
    std::string input;  // the standard input's bytes
  } cases[] = {
      {"database_list", json::Value{{"workstationId", kWs}}, {"databases", "list"}, ""},
      {"database_list",
       json::Value{{"workstationId", kWs}, {"directory", "/srv/it's"}, {"callId", "c-1"}},
       {"databases", "list", "--directory", "/srv/it's"},
       ""},
      {"database_catalog", kAt, {"databases", "catalog", "--database", "pg-1"}, ""},
      {"database_catalog",
       with(kAt, {{"pattern", "us%"}, {"name", nullptr}}),
       {"databases", "catalog", "--database", "pg-1", "--pattern", "us%"},
       ""},
      {"database_catalog",
       with(kAt, {{"name", "app db"}, {"pattern", "'x'"}, {"directory", "/srv/app"}, {"callId", "c-2"}}),
       {"databases", "catalog", "--database", "pg-1", "--name", "app db", "--pattern", "'x'", "--directory",
        "/srv/app"},
       ""},
      {"database_structure",
       with(kAt, {{"table", "users"}}),
       {"databases", "structure", "--database", "pg-1", "--table", "users"},
       ""},
      {"database_structure",
       with(kAt, {{"schema", "public"}, {"table", "users"}}),
       {"databases", "structure", "--database", "pg-1", "--schema", "public", "--table", "users"},
       ""},
      {"database_structure",
       with(kAt, {{"name", "app"}, {"schema", "public"}, {"table", "users"}, {"directory", "/srv/app"}}),
       {"databases", "structure", "--database", "pg-1", "--name", "app", "--schema", "public", "--table", "users",
        "--directory", "/srv/app"},
       ""},
      {"database_ddl",
       with(kAt, {{"name", "app"}, {"table", "t" + e}}),
       {"databases", "ddl", "--database", "pg-1", "--name", "app", "--table", "t" + e},
       ""},
      {"database_rows",
       with(kAt, {{"table", "users"}, {"offset", 0}, {"descending", false}}),
       {"databases", "rows", "--database", "pg-1", "--table", "users", "--offset", "0"},
       ""},
      {"database_rows",
       with(kAt, {{"table", "users"}, {"offset", 7}, {"descending", true}}),
       {"databases", "rows", "--database", "pg-1", "--table", "users", "--offset", "7", "--descending"},
       ""},
      {"database_rows",
       with(kAt, {{"table", "users"}, {"offset", 12}, {"sort", "name"}, {"descending", false}}),
       {"databases", "rows", "--database", "pg-1", "--table", "users", "--offset", "12", "--sort", "name"},
       ""},
      {"database_rows",
       with(kAt, {{"name", "app"},
                  {"schema", "public"},
                  {"table", "users"},
                  {"offset", 4294967295u},
                  {"sort", "name"},
                  {"descending", true},
                  {"filter", {{"value", "a\"b\\" + e}, {"operator", "equals"}, {"column", "name"}, {"extra", 1}}},
                  {"directory", "/srv/app"},
                  {"callId", "c-3"}}),
       {"databases", "rows", "--database", "pg-1", "--name", "app", "--schema", "public", "--table", "users",
        "--offset", "4294967295", "--sort", "name", "--directory", "/srv/app", "--descending", "--filtered"},
       "{\"column\":\"name\",\"operator\":\"equals\",\"value\":\"a\\\"b\\\\" + e + "\"}"},
      {"database_rows",
       with(kAt, {{"table", "users"},
                  {"offset", 0},
                  {"descending", false},
                  {"filter", {{"column", "x"}, {"operator", "is_null"}}}}),
       {"databases", "rows", "--database", "pg-1", "--table", "users", "--offset", "0", "--filtered"},
       R"({"column":"x","operator":"is_null","value":null})"},
      {"database_rows",
       with(kAt, {{"table", "users"}, {"offset", 0}, {"descending", false}, {"filter", nullptr}}),
       {"databases", "rows", "--database", "pg-1", "--table", "users", "--offset", "0"},
       ""},
      {"database_query",
       with(kAt, {{"statement", "  select '" + e + "'\n\t"}}),
       {"databases", "query", "--database", "pg-1"},
       "{\"text\":\"  select '" + e + "'\\n\\t\"}"},
      {"database_query",
       with(kAt, {{"name", "app"}, {"statement", "select 1"}, {"directory", "/srv/app"}, {"callId", "c-4"}}),
       {"databases", "query", "--database", "pg-1", "--name", "app", "--directory", "/srv/app"},
       R"({"text":"select 1"})"},
      {"database_update_cell",
       with(kAt, {{"change",
                   {{"value", "new \"" + e + "\"\n"},
                    {"key", {{"id", "7"}, {"Zone", nullptr}, {"b\\c", "x\x01"}}},
                    {"column", "title"},
                    {"table", "posts"},
                    {"schema", ""},
                    {"extra", true}}}}),
       {"databases", "update-cell", "--database", "pg-1"},
       "{\"schema\":\"\",\"table\":\"posts\",\"column\":\"title\",\"key\":{\"Zone\":null,\"b\\\\c\":\"x\\u0001\","
       "\"id\":\"7\"},\"value\":\"new \\\"" +
           e + "\\\"\\n\"}"},
      {"database_update_cell",
       with(kAt, {{"name", "app"},
                  {"change", {{"schema", "s"}, {"table", "t"}, {"column", "c"}, {"key", json::Value::object()}}},
                  {"directory", "/srv/app"}}),
       {"databases", "update-cell", "--database", "pg-1", "--name", "app", "--directory", "/srv/app"},
       R"({"schema":"s","table":"t","column":"c","key":{},"value":null})"},
      {"database_sign_in",
       with(kAt, {{"url", " postgres://u@h/db "}}),
       {"databases", "sign-in", "--database", "pg-1"},
       R"({"text":" postgres://u@h/db "})"},
      {"database_sign_out", kAt, {"databases", "sign-out", "--database", "pg-1"}, ""},
      {"database_saved_queries",
       with(kAt, {{"callId", "c-5"}}),
       {"databases", "saved-queries", "--database", "pg-1"},
       ""},
      {"database_save_query",
       with(kAt, {{"query", {{"text", ""}, {"name", " n "}, {"saved_at_ms", 5}}}}),
       {"databases", "save-query", "--database", "pg-1"},
       R"({"id":null,"name":" n ","text":""})"},
      {"database_save_query",
       with(kAt, {{"query", {{"id", "q-1"}, {"name", "n"}, {"text", "select 1"}}}}),
       {"databases", "save-query", "--database", "pg-1"},
       R"({"id":"q-1","name":"n","text":"select 1"})"},
      {"database_remove_query",
       with(kAt, {{"queryId", "q-1"}}),
       {"databases", "remove-query", "--database", "pg-1", "--query", "q-1"},
       ""},
      {"session_processes",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}},
       {"processes", "list", "--discussion", "d-1"},
       ""},
      {"session_process_read",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p-1"}, {"callId", "c-6"}},
       {"processes", "read", "--discussion", "d-1", "--process", "p-1"},
       ""},
      {"session_process_change",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p-1"}, {"action", "stop"}},
       {"processes", "stop", "--discussion", "d-1", "--process", "p-1"},
       ""},
      {"session_process_change",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p-1"}, {"action", "restart"}},
       {"processes", "restart", "--discussion", "d-1", "--process", "p-1"},
       ""},
  };
  // The cases run in one test and one sign-in, so each has to measure the log from its own
  // starting point.
  for (const auto& c : cases) {
    // The same command occurs several times in the table, so the payload is part of the name that
    // a failure prints.
    const auto name = c.command + " " + json::dump(c.payload);
    const auto before = log_size();
    auto answer = dispatch(c.command, c.payload);
    EXPECT_TRUE(answer) << name << ": " << json::dump(answer.error());
    const auto seen = requests(before);
    // Exactly one: a call sent twice would be as wrong as none, above all for commands that change
    // data. It is fatal because the next lines read seen[0].
    ASSERT_EQ(seen.size(), 1u) << name;
    // The vector becomes a JSON array, so the comparison covers the number of words and their
    // order as well as their text.
    EXPECT_EQ(seen[0].at("argv"), json::Value(c.argv)) << name;
    EXPECT_EQ(seen[0].at("stdin").get<std::string>(), c.input) << name;
  }
}

// ---- the window and the input checks come before any call ----------------------------------------------------------

TEST_F(DatabaseCalls, TheWindowDecidesFirstThenTheInputChecksAndOnlyThenTheConnection) {
  // The database id is well formed and only the workstation is unknown. An answer about the window
  // or the input therefore can't have come after a connection attempt.
  const json::Value nowhere{{"workstationId", "ws-nowhere"}, {"databaseId", "pg-1"}};
  // Database and process commands apply the same window rule but word the refusal differently, so
  // each needs its own expected value.
  const auto forbidden = failure("forbidden", "Open databases from the desktop session panel.");
  const auto forbidden_processes = failure("forbidden", "Open processes from the desktop session panel.");
  // The agent would take a value beginning with "-" for an option of its own.
  auto option_like = [](const std::string& value) {
    // The message quotes the offending value. With "app" as the name and "-t" as the table, the
    // answer must name "-t", the value at fault, and not the first one given.
    return failure("invalid_input", "\"" + value +
                                        "\" can't be used here: the workstation's agent would read a value beginning "
                                        "with \"-\" as an option.");
  };
  // One payload is tried from several windows. The inputs that are bad in themselves, such as the
  // name "--app", show the order of the checks: "web-1" is told the window is wrong, while "main"
  // gets as far as hearing about the value.
  struct Case {
    std::string command;
    // What counts as blank goes beyond the ASCII space: a statement of spaces and a newline is
    // refused as empty, and so is a URL of the bytes C2 A0, the no-break space.
    json::Value payload;
    // The window match is exact and case-sensitive: "main" may call and "Main" may not. For
    // popouts the prefix with its hyphen decides, so "popout-" passes even with nothing after it,
    // while "popout" does not.
    std::vector<std::pair<std::string, json::Value>> labels;  // label, answer
  } cases[] = {
      {"database_catalog",
       with(nowhere, {{"name", "--app"}}),
       {{"web-1", forbidden}, {"main", option_like("--app")}}},
      {"database_rows",
       with(nowhere, {{"name", "app"}, {"table", "-t"}, {"offset", 0}, {"descending", false}}),
       {{"popout-2", option_like("-t")}}},
      // An unknown workstation: a dial would answer a connection failure, so these answers come before it.
      {"database_query",
       with(nowhere, {{"statement", " \n "}}),
       {{"web-1", forbidden},
        {"Main", forbidden},
        {"popout", forbidden},
        {"main", failure("invalid_input", "Enter a query.")},
        {"popout-", failure("invalid_input", "Enter a query.")},
        {"popout-2", failure("invalid_input", "Enter a query.")}}},
      {"database_sign_in",
       with(nowhere, {{"url", "\xC2\xA0"}}),
       {{"web-1", forbidden}, {"main", failure("invalid_input", "Enter a connection URL.")}}},
      {"database_save_query",
       with(nowhere, {{"query", {{"name", "\n "}, {"text", "select 1"}}}}),
       {{"Main", forbidden}, {"popout-2", failure("invalid_input", "Name the query.")}}},
      {"database_list", json::Value{{"workstationId", "ws-nowhere"}}, {{"web-1", forbidden}, {"Main", forbidden}}},
      {"session_processes",
       json::Value{{"workstationId", "ws-nowhere"}, {"discussionId", "d-1"}},
       {{"web-1", forbidden_processes}, {"Main", forbidden_processes}}},
      {"session_process_change",
       json::Value{{"workstationId", "ws-nowhere"}, {"discussionId", "d-1"}, {"processId", "p"}, {"action", "stop"}},
       {{"web-1", forbidden_processes}}},
  };
  // Stays the starting point to the end of the test, so the last count covers the refused calls of
  // the table as well as the later ones.
  const auto before = log_size();
  for (const auto& c : cases) {
    for (const auto& [label, want] : c.labels) {
      auto answer = dispatch(c.command, c.payload, label);
      // Fatal, because reading error() makes sense only on a failed answer.
      ASSERT_FALSE(answer) << c.command << " from " << label;
      EXPECT_EQ(answer.error(), want) << c.command << " from " << label;
    }
  }
  // A right answer isn't enough: a command could refuse and still have sent its request. The log
  // shows that none did.
  EXPECT_TRUE(requests(before).empty());
  // The same windows reach the agent once the input is good.
  for (const std::string label : {"main", "popout-", "popout-2"}) {
    // Now with the workstation that exists, so these three calls go all the way and add three
    // entries to the log.
    auto answer = dispatch("database_query", with(kAt, {{"statement", "select 1"}}), label);
    EXPECT_TRUE(answer) << label << ": " << json::dump(answer.error());
  }
  for (const std::string label : {"Main", "web-1"}) {
    // Good input and a reachable workstation don't help a window that isn't allowed; the answer is
    // the same as with bad input.
    auto answer = dispatch("database_query", with(kAt, {{"statement", "select 1"}}), label);
    ASSERT_FALSE(answer) << label;
    EXPECT_EQ(answer.error(), forbidden) << label;
  }
  // Three allowed labels, one call each. The two refused ones and the whole table above add
  // nothing.
  EXPECT_EQ(requests(before).size(), 3u);
}

// These are refused while the arguments are being decoded, before a command's own checks. The
// answer names the argument and the command, and the agent hears nothing.
TEST_F(DatabaseCalls, ArgumentsTheirTypesRefuseAnswerTheDispatchersTextAndCallNothing) {
  // A complete and valid rows payload. Each case built on it spoils one key, so the refusal can
  // only be about that key.
  const json::Value rows = with(kAt, {{"table", "t"}, {"offset", 0}, {"descending", false}});
  struct Case {
    std::string command;
    // Several values sit just past a limit: the offset 4294967296 is one more than 4294967295, the
    // largest 32-bit unsigned number, which the first test sends successfully. Others are near
    // misses in kind: a row key's value must be text or null, so the number 7 and the boolean true
    // are refused.
    json::Value payload;
    // Only the beginning is compared. Where the cause matters it is spelled out, as with "missing
    // field `column`" or "unknown variant `EQUALS`", which also shows that operators are
    // case-sensitive; elsewhere the prefix stops after the command's name and leaves the rest of
    // the text free.
    std::string starts;
  } cases[] = {
      {"database_rows", with(kAt, {{"table", "t"}, {"offset", 0}}),
       "invalid args `descending` for command `database_rows`: command database_rows missing required key descending"},
      {"database_rows", with(rows, {{"offset", -1}}), "invalid args `offset` for command `database_rows`: "},
      {"database_rows", with(rows, {{"offset", 4294967296u}}), "invalid args `offset` for command `database_rows`: "},
      {"database_rows", with(rows, {{"offset", 1.5}}), "invalid args `offset` for command `database_rows`: "},
      {"database_rows", with(rows, {{"filter", {{"column", ""}, {"operator", "equals"}}}}),
       "invalid args `filter` for command `database_rows`: "},
      {"database_rows", with(rows, {{"filter", {{"column", "c"}, {"operator", "EQUALS"}}}}),
       "invalid args `filter` for command `database_rows`: unknown variant `EQUALS`"},
      {"database_rows", with(rows, {{"filter", {{"column", "c"}, {"operator", "equals"}, {"value", 3}}}}),
       "invalid args `filter` for command `database_rows`: "},
      {"database_rows", with(rows, {{"filter", {{"operator", "equals"}}}}),
       "invalid args `filter` for command `database_rows`: missing field `column`"},
      {"database_structure", with(kAt, {{"table", "a\nb"}}), "invalid args `table` for command `database_structure`: "},
      {"database_structure", with(kAt, {{"table", std::string(1025, 't')}}),
       "invalid args `table` for command `database_structure`: "},
      {"database_catalog", with(kAt, {{"name", "a\nb"}}), "invalid args `name` for command `database_catalog`: "},
      {"database_query", with(kAt, {{"name", ""}, {"statement", "x"}}),
       "invalid args `name` for command `database_query`: "},
      {"database_update_cell",
       with(kAt, {{"change", {{"schema", ""}, {"table", "t"}, {"column", "c"}, {"key", {{"id", 7}}}}}}),
       "invalid args `change` for command `database_update_cell`: "},
      {"database_update_cell",
       with(kAt, {{"change", {{"schema", ""}, {"table", "t"}, {"column", "c"}, {"key", {{"ok", true}}}}}}),
       "invalid args `change` for command `database_update_cell`: "},
      {"database_update_cell",
       with(kAt, {{"change", {{"schema", ""}, {"table", ""}, {"column", "c"}, {"key", json::Value::object()}}}}),
       "invalid args `change` for command `database_update_cell`: "},
      {"database_update_cell",
       with(kAt, {{"change", {{"table", "t"}, {"column", "c"}, {"key", json::Value::object()}}}}),
       "invalid args `change` for command `database_update_cell`: missing field `schema`"},
      {"database_save_query", with(kAt, {{"query", {{"id", "a/b"}, {"name", "n"}, {"text", "t"}}}}),
       "invalid args `query` for command `database_save_query`: "},
      {"database_save_query", with(kAt, {{"query", {{"id", std::string(65, 'q')}, {"name", "n"}, {"text", "t"}}}}),
       "invalid args `query` for command `database_save_query`: "},
      {"database_save_query", with(kAt, {{"query", {{"name", "n"}}}}),
       "invalid args `query` for command `database_save_query`: missing field `text`"},
      {"database_save_query", with(kAt, {{"query", nullptr}}),
       "invalid args `query` for command `database_save_query`: "},
      {"database_remove_query", with(kAt, {{"queryId", ""}}),
       "invalid args `queryId` for command `database_remove_query`: "},
      {"session_process_change",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p"}, {"action", "kill"}},
       "invalid args `action` for command `session_process_change`: unknown variant `kill`"},
  };
  const auto before = log_size();
  for (const auto& c : cases) {
    // Sent from the default label "main", an allowed window, so the window rule can't be what
    // refuses the call.
    auto answer = dispatch(c.command, c.payload);
    ASSERT_FALSE(answer) << c.command << " " << json::dump(c.payload);
    // Checks the form before the text: a decoding refusal is a bare string, not the object
    // failure() builds, and reading an object as a string below would throw.
    ASSERT_TRUE(answer.error().is_string()) << json::dump(answer.error());
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.starts)) << answer.error().get<std::string>();
  }
  // Checked once for the whole table, as no case in it may reach the agent.
  EXPECT_TRUE(requests(before).empty());
}

// ---- the 1 MiB cap on the documents --------------------------------------------------------------------------------

TEST_F(DatabaseCalls, DocumentsOfExactlyOneMebibytePassAndOneByteMoreIsRefusedWithoutACall) {
  // Each builder makes the command's payload whose document has `pad` letters in its one free text.
  struct Case {
    // One case for each command that sends a document. The limit holds for all of them, but the
    // message differs: a query and a connection URL are named, the others are just "the request".
    std::string command;
    // Measured from a literal that must match the document the command writes, key order and nulls
    // included. {"text":""} has 11 bytes, so 1048576 - 11 = 1048565 letters fill the cap exactly.
    // If a command's document changes its shape, this literal has to follow.
    std::size_t fixed;  // the document's bytes without the padding
    std::function<json::Value(std::size_t)> payload;
    // The message expected when the document is one byte over.
    std::string too_large;
  } cases[] = {
      {"database_query", std::string(R"({"text":""})").size(),
       [](std::size_t pad) {
         // A plain ASCII letter needs no escape in JSON and takes one byte, so each unit of
         // padding adds exactly one byte to the document. A quote or a newline would add two.
         return with(kAt, {{"statement", std::string(pad, 'a')}});
       },
       "The query is larger than 1 MiB."},
      {"database_sign_in", std::string(R"({"text":""})").size(),
       [](std::size_t pad) {
         // The URL is sent under the key "text", as the query is, which is why both cases have the
         // same fixed size.
         return with(kAt, {{"url", std::string(pad, 'u')}});
       },
       "The connection URL is larger than 1 MiB."},
      {"database_update_cell", std::string(R"({"schema":"","table":"t","column":"c","key":{},"value":""})").size(),
       [](std::size_t pad) {
         // The row key stays empty, leaving the cell's value as the only text that grows. The
         // document around it has 58 bytes.
         return with(kAt, {{"change",
                            {{"schema", ""},
                             {"table", "t"},
                             {"column", "c"},
                             {"key", json::Value::object()},
                             {"value", std::string(pad, 'v')}}}});
       },
       "The request is larger than 1 MiB."},
      {"database_rows", std::string(R"({"column":"c","operator":"contains","value":""})").size(),
       [](std::size_t pad) {
         // Only the filter counts towards the cap, because table and offset travel as words. Its
         // document has 47 bytes without the padding.
         return with(kAt, {{"table", "t"},
                           {"offset", 0},
                           {"descending", false},
                           {"filter", {{"column", "c"}, {"operator", "contains"}, {"value", std::string(pad, 'f')}}}});
       },
       "The request is larger than 1 MiB."},
      {"database_save_query", std::string(R"({"id":null,"name":"n","text":""})").size(),
       [](std::size_t pad) {
         // The payload gives no id, but the document still writes "id":null, and those bytes
         // count: 32 without the padding.
         return with(kAt, {{"query", {{"name", "n"}, {"text", std::string(pad, 's')}}}});
       },
       "The request is larger than 1 MiB."},
  };
  for (const auto& c : cases) {
    // Taken per case, so that the single request expected below is the one this case made.
    const auto before = log_size();
    // With this padding the document is exactly as large as the cap, which is still allowed.
    auto exact = dispatch(c.command, c.payload(kCap - c.fixed));
    EXPECT_TRUE(exact) << c.command << ": " << json::dump(exact.error());
    auto seen = requests(before);
    ASSERT_EQ(seen.size(), 1u) << c.command;
    // Confirms the arithmetic as well as the command: were the fixed size off by a byte, the size
    // the agent received would not be the cap, and the test below would no longer probe the true
    // limit.
    EXPECT_EQ(seen[0].at("stdin").get<std::string>().size(), kCap) << c.command;

    // A second position is needed, since the accepted call above has already added its entry.
    const auto after = log_size();
    // One letter more makes 1048577 bytes, the smallest document that is too large.
    auto over = dispatch(c.command, c.payload(kCap - c.fixed + 1));
    ASSERT_FALSE(over) << c.command;
    EXPECT_EQ(over.error(), failure("invalid_input", c.too_large)) << c.command;
    // The refusal has to come before the call, so nothing oversized is sent only to be rejected
    // afterwards.
    EXPECT_TRUE(requests(after).empty()) << c.command;
  }
}

// ---- the replies ---------------------------------------------------------------------------------------------------

struct Reply {
  // Says what is special about the reply; it appears in failure messages only.
  std::string name;
  // The raw text rather than a JSON value, because some cases can't be expressed as one: a
  // repeated key, a second document after the first, 5432.0 where an integer is due.
  std::string out;
  std::optional<json::Value> answer;  // none: unexpected_reply
};

// Strict reading and tolerant reading are both pinned here. Unknown keys are dropped silently, but
// a missing, repeated or mistyped known key spoils the reply. Optional keys that are absent are
// written as null, so the front end always finds the full set.
TEST_F(DatabaseCalls, EachCommandReadsItsReplyStrictlyAndWritesEveryKey) {
  // The counterpart of kDatabase with each optional key present and an unknown one added. Its port
  // is 0, the lowest value accepted, and the credentials case below spoils this text because
  // kDatabase has no such key.
  const std::string full_database =
      R"({"id":"my-1","engine":"mysql","source":"settings","port":0,"state":"needs_sign_in","version":"8.0",)"
      R"("error":"x","is_signed_in":true,"sign_in_example":"mysql://","worktree":"w","credentials":"default",)"
      R"("unknown":[1,2]})";
  // What kDatabase must turn into: version, error, worktree and credentials are absent from the
  // reply and come out as null.
  const json::Value database_out{
      {"id", "pg-1"},        {"engine", "postgres"},  {"source", "project"},
      {"port", 5432},        {"state", "running"},    {"version", nullptr},
      {"error", nullptr},    {"is_signed_in", false}, {"sign_in_example", "postgres://user@host/db"},
      {"worktree", nullptr}, {"credentials", nullptr}};
  // What kProcess must turn into, with port and exitStatus filled in as null. Note the keys: the
  // process records use startedAtMs and logPath where the database ones use names such as
  // sign_in_example.
  const json::Value process_out{{"id", "p-1"},
                                {"name", "web"},
                                {"command", "npm start"},
                                {"port", nullptr},
                                {"state", "running"},
                                {"exitStatus", nullptr},
                                {"startedAtMs", 1700000000000},
                                {"logPath", "/tmp/p.log"},
                                {"directory", "/srv/app"},
                                {"output", "ok"}};
  // Makes a bad reply from a good one by a single change, so the case fails for that reason alone.
  // The needle has to occur in the text, as replace() throws when find() reports no match.
  auto edit = [](std::string text, const std::string& from, const std::string& to) {
    // Changes the first match only, so needles are chosen to hit the right spot: postgres" with
    // its closing quote finds the engine, not the URL, where a colon follows the word. Replacing
    // the first { by {"id":"p-0", gives a record with its id twice.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Command {
    std::string command;
    json::Value payload;
    // The script file to rewrite for each reply. Its prefix also tells whether the database or the
    // process wording is expected.
    std::string script;
    // The first entries are replies the command must accept; the ones without an answer each break
    // one rule. Numeric limits are tested from both sides where they matter: a process port of
    // 65535 is accepted and 65536 is not, and an exit status of 2147483648 is one past the largest
    // signed 32-bit number.
    std::vector<Reply> replies;
  } commands[] = {
      {"database_list",
       json::Value{{"workstationId", kWs}},
       "databases-list",
       {{"empty", R"({"databases":[]})",
         json::Value{{"databases", json::Value::array()}, {"preferred", nullptr}, {"docker_error", nullptr}}},
        {"one minimal, one full, a preferred one",
         R"({"databases":[)" + kDatabase + "," + full_database +
             R"(],"preferred":{"database_id":"my-1","name":"app","x":1},"docker_error":"no docker","extra":1})",
         json::Value{{"databases",
                      {database_out,
                       {{"id", "my-1"},
                        {"engine", "mysql"},
                        {"source", "settings"},
                        {"port", 0},
                        {"state", "needs_sign_in"},
                        {"version", "8.0"},
                        {"error", "x"},
                        {"is_signed_in", true},
                        {"sign_in_example", "mysql://"},
                        {"worktree", "w"},
                        {"credentials", "default"}}}},
                     {"preferred", {{"database_id", "my-1"}, {"name", "app"}}},
                     {"docker_error", "no docker"}}},
        {"preferred null", R"({"databases":[],"preferred":null})",
         json::Value{{"databases", json::Value::array()}, {"preferred", nullptr}, {"docker_error", nullptr}}},
        {"an unknown engine", R"({"databases":[)" + edit(kDatabase, "postgres\"", "sqlite\"") + "]}", std::nullopt},
        {"an unknown state", R"({"databases":[)" + edit(kDatabase, "\"running\"", "\"paused\"") + "]}", std::nullopt},
        {"an unknown credentials word", R"({"databases":[)" + edit(full_database, "\"default\"", "\"root\"") + "]}",
         std::nullopt},
        {"port 65536", R"({"databases":[)" + edit(kDatabase, "5432", "65536") + "]}", std::nullopt},
        {"port -1", R"({"databases":[)" + edit(kDatabase, "5432", "-1") + "]}", std::nullopt},
        {"port as a float", R"({"databases":[)" + edit(kDatabase, "5432", "5432.0") + "]}", std::nullopt},
        {"no sign_in_example",
         R"({"databases":[)" + edit(kDatabase, ",\"sign_in_example\":\"postgres://user@host/db\"", "") + "]}",
         std::nullopt},
        {"an id of 65 characters", R"({"databases":[)" + edit(kDatabase, "pg-1", std::string(65, 'p')) + "]}",
         std::nullopt},
        {"an id with a slash", R"({"databases":[)" + edit(kDatabase, "pg-1", "pg/1") + "]}", std::nullopt},
        {"a preferred one without a name", R"({"databases":[],"preferred":{"database_id":"pg-1"}})", std::nullopt},
        {"a repeated key", R"({"databases":[],"databases":[]})", std::nullopt},
        {"one bad entry among good ones",
         R"({"databases":[)" + kDatabase + "," + edit(kDatabase, "5432", "\"5432\"") + "," + kDatabase + "]}",
         std::nullopt}}},
      {"database_catalog",
       kAt,
       "databases-catalog",
       {{"no tables", R"({"databases":["a","b"],"database":"a","tables":[],"has_more_tables":false})",
         json::Value{{"databases", {"a", "b"}},
                     {"database", "a"},
                     {"tables", json::Value::array()},
                     {"has_more_tables", false}}},
        {"tables in the agent's order, a kind never seen, negative estimates",
         R"({"databases":[],"database":"a","tables":[{"schema":"s","name":"z","kind":"hypertable","row_estimate":-1},)"
         R"({"schema":"s","name":"a","kind":"view","x":0}],"has_more_tables":true})",
         json::Value{{"databases", json::Value::array()},
                     {"database", "a"},
                     {"tables",
                      {{{"schema", "s"}, {"name", "z"}, {"kind", "hypertable"}, {"row_estimate", -1}},
                       {{"schema", "s"}, {"name", "a"}, {"kind", "view"}, {"row_estimate", nullptr}}}},
                     {"has_more_tables", true}}},
        {"no has_more_tables", R"({"databases":[],"database":"a","tables":[]})", std::nullopt},
        {"a fractional estimate",
         R"({"databases":[],"database":"a","tables":[{"schema":"s","name":"t","kind":"t","row_estimate":1.5}],)"
         R"("has_more_tables":false})",
         std::nullopt},
        {"an estimate as a string",
         R"({"databases":[],"database":"a","tables":[{"schema":"s","name":"t","kind":"t","row_estimate":"9"}],)"
         R"("has_more_tables":false})",
         std::nullopt},
        {"a table without kind",
         R"({"databases":[],"database":"a","tables":[{"schema":"s","name":"t"}],"has_more_tables":false})",
         std::nullopt}}},
      {"database_structure",
       with(kAt, {{"table", "t"}}),
       "databases-structure",
       {{"empty lists, no redis", R"({"kind":"table","columns":[],"indexes":[]})",
         json::Value{{"kind", "table"},
                     {"columns", json::Value::array()},
                     {"indexes", json::Value::array()},
                     {"redis", nullptr}}},
        {"a bare column, a full one, an index, redis details",
         R"({"kind":"k","columns":[{"name":"a","type":"int","is_nullable":false},{"name":"b","type":"text",)"
         R"("is_nullable":true,"default":"''","primary_key_position":4294967295,"references":{"schema":"s",)"
         R"("table":"u","column":"id","x":1}}],"indexes":[{"name":"i","kind":"btree","columns":["b","a"]}],)"
         R"("redis":{"type":"hash","ttl_seconds":-1},"other":{}})",
         json::Value{{"kind", "k"},
                     {"columns",
                      {{{"name", "a"},
                        {"type", "int"},
                        {"is_nullable", false},
                        {"default", nullptr},
                        {"primary_key_position", nullptr},
                        {"references", nullptr}},
                       {{"name", "b"},
                        {"type", "text"},
                        {"is_nullable", true},
                        {"default", "''"},
                        {"primary_key_position", 4294967295u},
                        {"references", {{"schema", "s"}, {"table", "u"}, {"column", "id"}}}}}},
                     {"indexes", {{{"name", "i"}, {"kind", "btree"}, {"columns", {"b", "a"}}}}},
                     {"redis", {{"type", "hash"}, {"ttl_seconds", -1}, {"length", nullptr}}}}},
        {"no indexes", R"({"kind":"table","columns":[]})", std::nullopt},
        {"a column without is_nullable", R"({"kind":"t","columns":[{"name":"a","type":"int"}],"indexes":[]})",
         std::nullopt},
        {"is_nullable as a string",
         R"({"kind":"t","columns":[{"name":"a","type":"int","is_nullable":"true"}],"indexes":[]})", std::nullopt},
        {"a position of -1",
         R"({"kind":"t","columns":[{"name":"a","type":"int","is_nullable":true,"primary_key_position":-1}],)"
         R"("indexes":[]})",
         std::nullopt},
        {"a position of 4294967296",
         R"({"kind":"t","columns":[{"name":"a","type":"int","is_nullable":true,"primary_key_position":4294967296}],)"
         R"("indexes":[]})",
         std::nullopt},
        {"a reference without its column",
         R"({"kind":"t","columns":[{"name":"a","type":"int","is_nullable":true,"references":{"schema":"s",)"
         R"("table":"u"}}],"indexes":[]})",
         std::nullopt},
        {"redis details without a type", R"({"kind":"t","columns":[],"indexes":[],"redis":{"length":3}})",
         std::nullopt},
        {"a second document", R"({"kind":"t","columns":[],"indexes":[]} {})", std::nullopt}}},
      {"database_ddl",
       with(kAt, {{"table", "t"}}),
       "databases-ddl",
       {{"an empty text", R"({"text":""})", json::Value{{"text", ""}}},
        {"a null text", R"({"text":null})", std::nullopt}}},
      {"database_update_cell",
       with(kAt, {{"change", {{"schema", ""}, {"table", "t"}, {"column", "c"}, {"key", json::Value::object()}}}}),
       "databases-update-cell",
       {{"none changed", R"({"affected_rows":0,"extra":"x"})", json::Value{{"affected_rows", 0}}},
        {"minus one", R"({"affected_rows":-1})", json::Value{{"affected_rows", -1}}},
        {"as a string", R"({"affected_rows":"1"})", std::nullopt},
        {"twice", R"({"affected_rows":1,"affected_rows":1})", std::nullopt}}},
      {"database_rows",
       with(kAt, {{"table", "t"}, {"offset", 0}, {"descending", false}}),
       "databases-rows",
       {{"a short row, optional keys given and not",
         R"({"columns":["a","b"],"rows":[["x"]],"has_more_rows":true,"has_cut_cells":false,"affected_rows":-1,)"
         R"("command":null,"history_error":"full","extra":[]})",
         json::Value{{"columns", {"a", "b"}},
                     {"rows", {{"x"}}},
                     {"has_more_rows", true},
                     {"has_cut_cells", false},
                     {"affected_rows", -1},
                     {"command", nullptr},
                     {"total_rows", nullptr},
                     {"history_error", "full"}}},
        {"no has_cut_cells", R"({"columns":[],"rows":[],"has_more_rows":false})", std::nullopt},
        {"a boolean cell", R"({"columns":["a"],"rows":[[true]],"has_more_rows":false,"has_cut_cells":false})",
         std::nullopt}}},
      {"database_query",
       with(kAt, {{"statement", "update t set a = 1"}}),
       "databases-query",
       {{"a statement's grid",
         R"({"columns":[],"rows":[],"has_more_rows":false,"has_cut_cells":false,"affected_rows":3,)"
         R"("command":"UPDATE","total_rows":3})",
         json::Value{{"columns", json::Value::array()},
                     {"rows", json::Value::array()},
                     {"has_more_rows", false},
                     {"has_cut_cells", false},
                     {"affected_rows", 3},
                     {"command", "UPDATE"},
                     {"total_rows", 3},
                     {"history_error", nullptr}}},
        {"total_rows as a float",
         R"({"columns":[],"rows":[],"has_more_rows":false,"has_cut_cells":false,)"
         R"("total_rows":3.0})",
         std::nullopt}}},
      {"database_sign_in",
       with(kAt, {{"url", "postgres://u@h/db"}}),
       "databases-sign-in",
       {{"the database", kDatabase, database_out}, {"a list instead", R"({"databases":[]})", std::nullopt}}},
      {"database_sign_out",
       kAt,
       "databases-sign-out",
       {{"an object with keys", R"({"ok":true,"ok":false})", json::Value::object()},
        {"null", "null", std::nullopt},
        {"a string", R"("done")", std::nullopt},
        {"a number", "3", std::nullopt}}},
      {"database_saved_queries",
       kAt,
       "databases-saved-queries",
       {{"two empty lists", R"({"saved":[],"history":[]})",
         json::Value{{"saved", json::Value::array()}, {"history", json::Value::array()}}},
        {"entries in the agent's order",
         R"({"history":[{"text":"b","ran_at_ms":2,"succeeded":false},{"text":"a","ran_at_ms":1,"succeeded":true}],)"
         R"("saved":[{"id":"q-2","name":"n","text":"t","saved_at_ms":-5,"x":1}]})",
         json::Value{{"saved", {{{"id", "q-2"}, {"name", "n"}, {"text", "t"}, {"saved_at_ms", -5}}}},
                     {"history",
                      {{{"text", "b"}, {"ran_at_ms", 2}, {"succeeded", false}},
                       {{"text", "a"}, {"ran_at_ms", 1}, {"succeeded", true}}}}}},
        {"no history", R"({"saved":[]})", std::nullopt},
        {"a history entry without succeeded", R"({"saved":[],"history":[{"text":"a","ran_at_ms":1}]})", std::nullopt},
        {"a saved id with a space", R"({"saved":[{"id":"q 1","name":"n","text":"t","saved_at_ms":1}],"history":[]})",
         std::nullopt}}},
      {"database_save_query",
       with(kAt, {{"query", {{"name", "n"}, {"text", "t"}}}}),
       "databases-save-query",
       {{"the saved query", R"({"id":"q-9","name":"n","text":"t","saved_at_ms":7})",
         json::Value{{"id", "q-9"}, {"name", "n"}, {"text", "t"}, {"saved_at_ms", 7}}},
        {"saved_at_ms as a string", R"({"id":"q-9","name":"n","text":"t","saved_at_ms":"7"})", std::nullopt}}},
      {"database_remove_query",
       with(kAt, {{"queryId", "q-1"}}),
       "databases-remove-query",
       {{"empty", "{}", json::Value::object()},
        {"with keys", R"({"removed":"q-1"})", json::Value::object()},
        {"a string", R"("removed")", std::nullopt}}},
      {"session_processes",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}},
       "processes-list",
       {{"empty", "[]", json::Value::array()},
        {"two in the agent's order, an exit status, a port, unknown keys dropped",
         "[" +
             edit(edit(kProcess, "\"running\"", "\"exited\",\"exitStatus\":-9,\"port\":65535,\"pid\":4"), "p-1",
                  "p-2") +
             "," + kProcess + "]",
         json::Value{{{"id", "p-2"},
                      {"name", "web"},
                      {"command", "npm start"},
                      {"port", 65535},
                      {"state", "exited"},
                      {"exitStatus", -9},
                      {"startedAtMs", 1700000000000},
                      {"logPath", "/tmp/p.log"},
                      {"directory", "/srv/app"},
                      {"output", "ok"}},
                     process_out}},
        {"one without output", "[" + kProcess + "," + edit(kProcess, ",\"output\":\"ok\"", "") + "]", std::nullopt},
        {"port 65536", "[" + edit(kProcess, "\"state\"", "\"port\":65536,\"state\"") + "]", std::nullopt},
        {"a state never named", "[" + edit(kProcess, "\"running\"", "\"sleeping\"") + "]", std::nullopt},
        {"an exit status beyond 32 bits",
         "[" + edit(kProcess, "\"state\"", "\"exitStatus\":2147483648,\"state\"") + "]", std::nullopt},
        {"a negative start", "[" + edit(kProcess, "1700000000000", "-1") + "]", std::nullopt},
        {"a process id of 241 characters", "[" + edit(kProcess, "p-1", std::string(241, 'p')) + "]", std::nullopt},
        {"one record, not a list", kProcess, std::nullopt},
        {"a second document", "[] []", std::nullopt}}},
      {"session_process_read",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p-1"}},
       "processes-read",
       {{"the record", kProcess, process_out}, {"a list", "[" + kProcess + "]", std::nullopt}}},
      {"session_process_change",
       json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"processId", "p-1"}, {"action", "restart"}},
       "processes-restart",
       {{"the record", kProcess, process_out},
        {"a repeated id", edit(kProcess, "{", "{\"id\":\"p-0\","), std::nullopt}}},
  };
  for (const auto& c : commands) {
    const bool processes = c.script.starts_with("processes-");
    // All unreadable replies of a command give this same answer. It doesn't say which part was
    // wrong, so the case's name in the failure message is the only pointer.
    const auto unreadable = failure("unexpected_reply", processes ? kProcessesUnreadable : kUnreadable);
    for (const auto& r : c.replies) {
      // Blank lines before and after the reply must not matter. More content after it does: a
      // second document, as in "[] []", makes the reply unreadable.
      script(c.script, "\n" + r.out + "\n\n");
      auto answer = dispatch(c.command, c.payload);
      // A case either has an expected answer or must end as unreadable. The exit status is 0 in
      // both, so the reply's content alone decides.
      if (r.answer) {
        ASSERT_TRUE(answer) << c.command << ", " << r.name << ": " << json::dump(answer.error());
        // A whole-value comparison: an unknown key passed through or an optional one left out
        // fails it just as a wrong value would. Lists must keep the agent's order.
        EXPECT_EQ(*answer, *r.answer) << c.command << ", " << r.name << ": " << json::dump(*answer);
      } else {
        ASSERT_FALSE(answer) << c.command << ", " << r.name << ": " << json::dump(*answer);
        // One bad entry is enough to lose the whole list. The command doesn't return the good
        // ones, as that would hide that something was left out.
        EXPECT_EQ(answer.error(), unreadable) << c.command << ", " << r.name;
      }
    }
  }
}

// The order of judgement is the same for all commands: first whether the output is a failure
// document, then the exit status, and only then whether the reply can be read.
TEST_F(DatabaseCalls, AFailureDocumentBeatsTheExitStatusWhichBeatsTheReply) {
  // kAgentFailure as the app must hand it on: code, message and session_absent taken over
  // unchanged from under the "error" key.
  const auto agent = failure("no_such_table", "The table is gone.", true);
  struct Command {
    std::string command;
    json::Value payload;
    // Also the key into kGoodReplies, from which one case takes the command's own valid reply.
    std::string script;
  } commands[] = {
      {"database_list", json::Value{{"workstationId", kWs}}, "databases-list"},
      {"database_catalog", kAt, "databases-catalog"},
      {"database_structure", with(kAt, {{"table", "t"}}), "databases-structure"},
      {"database_ddl", with(kAt, {{"table", "t"}}), "databases-ddl"},
      {"database_rows", with(kAt, {{"table", "t"}, {"offset", 0}, {"descending", false}}), "databases-rows"},
      {"database_query", with(kAt, {{"statement", "select 1"}}), "databases-query"},
      {"database_update_cell",
       with(kAt, {{"change", {{"schema", ""}, {"table", "t"}, {"column", "c"}, {"key", json::Value::object()}}}}),
       "databases-update-cell"},
      {"database_sign_in", with(kAt, {{"url", "u"}}), "databases-sign-in"},
      {"database_sign_out", kAt, "databases-sign-out"},
      {"database_saved_queries", kAt, "databases-saved-queries"},
      {"database_save_query", with(kAt, {{"query", {{"name", "n"}, {"text", "t"}}}}), "databases-save-query"},
      {"database_remove_query", with(kAt, {{"queryId", "q"}}), "databases-remove-query"},
      {"session_processes", json::Value{{"workstationId", kWs}, {"discussionId", "d"}}, "processes-list"},
      {"session_process_read", json::Value{{"workstationId", kWs}, {"discussionId", "d"}, {"processId", "p"}},
       "processes-read"},
      {"session_process_change",
       json::Value{{"workstationId", kWs}, {"discussionId", "d"}, {"processId", "p"}, {"action", "stop"}},
       "processes-stop"},
  };
  for (const auto& c : commands) {
    const bool processes = c.script.starts_with("processes-");
    // For an exit other than 0, or none, when the agent left no failure document. Unlike the
    // unreadable answer, here even the code differs between databases and processes.
    const auto unavailable = processes ? failure("processes_unavailable", kProcessesUnavailable)
                                       : failure("databases_unavailable", kUnavailable);
    const auto unreadable = failure("unexpected_reply", processes ? kProcessesUnreadable : kUnreadable);
    // The cases separate the three stages. A lone failure document wins with exit 0, with exit 1
    // and when killed. With a second line after it, it no longer counts as one, so exit 1 gives
    // "unavailable" and exit 0 gives "unreadable". A perfectly good reply with exit 2 is still
    // "unavailable".
    struct Case {
      std::string name;
      std::string out;
      // None means killed and is treated like a non-zero exit: with an empty output both give
      // "unavailable", whereas exit 0 gives "unreadable".
      std::optional<int> exit;
      json::Value want;
    } cases[] = {
        {"a failure document, exit 0", " " + kAgentFailure + "\n", 0, agent},
        {"a failure document, exit 1", kAgentFailure + "\n", 1, agent},
        {"a failure document, killed", kAgentFailure, std::nullopt, agent},
        {"a failure document and a line more, exit 1", kAgentFailure + "\n{}\n", 1, unavailable},
        {"a failure document and a line more, exit 0", kAgentFailure + "\n{}\n", 0, unreadable},
        {"the good reply, exit 2", kGoodReplies.at(c.script) + "\n", 2, unavailable},
        {"nothing, exit 1", "", 1, unavailable},
        {"nothing, killed", "", std::nullopt, unavailable},
        {"nothing, exit 0", "", 0, unreadable},
    };
    for (const auto& k : cases) {
      // No line end is added here, unlike in the reply test, so the output is exactly what the
      // case says, down to an empty one.
      script(c.script, k.out, k.exit);
      auto answer = dispatch(c.command, c.payload);
      ASSERT_FALSE(answer) << c.command << ", " << k.name;
      EXPECT_EQ(answer.error(), k.want) << c.command << ", " << k.name;
    }
  }
}

// ---- cancellation --------------------------------------------------------------------------------------------------

TEST_F(DatabaseCalls, CancellingByCallIdEndsTheCallAndTheAgentSeesTheCancel) {
  // One database and one process command, as both families must support cancelling. Each payload
  // carries a callId, the handle by which the call is cancelled.
  struct Case {
    std::string command;
    json::Value payload;
    std::string script;
  } cases[] = {
      {"database_rows", with(kAt, {{"table", "t"}, {"offset", 0}, {"descending", false}, {"callId", "rows-1"}}),
       "databases-rows"},
      {"session_processes", json::Value{{"workstationId", kWs}, {"discussionId", "d-1"}, {"callId", "procs-1"}},
       "processes-list"},
  };
  for (const auto& c : cases) {
    // The reply itself is good and would succeed after 30 seconds. A failed answer can therefore
    // only come from the cancel.
    script(c.script, kGoodReplies.at(c.script), 0, 30000);
    const auto before = log_size();
    // Written by the caller thread and read by this one after join(), which is what makes the
    // access free of a data race. It starts empty, so a dispatch that never delivered would show.
    std::optional<lib::Answer> answer;
    // dispatch() blocks for as long as the agent sleeps, so it needs a thread of its own for this
    // one to be free to cancel.
    std::thread caller([&] { answer = dispatch(c.command, c.payload); });
    // Waits until the agent has logged the request. Cancelling sooner could meet a call that isn't
    // registered yet or hasn't left the app, and would not test what happens to one in progress.
    ASSERT_TRUE(rt::test::until([&] { return !requests(before).empty(); })) << c.command;
    // The clock starts just before the cancel, so the wait for the agent above doesn't count
    // towards the limit.
    const auto started = std::chrono::steady_clock::now();
    auto cancelled = cancel(c.payload.at("callId").get<std::string>());
    // Must come before answer is looked at, and its return is also the moment the cancelled call
    // has ended.
    caller.join();
    // Ten seconds leaves room for a slow machine and is still far below the agent's 30, so a call
    // that merely waited for the reply would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.command;
    ASSERT_TRUE(cancelled) << c.command;
    // True says that a call with this identifier was found and cancelled.
    EXPECT_EQ(*cancelled, json::Value(true)) << c.command;
    // Two conditions: the dispatch delivered an answer, and that answer is a failure.
    ASSERT_TRUE(answer && !*answer) << c.command;
    // A cancelled call is reported under the code "connection", not one of its own; the message is
    // what tells it from a lost connection.
    EXPECT_EQ(answer->error(), failure("connection", "The call was cancelled.")) << c.command;
    // The app's answer doesn't wait for the agent's log, so the entry is polled for. Ending the
    // call on this side alone isn't enough: the agent has to be told, and told once.
    EXPECT_TRUE(rt::test::until([&] { return logged("{\"cancel\":", before) == 1; })) << c.command;
    // The command's end unregistered its identifier.
    EXPECT_EQ(*cancel(c.payload.at("callId").get<std::string>()), json::Value(false)) << c.command;
  }
}

}  // namespace
