// Agent calls end to end: the session-verb runner, call cancellation and the version handshake against the rig's
// sshd and the fake agent, whose `version` and `session` answers each test scripts through files beside its log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "src/connection/ensure.hpp"
#include "src/runner/call_cancel.hpp"
#include "src/runner/host_commands.hpp"
#include "src/runner/host_version.hpp"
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
using remote::host_reply::HostFailure;
using namespace std::chrono_literals;

// Tests sign in to this workstation and key its outdated mark by the same text. The dispatcher
// test at the end spells the identifier out in its payload, so a change here must be made there
// too.
const auto kWorkstation = *remote::ids::WorkstationId::parse("ws-verbs-1");

// One rig serves the tests, so its agent log can already hold lines from earlier calls. A test
// that counts lines notes the log's size first and counts from there.
workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }

using service_test::agent_dir;

// Truncating makes a later script replace the earlier one of the same name. The stream is a
// temporary, so the text is flushed and the file closed before the next statement can start a call
// that reads it.
void write_script(const std::string& name, const std::string& text) {
  std::ofstream(agent_dir() / name, std::ios::binary | std::ios::trunc) << text;
}

// What the verb prints and how it ends; exit none: killed by a signal.
void script_session(const std::string& verb, const std::string& out, std::optional<int> exit = 0,
                    const std::string& err = {}, int sleep_ms = 0) {
  // An absent exit code is written as an empty record rather than left out, which is how a script
  // tells "killed" from "exited with 0".
  json::Record s;
  s["stdout"] = out;
  s["stderr"] = err;
  s["exit"] = exit ? json::Record(*exit) : json::Record();
  s["sleep_ms"] = sleep_ms;
  write_script("session-" + verb, json::dump(s));
}

// The `session_absent` flag is set here so a test can tell a failure passed on from the agent,
// which ends in true, from one the runner makes up itself, which ends in false.
std::string failure_line(const std::string& code, const std::string& message) {
  json::Record f;
  f["code"] = code;
  f["message"] = message;
  f["session_absent"] = true;
  json::Record line;
  line["error"] = f;
  return json::dump(line) + "\n";
}

class AgentCalls : public service_test::RigTest {
 protected:
  // Scripts are files on the shared rig and outlast the test that wrote them, so they are cleared
  // before each test. A failed sign-in stops the set-up here instead of surfacing later as a
  // failed call.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(std::string(kWorkstation.text())));
    service_test::clear_agent_scripts();
  }

  // Built anew for each call, but over the same app, so a mark set by one call is seen by the
  // next. Events sent to the first member are dropped.
  remote::commands::Context context() {
    return {[](std::string_view, const json::Value&) {}, app->account, app->connection, app->outdated_hosts};
  }
  hc::Outcome call(HostCommand command) { return run(hc::call(context(), kWorkstation, std::move(command))); }
  bool outdated() { return app->outdated_hosts.has_refused(kWorkstation.text()); }

  // The agent log's lines from `from` on that contain `needle`.
  std::size_t logged(const std::string& needle, std::size_t from = 0) {
    // Adding the result of the comparison counts a line once, however often the needle occurs in
    // it. A `from` at or past the end of the log gives 0.
    std::size_t n = 0;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) n += log[i].find(needle) != std::string::npos;
    return n;
  }
};

// These two stand for the two kinds of verb the mark tells apart: an ordinary one, which can set
// the mark but not clear it, and the update, whose outcome can clear it.
const HostCommand kProjects{HostCommand::Projects{}};
const HostCommand kUpdateNow{HostCommand::UpdateNow{}};

// The first line that isn't blank decides. A failure object there wins over the exit status, even
// exit 0 or none. Otherwise a non-zero or absent exit code gives `client_failed`, even after a
// good reply, and with exit 0 a line that can't be read as one reply gives `unexpected_reply`.
TEST_F(AgentCalls, TheRunnerReadsTheFirstLineThenTheExitStatus) {
  // The reply may also come as an array, read by position: `["d-1","idle"]` gives the same
  // discussion, d-1, as this object does.
  const std::string reply = R"({"discussion":"d-1","state":"idle"})";
  // This text replaces the agent's own message when `invalid_input` turns out to mean an unknown
  // verb or an unknown JSON field. Other `invalid_input` failures keep their code and message and
  // set no mark, and a `host_outdated` from the agent keeps its message but does set it.
  const std::string restart(hc::kOutdatedHost);
  const std::string unreadable(hc::kUnreadableReply);
  // For `client_failed` the message comes from the first line of stderr with each leading "error:
  // " removed, so "error: error: it broke\nmore\n" gives "it broke". With nothing on stderr the
  // message names the exit code, or says there was none.
  struct Case {
    std::string name;
    std::string out;
    std::optional<int> exit;
    std::string err;
    std::optional<HostFailure> failure;  // none: the reply of d-1
    bool marked;
  } cases[] = {
      {"blank line, reply, a second line", "  \n" + reply + "\n{\"discussion\":\"d-2\"}\n", 0, "", std::nullopt, false},
      {"a reply array",
       R"(["d-1","idle"])"
       "\n",
       0, "", std::nullopt, false},
      {"failure line with exit 1", failure_line("forbidden", "Not yours."), 1, "error: no",
       HostFailure{"forbidden", "Not yours.", true}, false},
      {"failure line without an exit code", failure_line("host_restarting", "Restarting."), std::nullopt, "",
       HostFailure{"host_restarting", "Restarting.", true}, false},
      {"reply with exit 3", reply + "\n", 3, "error: error: it broke\nmore\n",
       HostFailure{"client_failed", "it broke", false}, false},
      {"reply with exit 3, nothing on stderr", reply + "\n", 3, "",
       HostFailure{"client_failed", "The session client in your workstation exited with code 3.", false}, false},
      {"killed", "", std::nullopt, "",
       HostFailure{"client_failed", "The session client in your workstation stopped without an exit code.", false},
       false},
      {"a stray letter after the reply", reply + "x\n", 0, "", HostFailure{"unexpected_reply", unreadable, false},
       false},
      {"two values on the line", reply + " " + reply + "\n", 0, "", HostFailure{"unexpected_reply", unreadable, false},
       false},
      {"empty output", "", 0, "", HostFailure{"unexpected_reply", unreadable, false}, false},
      {"a key of the wrong type",
       R"({"discussion":7})"
       "\n",
       0, "", HostFailure{"unexpected_reply", unreadable, false}, false},
      {"not a session verb", failure_line("invalid_input", "'projects' isn't a session verb."), 2, "",
       HostFailure{"host_outdated", restart, false}, true},
      {"an unknown field", failure_line("invalid_input", "The request isn't valid JSON: json: unknown field \"x\""), 2,
       "", HostFailure{"host_outdated", restart, false}, true},
      {"other bad input", failure_line("invalid_input", "The title is empty."), 2, "",
       HostFailure{"invalid_input", "The title is empty.", true}, false},
      {"outdated as the agent says it", failure_line("host_outdated", "Old."), 0, "",
       HostFailure{"host_outdated", "Old.", true}, true},
  };
  for (const auto& c : cases) {
    // The mark outlives a call, so without this a case that sets it would make the next one fail:
    // "an unknown field" leaves it set, and "other bad input" expects it unset.
    app->outdated_hosts.clear(kWorkstation.text());
    script_session("projects", c.out, c.exit, c.err);
    auto outcome = call(kProjects);
    if (!c.failure) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().code << " " << outcome.error().message;
      EXPECT_EQ(outcome->discussion, "d-1") << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), *c.failure) << c.name << ": " << outcome.error().message;
    }
    // Checked after successes and failures alike, since a failure's code alone doesn't show
    // whether the mark was set.
    EXPECT_EQ(outdated(), c.marked) << c.name;
  }
}

// The agent logs its arguments and its input as one JSON line, and the test builds the same line
// from the invocation. The match is on text, so key order and spacing have to agree with what the
// agent writes.
TEST_F(AgentCalls, TheVerbLineAndItsInputReachTheAgent) {
  script_session("draft_save", R"({"discussion":"d-1"})"
                               "\n");
  const auto before = rig().agent_log().size();
  // The apostrophe, the double quotes and the newline are characters that quoting for a shell or
  // for JSON could damage on the way to the agent.
  remote::host_drafts::HostDraft draft{"it's \"quoted\"\nand long", {}, std::nullopt, {}};
  const HostCommand save{HostCommand::DraftSave{*remote::ids::DiscussionId::parse("d-1"), draft}};
  auto outcome = call(save);
  ASSERT_TRUE(outcome) << outcome.error().message;
  const auto invocation = remote::host_call::host_invocation(save);
  ASSERT_TRUE(invocation.stdin_text);
  // Started as an array so that an invocation without further arguments would still be written as
  // a list. The loop skips argument 0, which the agent's logged list doesn't contain.
  json::Record argv = json::Record::array();
  for (std::size_t i = 1; i < invocation.args.size(); ++i) argv.push_back(invocation.args[i]);
  json::Record seen;
  seen["argv"] = argv;
  seen["stdin"] = *invocation.stdin_text;
  // Exactly one matching line also shows that the verb ran once and wasn't sent again.
  EXPECT_EQ(logged(json::dump(seen), before), 1u);
}

TEST_F(AgentCalls, AnOutdatedMarkStaysUntilAnUpdateSucceedsOrHasNothingWaiting) {
  script_session("projects", failure_line("invalid_input", "'projects' isn't a session verb."), 2);
  // The agent's `invalid_input` about an unknown verb is what sets the mark here; no code in the
  // script says `host_outdated`.
  EXPECT_FALSE(call(kProjects));
  EXPECT_TRUE(outdated());
  // Any other verb, even one that works, leaves the mark.
  script_session("projects", R"({"discussion":"d-1"})"
                             "\n");
  EXPECT_TRUE(call(kProjects));
  EXPECT_TRUE(outdated());
  // A background call can set it too, and never clears it.
  script_session("prompts", failure_line("host_outdated", "Old."), 1);
  // Cleared first, so the mark seen after the background call can only have been set by that call.
  app->outdated_hosts.clear(kWorkstation.text());
  EXPECT_FALSE(run(hc::call_in_background(context(), kWorkstation, HostCommand{HostCommand::Prompts{}})));
  EXPECT_TRUE(outdated());

  // Success isn't the only outcome that clears the mark: `no_update_waiting` is a failure and
  // clears it too. A host that is down, or a client that exits with 5 and prints nothing, says
  // nothing about the update, so the mark stays.
  struct Step {
    std::string out;
    std::optional<int> exit;
    bool marked_after;
  } steps[] = {
      {failure_line("host_unavailable", "Down."), 1, true},
      {"", 5, true},
      {failure_line("no_update_waiting", "Nothing to update."), 1, false},
      {R"({"state":"restarting"})"
       "\n",
       0, false},
  };
  for (const auto& s : steps) {
    // Set again for each step, because a step that clears the mark would otherwise hide what the
    // following one does.
    app->outdated_hosts.mark(kWorkstation.text());
    script_session("update_now", s.out, s.exit);
    (void)call(kUpdateNow);
    EXPECT_EQ(outdated(), s.marked_after) << s.out;
  }
}

// A timed-out or cancelled update never delivered its answer, so neither may clear the mark,
// although the scripted reply would do so if it arrived.
TEST_F(AgentCalls, RelayFailuresTouchNoMark) {
  // The connection is opened up front so that the short limit and the fired signal below act on
  // the call alone, not on the dial.
  auto calls = run(connection::dial::ensure_connection([](std::string_view, const json::Value&) {}, app->account,
                                                       app->connection, kWorkstation));
  ASSERT_TRUE(calls) << calls.error().message;
  app->outdated_hosts.mark(kWorkstation.text());
  script_session("update_now",
                 R"({"state":"restarting"})"
                 "\n",
                 0, "", 600000);  // silent far past the limit: the time-out's cancel frame ends it
  // A copy, so the shortened limit doesn't carry over to the cancelled call, which starts from the
  // same `calls`. The limit of 300 ms runs out long before the script's 600000 ms of silence.
  auto slow = *calls;
  slow.idle_limit = 300ms;
  auto timed_out =
      run(hc::run_on(remote::host_call::host_invocation(kUpdateNow), slow, app->outdated_hosts, kWorkstation, true));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), (HostFailure{"timed_out", std::string(ssh::kTookTooLong), false}));
  EXPECT_TRUE(outdated());

  // Fired before the call starts. The script still sleeps for ten minutes, so the prompt end comes
  // from the signal. It is reported under the code `connection`, not `timed_out`.
  auto fired = std::make_shared<ssh::CancelSignal>();
  fired->fire();
  auto cancelled = *calls;
  cancelled.cancel = fired;
  auto outcome = run(
      hc::run_on(remote::host_call::host_invocation(kUpdateNow), cancelled, app->outdated_hosts, kWorkstation, true));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (HostFailure{"connection", std::string(ssh::kCallCancelled), false}));
  EXPECT_TRUE(outdated());
}

TEST_F(AgentCalls, ADialFailureIsTheSameOnBothLanes) {
  // The fake refuses access to this other workstation with a 403, so both calls fail while
  // dialling and no agent is reached.
  const auto unknown = *remote::ids::WorkstationId::parse("ws-verbs-nowhere");
  fake->script("POST", "/v1/workstations/ws-verbs-nowhere/access", {403, R"({"message":"No access here."})", {}, {}});
  auto interactive = run(hc::call(context(), unknown, kProjects));
  auto background = run(hc::call_in_background(context(), unknown, HostCommand{HostCommand::Prompts{}}));
  ASSERT_FALSE(interactive);
  ASSERT_FALSE(background);
  EXPECT_EQ(interactive.error().code, "connection");
  EXPECT_EQ(interactive.error(), background.error());
  // This function's error is plain text, without a code, so it is compared with the message of the
  // full failure.
  auto handle = run(remote::commands::background_connection(context(), unknown, nullptr));
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), interactive.error().message);
}

// ---- cancellation --------------------------------------------------------------------------------------------------

lib::Answer cancel_command(const std::shared_ptr<lib::AppState>& state, json::Value payload) {
  // The command is found by name in the dispatcher's table and its `main` handler is called
  // directly on this thread. The answer is the handler's return value, so the request's responder
  // does nothing.
  const lib::Command* row = lib::find_command("remote_call_cancel");
  EXPECT_NE(row, nullptr);
  EXPECT_NE(row->main, nullptr);
  auto managed = std::make_shared<lib::Managed>();
  // The command must see the same app as the test, since the calls it can cancel are registered in
  // that app's `call_cancels`.
  managed->app_state = state;
  platform::framework::Request r{"remote_call_cancel",
                                 platform::framework::Payload(std::move(payload)),
                                 {},
                                 "main",
                                 platform::framework::Responder::make([](bool, const std::string&) {})};
  lib::Call call{service_test::test_app("dev.quarnos.agentcalls"), std::move(r), managed};
  return row->main(*row, call);
}

TEST_F(AgentCalls, CancellingAWatchedCallStopsItAndTheAgentSeesTheCancelFrame) {
  // The agent holds its answer for 30 seconds. The caller has to be back within 10, so a cancel
  // that did nothing can't pass by waiting for the reply.
  script_session("prompts",
                 R"({"prompts":[]})"
                 "\n",
                 0, "", 30000);
  const auto id = *remote::ids::CallId::parse("call-1");
  const auto before = rig().agent_log().size();
  // The command's guard, held here so that both cancels reach a registered call.
  auto guard = remote::call_cancel::watch(app->call_cancels, id);
  // Written by the caller thread and read here only after `join`, so it needs no lock.
  std::optional<platform::base::Result<ssh::CallOutput, std::string>> result;
  std::thread caller([&] {
    // `run` blocks until the call ends, hence the separate thread. The coroutine gets a bare
    // pointer to the guard, which stays valid because the guard is reset only after the join.
    result = run([](remote::commands::Context at, const remote::call_cancel::WatchedCall* guard)
                     -> boost::asio::awaitable<platform::base::Result<ssh::CallOutput, std::string>> {
      auto calls = co_await remote::commands::background_connection(at, kWorkstation, guard);
      if (!calls) co_return platform::base::unexpected(calls.error());
      EXPECT_EQ(calls->lane, ssh::Lane::background);
      co_return co_await calls->relayed(
          remote::host_call::host_invocation(HostCommand{HostCommand::Prompts{}}).command_line(), "");
    }(context(), &*guard));
  });
  // Cancelling before the agent has logged the verb could end the call while it is still dialling,
  // and then no cancel frame would reach the agent.
  ASSERT_TRUE(rt::test::until([&] { return logged("\"prompts\"", before) > 0; }));
  const auto started = std::chrono::steady_clock::now();
  auto first = cancel_command(app, json::Value{{"callId", "call-1"}});
  // Also answers true, because the guard is still held: the answer says that the identifier is
  // registered, not that this cancel was the first.
  auto second = cancel_command(app, json::Value{{"callId", "call-1"}});
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, json::Value(true));
  EXPECT_EQ(*second, json::Value(true));
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), ssh::kCallCancelled);
  // Two cancels must lead to a single frame. The log is polled because the caller can return
  // before the agent has written its line.
  EXPECT_TRUE(rt::test::until([&] { return logged("{\"cancel\":", before) == 1; }));
  // The guard is gone with its command.
  guard.reset();
  EXPECT_EQ(*cancel_command(app, json::Value{{"callId", "call-1"}}), json::Value(false));
}

// An identifier that is well formed but unknown is no error and answers false. One that can't be
// read as a call identifier is refused with a message.
TEST_F(AgentCalls, TheCancelCommandReadsItsIdentifierAsACallId) {
  EXPECT_EQ(*cancel_command(app, json::Value{{"callId", "never-seen"}}), json::Value(false));
  // Only the start of the message is compared, which fixes the argument and command named in it
  // and leaves the reason free. The cases cover too long (65 characters), empty, a space, a number
  // and a missing key.
  struct Case {
    json::Value payload;
    std::string starts;
  } cases[] = {
      {json::Value{{"callId", std::string(65, 'a')}}, "invalid args `callId` for command `remote_call_cancel`: "},
      {json::Value{{"callId", ""}}, "invalid args `callId` for command `remote_call_cancel`: "},
      {json::Value{{"callId", "a b"}}, "invalid args `callId` for command `remote_call_cancel`: "},
      {json::Value{{"callId", 7}}, "invalid args `callId` for command `remote_call_cancel`: "},
      {json::Value::object(),
       "invalid args `callId` for command `remote_call_cancel`: command remote_call_cancel "
       "missing required key callId"},
  };
  for (auto& c : cases) {
    auto answer = cancel_command(app, c.payload);
    ASSERT_FALSE(answer) << json::dump(c.payload);
    ASSERT_TRUE(answer.error().is_string()) << json::dump(c.payload);
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(c.starts)) << answer.error().get<std::string>();
  }
}

TEST_F(AgentCalls, ALaterRegistrationOfTheSameIdentifierTakesTheCancel) {
  const auto id = *remote::ids::CallId::parse("same");
  auto earlier = remote::call_cancel::watch(app->call_cancels, id);
  auto later = remote::call_cancel::watch(app->call_cancels, id);
  // A call without an identifier gets no guard, so there is nothing to cancel it by.
  EXPECT_FALSE(remote::call_cancel::watch(app->call_cancels, std::nullopt));
  EXPECT_TRUE(app->call_cancels->cancel(id));
  EXPECT_FALSE(earlier->signal()->fired());
  EXPECT_TRUE(later->signal()->fired());
  // The earlier call ending leaves the later one cancellable; the later one's end unregisters the identifier.
  earlier.reset();
  // The later signal has fired already, yet the answer is still true, because its guard still
  // holds the registration.
  EXPECT_TRUE(app->call_cancels->cancel(id));
  later.reset();
  EXPECT_FALSE(app->call_cancels->cancel(id));
  // Without a guard the call still goes on the background lane but carries no cancel signal.
  auto plain = run(remote::commands::background_connection(context(), kWorkstation, nullptr));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->lane, ssh::Lane::background);
  EXPECT_FALSE(plain->cancel);
}

// ---- the version handshake -----------------------------------------------------------------------------------------

std::string versions_line(std::optional<std::string> running, std::optional<std::string> before,
                          std::vector<std::string> capabilities, bool staged = false) {
  // An absent version is written as an empty record, so the key is there in either case. With both
  // versions absent the whole report is refused as `unexpected_reply`.
  json::Record v;
  v["running"] = running ? json::Record(*running) : json::Record();
  v["running_before"] = before ? json::Record(*before) : json::Record();
  v["installed"] = "9.9.9";  // never used: the installed version comes from the subcommand
  v["update_staged"] = staged;
  v["environment_update_staged"] = false;
  v["capabilities"] = capabilities;
  json::Record line;
  line["versions"] = v;
  return json::dump(line) + "\n";
}

// An installed 2.8.3 is never asked for its session version: it reports "unknown", or "older_than"
// with that version once marked. From 2.9.0 the session answer decides. `host_restarting` still
// yields a report, with "unavailable", while an unknown verb or an answer without usable versions
// fails the whole call.
TEST_F(AgentCalls, TheVersionReportOverInstalledAndSessionAnswers) {
  // An empty `turn_path` means that the report must fail, and `running` then holds the expected
  // error code instead of JSON.
  struct Case {
    std::string name;
    std::optional<std::string> installed;  // none: the program prints nothing and fails
    std::optional<std::string> session;    // none: not scripted (and must not be asked)
    bool marked;
    std::string running;  // the "running" object, or the failure's code
    std::string turn_path;
    std::vector<std::string> true_flags;
  } cases[] = {
      {"2.8.3, not asked",
       " v2.8.3\n",
       std::nullopt,
       false,
       R"({"kind":"unknown"})",
       "session_host",
       {"chooses_model", "answers_questions", "chooses_fast_mode", "forks_discussions", "attaches_files",
        "lists_approvals"}},
      {"2.8.3, marked",
       "2.8.3\n",
       std::nullopt,
       true,
       R"({"kind":"older_than","version":"2.8.3"})",
       "session_host",
       {}},
      {"no agent program", std::nullopt, std::nullopt, false, R"({"kind":"unknown"})", "agent_outdated", {}},
      {"running 2.8.5 with signs_in",
       "2.9.0\n",
       versions_line("2.8.5", std::nullopt, {"signs_in", "Worktrees"}),
       false,
       R"({"kind":"known","version":"2.8.5","update_staged":false})",
       "session_host",
       {"chooses_model", "answers_questions", "chooses_fast_mode", "forks_discussions", "attaches_files",
        "lists_approvals", "sends_message_ids", "signs_in"}},
      {"running before 2.9.0",
       "2.9.0\n",
       versions_line(std::nullopt, "2.9.0", {"signs_in"}),
       false,
       R"({"kind":"older_than","version":"2.9.0"})",
       "session_host",
       {}},
      {"restarting",
       "2.9.0\n",
       failure_line("host_restarting", "Restarting."),
       false,
       R"({"kind":"unavailable"})",
       "session_host",
       {}},
      {"no versions record",
       "2.9.0\n",
       R"({"state":"idle"})"
       "\n",
       false,
       "unexpected_reply",
       "",
       {}},
      {"neither running nor before",
       "2.9.0\n",
       versions_line(std::nullopt, std::nullopt, {}),
       false,
       "unexpected_reply",
       "",
       {}},
      {"outdated session host",
       "2.9.0\n",
       failure_line("invalid_input", "'version' isn't a session verb."),
       false,
       "host_outdated",
       "",
       {}},
  };
  auto context_now = context();
  for (const auto& c : cases) {
    // Both scripts go, so a case without `installed` finds no version answer, and one without
    // `session` can't pick up the answer of the case before it.
    service_test::clear_agent_scripts();
    if (c.installed) write_script("version", *c.installed);
    if (c.session) script_session("version", *c.session, 0);
    if (c.marked)
      app->outdated_hosts.mark(kWorkstation.text());
    else
      app->outdated_hosts.clear(kWorkstation.text());
    // Taken after the scripts are in place and just before the call, so a session line from an
    // earlier case can't count against one that must not ask.
    const auto before = rig().agent_log().size();
    auto report = run(remote::host_version::agent_version(context_now, kWorkstation));
    if (!c.session) {
      EXPECT_EQ(logged("\"session\"", before), 0u) << c.name;
    }
    if (c.turn_path.empty()) {
      ASSERT_FALSE(report) << c.name;
      EXPECT_EQ(report.error().code, c.running) << c.name;
      continue;
    }
    ASSERT_TRUE(report) << c.name << ": " << report.error().message;
    const auto j = remote::host_version::to_json(*report);
    EXPECT_EQ(json::dump(j.at("running")), c.running) << c.name;
    EXPECT_EQ(j.at("turn_path"), c.turn_path) << c.name;
    // Flags are collected in the order of `kFeatureFlagTable`, so each case has to list its own in
    // that order. A capability without a flag, such as "Worktrees", leaves no trace here.
    std::vector<std::string> on;
    for (const auto& flag : remote::host_version::kFeatureFlagTable)
      if (j.at(std::string(flag.key)).get<bool>()) on.push_back(std::string(flag.key));
    EXPECT_EQ(on, c.true_flags) << c.name;
  }
  // The outdated session host above was marked: an agent too old to ask now reports it.
  EXPECT_TRUE(outdated());
}

// Unlike the cancel command, this one has a `task` handler, a coroutine that `run` drives to its
// end.
TEST_F(AgentCalls, TheVersionCommandAnswersThroughTheDispatcher) {
  write_script("version", "2.8.3\n");
  const lib::Command* row = lib::find_command("workstation_agent_version");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->task, nullptr);
  auto managed = std::make_shared<lib::Managed>();
  managed->app_state = app;
  platform::framework::Request r{"workstation_agent_version",
                                 platform::framework::Payload(json::Value{{"workstationId", "ws-verbs-1"}}),
                                 {},
                                 "main",
                                 platform::framework::Responder::make([](bool, const std::string&) {})};
  lib::Call call{service_test::test_app("dev.quarnos.agentcalls"), std::move(r), managed};
  auto answer = run(row->task(*row, std::move(call)));
  ASSERT_TRUE(answer) << json::dump(answer.error());
  EXPECT_EQ(answer->at("installed_version"), "2.8.3");
  // No mark is set, so a 2.8.3 agent reports "unknown" rather than "older_than", as in the first
  // case of the table above.
  EXPECT_EQ(answer->at("running"), (json::Value{{"kind", "unknown"}}));
}

}  // namespace
