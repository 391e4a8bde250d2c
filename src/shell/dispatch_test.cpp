/*
 * Tests the dispatcher from both ends. Most cases send a request through dispatch() with the
 * helper call(), which catches the answer in a responder callback and pumps the main loop until it
 * arrives. They compare failure texts, refusals and small results with the expected values, and so
 * pin the order of checks: keys first, then the window, then the handler. The last test builds its
 * own rows around a recording handler and calls their arms directly, without the table.
 */
#include "src/shell/dispatch.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/support/service_test.hpp"

namespace lib {
namespace {

// The application object without a loop or a display: enough for the dispatcher, which only answers.
const fw::App& test_app() { return service_test::test_app("dev.quarnos.dispatchtest"); }

// Filled in by the responder's callback. If done is still false after call() returns, the wait ran
// out, and ok and value mean nothing.
struct Answered {
  bool done = false;
  bool ok = false;
  json::Value value;
};

// Dispatches one request from `label` and waits (pumping the main loop for task answers) for its answer.
std::optional<Answered> call(std::string command, fw::Payload payload, std::string label = "main",
                             std::shared_ptr<Managed> managed = std::make_shared<Managed>()) {
  // Shared with the callback, because an answer may come after the wait has given up and call()
  // has returned. The callback's own reference keeps the target alive.
  auto answered = std::make_shared<Answered>();
  fw::Request r{std::move(command),
                std::move(payload),
                {},
                std::move(label),
                fw::Responder::make([answered](bool ok, const std::string& envelope) {
                  answered->done = true;
                  answered->ok = ok;
                  // The envelope is JSON text with the result or the failure value under "v".
                  // Which of the two it is comes from the separate ok flag.
                  answered->value = json::Value::parse(envelope)["v"];
                })};
  // An empty optional means that the name is unknown. A known command without an answer gives a
  // filled optional with done false, so tests can tell the two apart.
  if (!dispatch(test_app(), r, managed)) return std::nullopt;
  // A guard against a hang only: the 100 MiB body of a case takes long on a loaded machine.
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!answered->done && std::chrono::steady_clock::now() < end) {
    // FALSE makes the iteration return at once when nothing is ready, so the deadline is checked
    // again. The 1 ms sleep keeps the loop from spinning while a task works on another thread.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return *answered;
}

// What row() can't refuse at compile time: a name used twice, and a window rule without the answer it gives.
TEST(CommandTable, NamesAreUniqueAndEveryWindowRuleHasItsRefusal) {
  std::set<std::string_view> names;
  for (const Command& c : command_table()) {
    // insert() reports false in second for a name already in the set, so a duplicate is named in
    // the failure message.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // Checks both directions: a row with a rule needs a refusal text, and a row open to any window
    // must not carry one.
    EXPECT_EQ(c.rule != Rule::Any, !c.refusal.empty()) << c.name;
  }
}

// Looks only at whether a row was found, not at the answer. The refused names differ from real
// ones by case, a trailing space, a missing ending or a different separator, and the empty name is
// tried too.
TEST(Dispatcher, NamesMatchExactly) {
  EXPECT_TRUE(call("app_config", json::Value()));
  for (const char* name : {"App_config", "app_config ", "app", "", "window.show"})
    EXPECT_FALSE(call(name, json::Value())) << name;
}

// Each case must be refused, and its whole failure value is compared. Several payloads are wrong
// in two ways at once, so the text that comes back shows which check ran first: terminal_write
// from web-1 without data reports the missing key, and with data it reports the window.
TEST(Dispatcher, ArgumentFailureTexts) {
  struct Case {
    const char* command;
    // A json::Value here is a payload of keyed arguments and a std::string is a bytes body. The
    // last case sends 104,857,601 bytes, one more than 100 * 1024 * 1024 = 104,857,600, so it is
    // the smallest body over the limit its message names.
    fw::Payload payload;
    const char* label;
    // A Value rather than a string, because a refusal is either plain text or the forbidden
    // object.
    json::Value want;
  } cases[] = {
      {"set_update_ready", json::Value::object(), "main",
       "invalid args `isReady` for command `set_update_ready`: command set_update_ready missing required key isReady"},
      {"set_update_ready", json::Value{{"isReady", "x"}}, "main",
       "invalid args `isReady` for command `set_update_ready`: invalid type: string \"x\", expected a boolean"},
      {"set_update_ready", json::Value(), "main",
       "invalid args `isReady` for command `set_update_ready`: command set_update_ready missing required key isReady"},
      {"terminal_write", std::string("abc"), "main",
       "invalid args `id` for command `terminal_write`: command terminal_write expected a value for key id but the "
       "IPC call used a bytes payload"},
      // The first bad key decides, in table order.
      {"open_window", json::Value{{"title", 5}}, "main",
       "invalid args `url` for command `open_window`: command open_window missing required key url"},
      {"notify_pull_request",
       json::Value{{"workspaceId", "w"},
                   {"repository", "r"},
                   {"number", 0},
                   {"title", "t"},
                   {"body", "b"},
                   {"isSilent", false}},
       "main",
       "invalid args `number` for command `notify_pull_request`: invalid value: integer `0`, expected a number at "
       "least 1"},
      {"host_watch_stop", json::Value{{"workstationId", "a/b"}}, "main",
       "invalid args `workstationId` for command `host_watch_stop`: \"a/b\" isn't a valid workstation ID."},
      // Window rules come after the keys: a missing key first, then the rule.
      {"terminal_write", json::Value{{"id", "t1"}}, "web-1",
       "invalid args `data` for command `terminal_write`: command terminal_write missing required key data"},
      {"terminal_write", json::Value{{"id", "t1"}, {"data", "x"}}, "web-1",
       "Terminals are available in the main window and panel windows."},
      {"database_list", json::Value{{"workstationId", "ws-1"}}, "web-1",
       json::Value{{"code", "forbidden"},
                   {"message", "Open databases from the desktop session panel."},
                   {"session_absent", false}}},
      {"session_processes", json::Value{{"workstationId", "ws-1"}, {"discussionId", "d"}}, "preview-1",
       json::Value{{"code", "forbidden"},
                   {"message", "Open processes from the desktop session panel."},
                   {"session_absent", false}}},
      {"sign_in_start", json::Value::object(), "popout-1", "Sign-in is available in the main window."},
      {"set_organization", json::Value{{"organization", nullptr}}, "popout-1",
       "Switch the organization in the main window."},
      // A record key is read by its own strict reader, before the window rule.
      {"terminal_open",
       json::Value{{"workstationId", "ws-1"}, {"id", "t1"}, {"name", "main"}, {"cols", 80}, {"rows", 24}, {"place", 5}},
       "web-1",
       "invalid args `place` for command `terminal_open`: invalid type: integer `5`, expected struct TerminalPlace"},
      {"terminal_open",
       json::Value{{"workstationId", "ws-1"}, {"id", "t1"}, {"name", "main"}, {"cols", 80}, {"rows", 24}}, "web-1",
       "Terminals are available in the main window and panel windows."},
      {"terminal_upload", json::Value::object(), "main", "Send the file's bytes as the request body."},
      {"terminal_upload", std::string(104'857'601, 'b'), "main", " is larger than 100 MiB; use quarn cp"},
  };
  for (auto& c : cases) {
    auto a = call(c.command, c.payload, c.label);
    ASSERT_TRUE(a) << c.command;
    // Stops here on a timeout, since the checks below would otherwise compare a default value and
    // hide the real cause.
    ASSERT_TRUE(a->done) << c.command;
    EXPECT_FALSE(a->ok) << c.command;
    EXPECT_EQ(a->value, c.want) << c.command << " from " << c.label;
  }
}

TEST(Dispatcher, SmallArms) {
  // The two variables cover both sources of an address: a set one, whose trailing slashes are
  // expected to be gone from the answer, and an unset one, which falls back to a built-in address.
  setenv("QUARN_API_URL", "https://api.example//", 1);
  unsetenv("QUARN_DASHBOARD_URL");
  // A bytes payload works because this row reads no keys. The first keyed read of such a payload
  // would fail in raw_arg().
  auto a = call("app_config", std::string("raw bytes are fine here"));
  ASSERT_TRUE(a && a->ok);
  // Compares the dumped text, which also pins the order and spelling of the keys.
  EXPECT_EQ(json::dump(a->value), R"({"api_url":"https://api.example","dashboard_url":"https://app.quarnos.dev"})");

  // One Managed serves both calls below, so the test can watch the flag the handler sets. By
  // default call() makes a new one each time.
  auto managed = std::make_shared<Managed>();
  auto bad = call("set_update_ready", json::Value{{"isReady", 1}}, "main", managed);
  EXPECT_FALSE(bad->ok);
  // The number 1 isn't accepted as a boolean. The key fails to read, so the handler doesn't run
  // and the flag keeps its initial value.
  EXPECT_FALSE(managed->quit_gate.update_ready.load());
  // The extra key is ignored, since raw_arg() looks up the declared names and doesn't search for
  // others. The web-5 label shows that this row accepts such a window.
  auto good = call("set_update_ready", json::Value{{"isReady", true}, {"extra", 1}}, "web-5", managed);
  EXPECT_TRUE(good->ok);
  // A default-constructed Value is null, the answer of a command with nothing to return.
  EXPECT_EQ(good->value, json::Value());
  EXPECT_TRUE(managed->quit_gate.update_ready.load());
}

// Two refusals are told apart: text that doesn't parse as a link, and a link whose scheme isn't
// https. Local hosts get no exception, whether written as a name, an IPv4 or an IPv6 address, with
// a port or with a user part.
TEST(Dispatcher, OpenExternalRefusals) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"not a url", "That isn't a valid link."},
      {"http://example.com/", "Only https links can be opened."},
      {"http://127.0.0.1/", "Only https links can be opened."},
      {"http://localhost:80/", "Only https links can be opened."},
      {"http://user@127.0.0.1:8080/", "Only https links can be opened."},
      {"http://[::1]:8080/", "Only https links can be opened."},
      {"http://0.0.0.0:8080/", "Only https links can be opened."},
      {"file:///etc/passwd", "Only https links can be opened."},
      {"javascript:alert(1)", "Only https links can be opened."},
  };
  for (const Case& c : cases) {
    auto a = call("open_external", json::Value{{"url", c.url}});
    ASSERT_TRUE(a && a->done) << c.url;
    EXPECT_EQ(a->value, c.want) << c.url;
  }
  // open_window has its own wording for the same two refusals. A title is sent along so that the
  // url decides the answer and not a missing key.
  auto b = call("open_window", json::Value{{"url", "http://127.0.0.1:9/"}, {"title", "t"}});
  EXPECT_EQ(b->value, "Only https pages can be opened.");
  auto c = call("open_window", json::Value{{"url", "nope"}, {"title", "t"}});
  EXPECT_EQ(c->value, "Invalid URL");
}

// Separates failures while the request is read, such as an unknown or missing field, from those
// found by checking a request that did read. The duration cases sit on the limit: 86400000 is
// accepted and 86400001 is refused. An empty frames array is accepted too, so the field has to be
// present but may hold nothing.
TEST(Dispatcher, InterfaceReports) {
  // Reading failures carry the argument wrapper and the reader's own text; check failures are plain text.
  struct Case {
    const char* command;
    json::Value payload;
    // The table mixes accepted and refused reports, so each case states which it expects. An
    // accepted one answers null.
    bool ok;
    json::Value want;
  } cases[] = {
      {"telemetry_event", json::Value::object(), false,
       "invalid args `request` for command `telemetry_event`: command telemetry_event missing required key request"},
      {"telemetry_event", json::Value{{"request", {{"kind", "started"}, {"duration_ms", 1}, {"extra", 1}}}}, false,
       "invalid args `request` for command `telemetry_event`: unknown field `extra`, expected one of `kind`, "
       "`workstation_id`, `duration_ms`, `access_ms`, `handshake_ms`, `command`, `outcome`, `failure`, `area`, "
       "`code`, `count`"},
      {"telemetry_event", json::Value{{"request", {{"kind", "started"}, {"duration_ms", 86400001}}}}, false,
       "Invalid duration"},
      {"telemetry_event", json::Value{{"request", {{"kind", "lane_wait"}}}}, false,
       "Invalid fields for desktop.lane_wait"},
      {"telemetry_event", json::Value{{"request", {{"kind", "started"}, {"duration_ms", 86400000}}}}, true,
       json::Value()},
      {"telemetry_exception", json::Value{{"request", {{"frames", json::Value::array()}, {"stack", "x"}}}}, false,
       "invalid args `request` for command `telemetry_exception`: unknown field `stack`, expected `frames` or "
       "`release_id`"},
      {"telemetry_exception", json::Value{{"request", {{"release_id", "0123456789abcdef"}}}}, false,
       "invalid args `request` for command `telemetry_exception`: missing field `frames`"},
      {"telemetry_exception",
       json::Value{{"request", {{"frames", {{{"filename", "assets/a.mjs"}, {"lineno", 1}, {"colno", 1}}}}}}}, false,
       "Invalid exception frames"},
      {"telemetry_exception", json::Value{{"request", {{"frames", json::Value::array()}}}}, true, json::Value()},
  };
  for (auto& c : cases) {
    auto a = call(c.command, c.payload, "web-3");  // any window may report
    ASSERT_TRUE(a && a->done) << c.command;
    // Several cases share a command name, so the payload is printed to identify the one that
    // failed.
    EXPECT_EQ(a->ok, c.ok) << json::dump(c.payload);
    EXPECT_EQ(a->value, c.want) << json::dump(c.payload);
  }
}

// A row's handler gets the keys' values in row order, only after every key has read and the window is allowed.
struct Seen {
  // Counts runs, so that a refused case can prove the handler was never entered, which the
  // recorded values alone wouldn't show.
  int calls = 0;
  std::uint32_t number = 0;
  std::optional<std::string> note;
};
// Kept at namespace scope because a row takes its handler as a template argument, here a plain
// function that can't carry state of its own. The test resets it before each case.
Seen seen;

// The parameters after the call must follow the row's arg list in order and type. Returning Answer
// is what makes row() choose the main-thread arm.
Answer take(Call&, AtLeastOne number, std::optional<std::string> note) {
  ++seen.calls;
  seen.number = number.value;
  seen.note = std::move(note);
  return json::Value();
}

// Being constexpr, the row is built at compile time, so a thread that disagrees with the handler's
// return type would fail the build instead of a test.
constexpr Command kTake = row<take>("take", 1, Thread::Main, Window{Rule::Main, "Only in the main window."},
                                    arg<"number", AtLeastOne>, arg<"note", std::optional<std::string>>);
// The same handler and keys under another rule, with forbidden set. A refusal then comes back as
// the object with code, message and session_absent instead of plain text.
constexpr Command kPanel = row<take>("panel", 1, Thread::Main, Window{Rule::Desktop, "From the panel.", true},
                                     arg<"number", AtLeastOne>, arg<"note", std::optional<std::string>>);

// Covers the path from payload to typed handler arguments. With number 0 and note 5 both keys are
// bad, and the answer names number because it is declared first. With number 2 the same note is
// reported. A missing number sent from popout-1 gives the key's failure, not the window's.
TEST(Rows, HandTheHandlerTypedValuesAfterTheKeysAndTheWindow) {
  struct Case {
    const Command* row;
    json::Value payload;
    const char* label;
    json::Value want;  // null: the handler ran
    // Compared only when the handler is expected to run. Refused cases fill these two fields with
    // placeholders.
    std::uint32_t number;
    // Absent and null both arrive as nullopt, and the second and third cases try one each.
    std::optional<std::string> note;
  } cases[] = {
      {&kTake, json::Value{{"number", 3}, {"note", "x"}}, "main", nullptr, 3, "x"},
      {&kTake, json::Value{{"number", 3}, {"note", nullptr}}, "main", nullptr, 3, std::nullopt},
      {&kTake, json::Value{{"number", 4}, {"extra", true}}, "main", nullptr, 4, std::nullopt},
      {&kTake,
       json::Value{{"number", 0}, {"note", 5}},
       "main",
       "invalid args `number` for command `take`: invalid value: integer `0`, expected a number at least 1",
       0,
       {}},
      {&kTake,
       json::Value{{"number", 2}, {"note", 5}},
       "main",
       "invalid args `note` for command `take`: invalid type: integer `5`, expected a string",
       0,
       {}},
      {&kTake,
       json::Value{{"note", "x"}},
       "popout-1",
       "invalid args `number` for command `take`: command take missing required key number",
       0,
       {}},
      {&kTake, json::Value{{"number", 2}}, "popout-1", "Only in the main window.", 0, {}},
      {&kPanel, json::Value{{"number", 2}}, "popout-1", nullptr, 2, std::nullopt},
      {&kPanel,
       json::Value{{"number", 2}},
       "web-1",
       json::Value{{"code", "forbidden"}, {"message", "From the panel."}, {"session_absent", false}},
       0,
       {}},
  };
  for (auto& c : cases) {
    // Without this reset the count would carry over from the previous case, and the checks for
    // exactly one call or none would fail.
    seen = {};
    // The responder does nothing, because the arm returns its answer to the test instead of
    // sending it.
    fw::Request r{std::string(c.row->name),
                  fw::Payload(c.payload),
                  {},
                  c.label,
                  fw::Responder::make([](bool, const std::string&) {})};
    // This local hides the helper function call() within the loop body.
    Call call{test_app(), std::move(r), std::make_shared<Managed>()};
    // Both rows must have got a main arm. A null pointer here would crash on the next line instead
    // of failing the test.
    ASSERT_NE(c.row->main, nullptr);
    Answer a = c.row->main(*c.row, call);
    // Adds the payload and the window to each failure reported below, as the cases share their
    // rows.
    SCOPED_TRACE(json::dump(c.payload) + " from " + c.label);
    // A null want marks success. It can't be confused with a refusal, since the refusals expected
    // here are texts or objects.
    if (c.want.is_null()) {
      ASSERT_TRUE(a) << json::dump(a.error());
      EXPECT_EQ(seen.calls, 1);
      EXPECT_EQ(seen.number, c.number);
      EXPECT_EQ(seen.note, c.note);
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), c.want);
      // Reading the keys or checking the window must stop the arm before the handler is reached.
      EXPECT_EQ(seen.calls, 0);
    }
  }
  // The keys as the interface's module spells them.
  ASSERT_EQ(kTake.keys.size(), 2u);
  EXPECT_EQ(kTake.keys[0].name, "number");
  EXPECT_FALSE(kTake.keys[0].optional);
  // The spelling comes from the key's type, so the lower bound that read_json() enforces also
  // appears in the interface's schema.
  EXPECT_EQ(kTake.keys[0].wire, "z.number().int().min(1)");
  EXPECT_TRUE(kTake.keys[1].optional);
  // An optional key is spelled as its inner type, and only the optional flag says that it may be
  // left out.
  EXPECT_EQ(kTake.keys[1].wire, "z.string()");
}

}  // namespace
}  // namespace lib
