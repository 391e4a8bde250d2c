/*
 * Feeds JSON reports through reading and then checking, and compares the one text that comes out
 * with the expected one. The helper marks a reading failure with its own prefix, so a table row
 * also shows which step refused the report. The first table covers the value checks and their
 * order; the second uses only acceptable values, so that the kind alone decides. The last test
 * pins names and direct validations that need no JSON. Each row is parsed afresh, so the rows of a
 * table do not depend on one another.
 */
#include "src/telemetry/events.hpp"

#include <gtest/gtest.h>

#include "src/telemetry/telemetry.hpp"

namespace telemetry::events {
namespace {

// Reads a request as the dispatcher does and runs the checks: the reader's failure or the first check's text.
std::string outcome_of(const std::string& text) {
  auto value = json::Value::parse(text);
  auto request = json::read<EventRequest>(json::Node::from(value));
  // The prefix keeps the two stages apart. A count of 4294967296 is one above the largest u32 and
  // fails here as "read: invalid value", while 10000001 fits a u32, is read, and is refused later
  // as "Invalid count".
  if (!request) return "read: " + request.error().message;
  // The check's text is passed on unchanged, so the tables hold the exact words the interface
  // gets. A success drops the fields: "ok" means that the values passed and fitted the kind, and
  // says nothing about what the fields contain.
  auto fields = check(*request);
  if (!fields) return fields.error();
  return "ok";
}

// The order shown is workstation, durations, command, failure, area and code, count, and last the
// fit to the kind. The closing rows prove it by carrying two faults each: "started" with area "A"
// and count 10000001 gives "Invalid code", because the area is looked at before the count. The
// final row has a bad count and also lacks the duration that "started" needs, yet the count's text
// wins. In the same way "lane_wait" with 86400001 answers "Invalid duration", although that kind
// would be refused by the fit anyway.
TEST(EventRequestChecks, FirstFailureInOrder) {
  // Pairs on either side of the length limits: 64 bytes pass for a command and 65 fail, 40 pass
  // for a code and 41 fail. The workstation row builds its long text in place: "wst_" plus 77
  // letters is 81 characters, one over the identifier limit of 80.
  const std::string name64(64, 'a'), name65(65, 'a'), code40(40, 'c'), code41(41, 'c');
  // A row that expects "ok" must also satisfy its kind, which is why the command rows carry a
  // duration and an outcome, and why the failure row "timed_out" has the outcome "error". Without
  // them the answer would be a fit failure and would hide whether the value itself passed.
  struct Case {
    std::string request;
    std::string want;
  } cases[] = {
      // Reading: unknown keys (the two fields only the core sets among them), wrong types, missing or unknown kind.
      {R"({"kind":"started","duration_ms":1,"status_code":200})",
       "read: unknown field `status_code`, expected one of `kind`, `workstation_id`, `duration_ms`, `access_ms`, "
       "`handshake_ms`, `command`, `outcome`, `failure`, `area`, `code`, `count`"},
      {R"({"kind":"connection_failed","connection_failure":"offline"})",
       "read: unknown field `connection_failure`, "
       "expected one of `kind`, `workstation_id`, `duration_ms`, `access_ms`, `handshake_ms`, `command`, `outcome`, "
       "`failure`, `area`, `code`, `count`"},
      {R"({"duration_ms":1})", "read: missing field `kind`"},
      {R"({"kind":null})", "read: invalid type: null, expected a string"},
      {R"({"kind":"Remote_call"})",
       "read: unknown variant `Remote_call`, expected one of `client_error`, "
       "`agent_run_started`, `agent_run_completed`, `connected`, `connection_failed`, `remote_call`, "
       "`workstation_attached`, `discussion_opened`, `started`, `ui_stall`, `input_delay`, `render_burst`, "
       "`footprint`, `cache_use`, `sync_latency`, `lane_wait`, `connection_dropped`, `reconnected`, "
       "`stream_resync`, `security_refusal`, `save_conflict`, `odd_state`, `region_crashed`"},
      {R"({"kind":"started","duration_ms":-1})", "read: invalid value: integer `-1`, expected u64"},
      {R"({"kind":"started","duration_ms":1.5})", "read: invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"render_burst","area":"a","count":4294967296})",
       "read: invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"x","outcome":"fine"})",
       "read: unknown variant `fine`, expected `ok` or `error`"},
      // Workstation identifiers: the prefix alone passes; a hyphen or another prefix fails.
      {R"({"kind":"client_error","workstation_id":"wst_abc"})", "ok"},
      {R"({"kind":"client_error","workstation_id":"wst_"})", "ok"},
      {R"({"kind":"client_error","workstation_id":"wst_a-b"})", "Invalid workstation ID"},
      {R"({"kind":"client_error","workstation_id":"ws_abc"})", "Invalid workstation ID"},
      {R"({"kind":"client_error","workstation_id":"wst_)" + std::string(77, 'a') + R"("})", "Invalid workstation ID"},
      // Durations: one day passes, one millisecond more fails, for each of the three fields and whatever the kind.
      {R"({"kind":"started","duration_ms":86400000})", "ok"},
      {R"({"kind":"started","duration_ms":86400001})", "Invalid duration"},
      {R"({"kind":"lane_wait","duration_ms":86400001})", "Invalid duration"},
      {R"({"kind":"connected","access_ms":86400001})", "Invalid duration"},
      {R"({"kind":"connected","handshake_ms":86400001})", "Invalid duration"},
      {R"({"kind":"connected","duration_ms":5,"access_ms":86400000,"handshake_ms":0})", "ok"},
      // Command names.
      {R"({"kind":"remote_call","duration_ms":1,"command":")" + name64 + R"(","outcome":"ok"})", "ok"},
      {R"({"kind":"remote_call","duration_ms":1,"command":")" + name65 + R"(","outcome":"ok"})",
       "Invalid command name"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"Host_send","outcome":"ok"})", "Invalid command name"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"host-send","outcome":"ok"})", "Invalid command name"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"","outcome":"ok"})", "Invalid command name"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"9lives","outcome":"ok"})", "Invalid command name"},
      // Failure words take no digits although the same text is a valid code.
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"error","failure":"timed_out"})", "ok"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"error","failure":"e2"})",
       "Invalid failure code"},
      {R"({"kind":"stream_resync","code":"e2"})", "ok"},
      // Codes and areas.
      {R"({"kind":"stream_resync","code":")" + code40 + R"("})", "ok"},
      {R"({"kind":"stream_resync","code":")" + code41 + R"("})", "Invalid code"},
      {R"({"kind":"region_crashed","area":"Sidebar"})", "Invalid code"},
      {R"({"kind":"ui_stall","duration_ms":1,"area":"a b"})", "Invalid code"},
      // Counts.
      {R"({"kind":"render_burst","area":"a","count":10000000})", "ok"},
      {R"({"kind":"render_burst","area":"a","count":10000001})", "Invalid count"},
      // The order of the checks: the workstation first, the count before the fit.
      {R"({"kind":"started","workstation_id":"x","duration_ms":86400001})", "Invalid workstation ID"},
      {R"({"kind":"started","duration_ms":86400001,"command":"X"})", "Invalid duration"},
      {R"({"kind":"started","command":"X","failure":"1"})", "Invalid command name"},
      {R"({"kind":"started","failure":"1","area":"A"})", "Invalid failure code"},
      {R"({"kind":"started","area":"A","count":10000001})", "Invalid code"},
      {R"({"kind":"started","count":10000001})", "Invalid count"},
  };
  // The request is printed with a mismatch because the rows have no names, and a failed
  // expectation lets the remaining rows run.
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.request), c.want) << c.request;
}

// All values here pass their own checks, so a refusal can only come from the fit. Both directions
// count: "started" without its duration is refused, and so is "render_burst" with a duration it
// does not take. Some fields are optional, as "connected" passes bare and "client_error" passes
// with or without a workstation. For "remote_call" the fit also looks at a value: a failure word
// is accepted with the outcome "error" and refused with "ok".
TEST(EventRequestChecks, FieldsMustFitTheKind) {
  // The expected refusals end in the wire name, not the name that was sent: "agent_run_started"
  // comes back as "agent_run.started", without the "desktop." prefix that the other refused kinds
  // show.
  struct Case {
    std::string request;
    std::string want;
  } cases[] = {
      {R"({"kind":"client_error"})", "ok"},
      {R"({"kind":"agent_run_started","duration_ms":1})", "Invalid fields for agent_run.started"},
      {R"({"kind":"agent_run_completed","workstation_id":"wst_1"})", "ok"},
      {R"({"kind":"connected"})", "ok"},
      {R"({"kind":"connected","count":1})", "Invalid fields for desktop.connected"},
      {R"({"kind":"connection_failed","duration_ms":1,"access_ms":2,"handshake_ms":3})", "ok"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"ok"})", "ok"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c"})", "Invalid fields for desktop.remote_call"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"ok","failure":"f"})",
       "Invalid fields for desktop.remote_call"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"error","failure":"f"})", "ok"},
      {R"({"kind":"remote_call","duration_ms":1,"command":"c","outcome":"error","code":"f"})",
       "Invalid fields for desktop.remote_call"},
      {R"({"kind":"workstation_attached","duration_ms":1,"outcome":"ok"})", "ok"},
      {R"({"kind":"discussion_opened","duration_ms":1})", "Invalid fields for desktop.discussion_opened"},
      {R"({"kind":"started","duration_ms":1})", "ok"},
      {R"({"kind":"started"})", "Invalid fields for desktop.started"},
      {R"({"kind":"ui_stall","duration_ms":1,"area":"a"})", "ok"},
      {R"({"kind":"sync_latency","duration_ms":1,"area":"a","code":"c"})", "ok"},
      {R"({"kind":"sync_latency","duration_ms":1,"area":"a","count":1})", "Invalid fields for desktop.sync_latency"},
      {R"({"kind":"input_delay","duration_ms":1,"area":"a","count":1})", "ok"},
      {R"({"kind":"input_delay","duration_ms":1,"area":"a"})", "Invalid fields for desktop.input_delay"},
      {R"({"kind":"render_burst","area":"a","count":1,"duration_ms":1})", "Invalid fields for desktop.render_burst"},
      {R"({"kind":"footprint","code":"c","count":1})", "ok"},
      {R"({"kind":"cache_use","area":"a","code":"c","count":1})", "ok"},
      {R"({"kind":"cache_use","area":"a","count":1})", "Invalid fields for desktop.cache_use"},
      {R"({"kind":"security_refusal","code":"c"})", "ok"},
      {R"({"kind":"odd_state","code":"c","area":"a"})", "Invalid fields for desktop.odd_state"},
      {R"({"kind":"save_conflict"})", "Invalid fields for desktop.save_conflict"},
      {R"({"kind":"region_crashed","area":"a"})", "ok"},
      // The core's own kinds never fit an event from the interface, whatever it carries.
      {R"({"kind":"lane_wait"})", "Invalid fields for desktop.lane_wait"},
      {R"({"kind":"lane_wait","duration_ms":1,"code":"interactive"})", "Invalid fields for desktop.lane_wait"},
      {R"({"kind":"connection_dropped","workstation_id":"wst_1"})", "Invalid fields for desktop.connection_dropped"},
      {R"({"kind":"reconnected","duration_ms":1})", "Invalid fields for desktop.reconnected"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome_of(c.request), c.want) << c.request;
}

// The first and last kinds pin both ends of the name table. Since the enum order is its index, a
// row missing or added in between would shift the name found for region_crashed.
TEST(EventVocabulary, NamesAndFixedCodes) {
  EXPECT_EQ(name(EventKind::client_error), "desktop.client_error");
  EXPECT_EQ(name(EventKind::agent_run_completed), "agent_run.completed");
  EXPECT_EQ(name(EventKind::region_crashed), "desktop.region_crashed");
  // The interface name carries no prefix, unlike the wire name of the same kind.
  EXPECT_EQ(interface_name(EventKind::lane_wait), "lane_wait");
  EXPECT_EQ(connection_failure_name(ConnectionFailure::ssh_failed), "ssh_failed");
  // The same word rule applies to texts that do not come from JSON: underscores are allowed, while
  // "Api path" already fails at its capital first letter.
  EXPECT_TRUE(Code::fixed("api_path_refused"));
  EXPECT_FALSE(Code::fixed("Api path"));
  // An absent duration is a success that holds nothing, not a failure, so a report may leave it
  // out and the fit decides whether the kind needs it.
  EXPECT_EQ(duration(std::nullopt).value(), std::nullopt);
}

}  // namespace
}  // namespace telemetry::events
