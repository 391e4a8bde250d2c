// Followed streams and the coding agents' sign-in end to end: the fake agent's follow, watch, engine_watch and
// signin (scripted through files beside its log) on the rig's sshd, their lines as events, their ends, and the
// streams' return after a cut link through the reconnect supervisor with the shell's stream hooks.
#include "src/runner/host_streams.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/rt/test_support.hpp"
#include "src/connection/reconnect.hpp"
#include "src/runner/sign_ins.hpp"
#include "src/shell/stream_commands.hpp"
#include "tests/fixtures/workstation/rig_client.hpp"
#include "tests/support/rig_app.hpp"
#include "tests/support/service_test.hpp"
#include "tests/support/signed_in_app.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace hs = remote::host_streams;
namespace json = platform::json;
namespace rt = platform::rt;
namespace sup = connection::supervisor;
using platform::rt::test::run;
using namespace std::chrono_literals;

const auto kWorkstation = *remote::ids::WorkstationId::parse("ws-streams-1");
const auto kDiscussion = *remote::ids::DiscussionId::parse("d-7");
const std::string kAccess = "/v1/workstations/ws-streams-1/access";

workstation_rig::Rig& rig() { return workstation_rig::shared_rig(); }
using service_test::agent_dir;

// The verb prints `lines` (each after `gap_ms`), then exits or stays until it is killed.
void script_stream(const std::string& verb, std::vector<std::string> lines, bool stay, int gap_ms = 0,
                   std::optional<std::string> tail = std::nullopt, int exit = 0,
                   const std::string& prefix = "stream-") {
  json::Record s;
  json::Record list = json::Record::array();
  for (auto& l : lines) list.push_back(l);
  s["lines"] = list;
  s["gap_ms"] = gap_ms;
  if (tail) s["tail"] = *tail;
  s["then"] = stay ? "stay" : "exit";
  s["exit"] = exit;
  std::ofstream(agent_dir() / (prefix + verb), std::ios::binary | std::ios::trunc) << json::dump(s);
}

hs::HostStream follow_key() { return hs::HostStream{hs::HostStream::Follow{kDiscussion}}; }
hs::HostStream watch_key() { return hs::HostStream{hs::HostStream::Watch{kWorkstation}}; }
hs::HostStream engine_key() { return hs::HostStream{hs::HostStream::Engine{kWorkstation}}; }

class HostStreams : public service_test::RigTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sign_in_on_rig(std::string(kWorkstation.text())));
    service_test::clear_agent_scripts();
    emit = [this](std::string_view event, const json::Value& payload) {
      std::lock_guard lock(mu);
      events.push_back(std::string(event) + " " + payload.dump());
    };
  }
  void TearDown() override {
    if (handle) running.stop();
    run(app->close_connections());
    std::this_thread::sleep_for(100ms);  // pumps closed by the sign-out end before the state goes
    RigTest::TearDown();
  }

  // The supervisor, re-attaching through the shell's stream hooks.
  void supervise() {
    sup::Hooks hooks;
    lib::fill_stream_hooks(hooks, emit, app);
    sup::Timing timing;
    timing.jitter = [] { return 0.0; };
    handle = std::make_shared<const sup::App>(
        sup::App{emit, app->account, app->connection, std::move(hooks), timing, connection::dial::DialHooks{}, app});
    running = sup::start(handle, std::move(*dropped));
  }

  remote::commands::Context context() { return {emit, app->account, app->connection, app->outdated_hosts}; }
  platform::base::Result<void, std::string> open(hs::HostStream key, std::uint64_t after = 0,
                                                 remote::ids::WorkstationId on = kWorkstation) {
    return run(hs::open(context(), app->host_streams, std::move(key), std::move(on), after));
  }
  void close(hs::HostStream key) { run(hs::close(app->host_streams, std::move(key))); }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  // The events whose name starts with `prefix`.
  std::vector<std::string> seen(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : seen())
      if (e.starts_with(prefix)) out.push_back(e);
    return out;
  }
  bool logged(const std::string& needle, std::size_t from = 0) { return count_logged(needle, from) > 0; }
  std::size_t count_logged(const std::string& needle, std::size_t from = 0) {
    std::size_t n = 0;
    const auto log = rig().agent_log();
    for (std::size_t i = from; i < log.size(); ++i) n += log[i].find(needle) != std::string::npos;
    return n;
  }
  std::optional<ssh::LiveConnection> live() {
    return run(app->connection.connections.live(std::string(kWorkstation.text())));
  }
  std::size_t registered() {
    return run([](hs::HostStreams& t) -> asio::awaitable<std::size_t> {
      auto s = co_await t.streams.lock();
      co_return s->size();
    }(*app->host_streams));
  }

  connection::dial::Emit emit;
  sup::Handle handle;
  sup::Running running;
  std::mutex mu;
  std::vector<std::string> events;
};

std::string line_event(const std::string& name, const std::string& line) {
  return name + " " + json::Value(line).dump();
}

TEST_F(HostStreams, FollowedLinesBecomeEventsAndACutLinkResumesAfterTheHighestSequence) {
  supervise();
  const std::vector<std::string> lines = {R"({"sequence":41,"text":"a"})", R"({"sequence":43})",
                                          R"({"sequence":42,"text":"late"})"};
  script_stream("follow", lines, true);
  script_stream("engine_watch", {R"({"kind":"snapshot","sequence":1,"views":[]})"}, true);
  ASSERT_TRUE(open(follow_key(), 40));
  ASSERT_TRUE(open(engine_key()));
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 3 && seen("host-engine:").size() == 1; }));
  EXPECT_TRUE(logged(R"(["session","follow","--discussion","d-7","--after","40"])"));
  std::vector<std::string> want;
  for (const auto& l : lines) want.push_back(line_event("host-event:d-7", l));
  EXPECT_EQ(seen("host-event:"), want);

  const auto before = rig().agent_log().size();
  const auto serial = live()->serial;
  {
    std::lock_guard lock(mu);
    events.clear();
  }
  ASSERT_TRUE(rig().drop());
  ASSERT_TRUE(rt::test::until([&] { return logged(R"("--after","43"])", before); })) << json::Value(seen()).dump();
  EXPECT_NE(live()->serial, serial);
  // The engine stream tells of its loss; the transcript says nothing, and neither ends.
  EXPECT_EQ(seen("host-engine-lost:"), std::vector<std::string>{"host-engine-lost:ws-streams-1 null"});
  EXPECT_TRUE(seen("host-follow-end:").empty());
  EXPECT_TRUE(seen("host-engine-end:").empty());
  // Both came back: their lines arrive again from the new channels.
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 3 && seen("host-engine:").size() == 1; }))
      << json::Value(seen()).dump();
  EXPECT_EQ(registered(), 2u);
}

TEST_F(HostStreams, AReconnectThatFailsForGoodEndsTheLostStreams) {
  supervise();
  script_stream("follow", {R"({"sequence":1})"}, true);
  script_stream("watch", {}, true);
  ASSERT_TRUE(open(follow_key()));
  ASSERT_TRUE(open(watch_key()));
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 1; }));
  fake->script("POST", kAccess, {403, R"({"error":"forbidden","message":"No."})", {}, {}});
  ASSERT_TRUE(rig().drop());
  ASSERT_TRUE(rt::test::until([&] {
    return seen("host-follow-end:").size() == 1 && seen("host-watch-end:").size() == 1;
  })) << json::Value(seen()).dump();
  EXPECT_EQ(seen("host-follow-end:"), std::vector<std::string>{"host-follow-end:d-7 null"});
  EXPECT_EQ(seen("host-watch-end:"), std::vector<std::string>{"host-watch-end:ws-streams-1 null"});
  EXPECT_EQ(registered(), 0u);
}

TEST_F(HostStreams, WhatEachKindOfLineBecomes) {
  const std::string failure = R"({"error":{"code":"host_unavailable","message":"Down.","session_absent":true}})";
  ::testing::internal::CaptureStderr();
  script_stream("watch", {"", "  \t", "not json", R"({"sequence":"x"})", R"({"sequence":5,"k":1})"}, false, 0,
                std::string(R"({"sequence":9})"));
  script_stream("engine_watch",
                {R"({"kind":"view_changed","sequence":3,"view":{"kind":"session","id":"s","state":"ok","x":1}})",
                 failure, "garbage"},
                false);
  ASSERT_TRUE(open(watch_key()));
  ASSERT_TRUE(open(engine_key()));
  ASSERT_TRUE(
      rt::test::until([&] { return seen("host-watch-end:").size() == 1 && seen("host-engine-end:").size() == 1; }));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Blank lines give nothing; the rest come as they were, the unterminated last one too, and the end follows.
  EXPECT_EQ(seen("host-watch"),
            (std::vector<std::string>{line_event("host-watch:ws-streams-1", "not json"),
                                      line_event("host-watch:ws-streams-1", R"({"sequence":"x"})"),
                                      line_event("host-watch:ws-streams-1", R"({"sequence":5,"k":1})"),
                                      line_event("host-watch:ws-streams-1", R"({"sequence":9})"),
                                      "host-watch-end:ws-streams-1 null"}));
  const auto engine = seen("host-engine");
  ASSERT_EQ(engine.size(), 4u) << json::Value(engine).dump();
  EXPECT_EQ(engine[0],
            line_event("host-engine:ws-streams-1",
                       R"({"kind":"view_changed","sequence":3,"view":{"kind":"session","id":"s","state":"ok"}})"));
  EXPECT_EQ(engine[1], line_event("host-engine:ws-streams-1", R"({"kind":"refused","message":"Down."})"));
  EXPECT_TRUE(engine[2].starts_with(
      line_event("host-engine:ws-streams-1", R"({"kind":"refused","message":"The workstation sent engine state)")
          .substr(0, 70)))
      << engine[2];
  EXPECT_EQ(engine[3], "host-engine-end:ws-streams-1 null");
  // One report for each line without a readable sequence: two on the watch, one on the engine stream (a failure
  // line is an object without one).
  std::size_t reports = 0;
  for (std::size_t at = err.find(hs::kUnreadableSequence); at != std::string::npos;
       at = err.find(hs::kUnreadableSequence, at + 1))
    ++reports;
  EXPECT_EQ(reports, 3u) << err;
  EXPECT_EQ(registered(), 0u);
}

TEST_F(HostStreams, StopEndsTheRemoteVerbWithoutAnEvent) {
  script_stream("watch", {R"({"sequence":1})"}, true);
  const auto before = rig().agent_log().size();
  ASSERT_TRUE(open(watch_key()));
  ASSERT_TRUE(rt::test::until([&] { return seen("host-watch:").size() == 1; }));
  close(watch_key());
  ASSERT_TRUE(rt::test::until([&] { return logged(R"({"stream":"watch","ended":"signal")", before); }));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_TRUE(seen("host-watch-end:").empty());
  // Stopping again, or a stream never started, is fine.
  close(watch_key());
  close(follow_key());
}

TEST_F(HostStreams, ReplacingAStreamClosesTheFirstSilently) {
  script_stream("follow", {R"({"sequence":1})"}, true);
  const auto before = rig().agent_log().size();
  ASSERT_TRUE(open(follow_key()));
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 1; }));
  script_stream("follow", {R"({"sequence":2})", R"({"sequence":3})"}, true, 100);
  ASSERT_TRUE(open(follow_key(), 1));
  ASSERT_TRUE(rt::test::until([&] { return logged(R"({"stream":"follow","ended":"signal")", before); }));
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 3; }));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_TRUE(seen("host-follow-end:").empty());
  EXPECT_EQ(count_logged(R"({"stream":"follow","ended":"signal")", before), 1u);
  EXPECT_EQ(registered(), 1u);
}

TEST_F(HostStreams, AFailedOpenLeavesALaterOpenOfTheSameStreamRunning) {
  // The first open's dial waits for its access answer (a refusal) while the second registers the same key.
  const auto other = *remote::ids::WorkstationId::parse("ws-streams-2");
  fake->add_workstation("ws-streams-2", {rig().ws_url(), rig().user(), rig().host_keys()});
  fake->script("POST", "/v1/workstations/ws-streams-2/access",
               {403, R"({"error":"forbidden","message":"No."})", {}, {}});
  auto gate = fake->hold("POST", "/v1/workstations/ws-streams-2/access");
  script_stream("follow", {R"({"sequence":1})"}, true);
  platform::base::Result<void, std::string> first{};
  std::thread opening([&] { first = open(follow_key(), 0, other); });
  ASSERT_TRUE(rt::test::until([&] { return gate->held() == 1; }));
  std::thread second([&] { EXPECT_TRUE(open(follow_key(), 0)); });
  ASSERT_TRUE(rt::test::until([&] {
    // The second open has registered its entry (and waits for the dial lock).
    return run([](hs::HostStreams& t) -> asio::awaitable<bool> {
      auto s = co_await t.streams.lock();
      auto it = s->find(follow_key());
      co_return it != s->end() && it->second.workstation.text() == "ws-streams-1";
    }(*app->host_streams));
  }));
  gate->release();
  opening.join();
  second.join();
  EXPECT_FALSE(first);
  ASSERT_TRUE(rt::test::until([&] { return seen("host-event:").size() == 1; })) << json::Value(seen()).dump();
  EXPECT_EQ(registered(), 1u);
}

TEST_F(HostStreams, AnAttachThatOverlapsAnotherLeavesTheFreshChannelRunning) {
  // An open registers and attaches while the supervisor's attach of the same (not yet attached) entry runs too.
  supervise();
  script_stream("watch", {R"({"sequence":1})"}, true);
  auto gate = fake->hold("POST", kAccess);
  std::thread opening([&] { EXPECT_TRUE(open(watch_key())); });
  ASSERT_TRUE(rt::test::until([&] { return gate->held() == 1; }));
  auto hooks = handle->hooks;
  const auto lost = run(hooks.streams.on(std::string(kWorkstation.text())));
  ASSERT_EQ(lost, std::vector<std::string>{R"(Watch(WorkstationId("ws-streams-1")))"});
  std::thread reattaching([&] { EXPECT_TRUE(run(hooks.streams.attach(lost[0]))); });
  std::this_thread::sleep_for(rt::test::kWindow);
  gate->release();
  opening.join();
  reattaching.join();
  ASSERT_TRUE(rt::test::until([&] { return !seen("host-watch:").empty(); }));
  std::this_thread::sleep_for(rt::test::kWindow * 6);
  EXPECT_TRUE(seen("host-watch-end:").empty()) << json::Value(seen()).dump();
  EXPECT_EQ(registered(), 1u);
  EXPECT_TRUE(run(app->host_streams->lost_on(std::string(kWorkstation.text()))).empty());
}

namespace si = remote::sign_in;

void script_sign_in(const std::string& word, std::vector<std::string> lines, bool stay, int exit = 0) {
  script_stream(word, std::move(lines), stay, 0, std::nullopt, exit, "signin-");
}

TEST_F(HostStreams, SignInStatusAndSignOutReadTheLastLineAndTheExit) {
  const std::string not_yet(si::kNotYet);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int exit;
    std::string want;  // the value, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {"the last line",
       {R"({"claude-code":false})", R"({"claude-code":true,"codex":false})", ""},
       0,
       R"({"claude-code":true,"codex":false})",
       true},
      {"no JSON", {"hello"}, 0, not_yet, false},
      {"a failing command",
       {R"({"claude-code":true})"},
       1,
       "The sign-in command on your workstation exited with code 1.",
       false},
  };
  for (const auto& c : cases) {
    script_sign_in("status", c.lines, false, c.exit);
    script_sign_in("out", c.lines, false, c.exit);
    const auto before = rig().agent_log().size();
    auto status = run(si::status(context(), kWorkstation));
    auto out = run(si::sign_out(context(), kWorkstation, si::SubscriptionTool::codex));
    for (auto* got : {&status, &out}) {
      ASSERT_EQ(bool(*got), c.ok) << c.name;
      EXPECT_EQ(*got ? json::dump(**got) : got->error(), c.want) << c.name;
    }
    EXPECT_TRUE(logged(R"(["signin","status","claude-code","codex"])", before)) << c.name;
    EXPECT_TRUE(logged(R"(["signin","out","codex"])", before)) << c.name;
  }
}

TEST_F(HostStreams, ASignInsLinesAreScreenedAndItTakesTheCode) {
  const std::string allowed = R"({"type":"prompt","url":"https://console.anthropic.com/oauth?c=1"})";
  script_sign_in("start",
                 {allowed, R"({"type":"prompt","url":"https://anthropic.com.evil.test/"})",
                  R"({"type":"prompt","url":"http://claude.ai/"})", "Visit the page", R"({"type":"waiting"})"},
                 true);
  auto table = app->sign_ins;
  const auto before = rig().agent_log().size();
  ASSERT_TRUE(run(si::start(context(), table, kWorkstation, si::SubscriptionTool::claude_code)));
  ASSERT_TRUE(rt::test::until([&] { return seen("agent-sign-in:").size() == 5; })) << json::Value(seen()).dump();
  const std::string refused(si::kRefusedLink);
  const std::string name = "agent-sign-in:ws-streams-1";
  EXPECT_EQ(seen("agent-sign-in:"),
            (std::vector<std::string>{line_event(name, allowed), line_event(name, refused), line_event(name, refused),
                                      line_event(name, refused), line_event(name, R"({"type":"waiting"})")}));
  EXPECT_TRUE(logged(R"(["signin","start","claude-code"])", before));
  EXPECT_EQ(run(si::code(table, kWorkstation, "  \n ")).error(), si::kPasteCode);
  ASSERT_TRUE(run(si::code(table, kWorkstation, "  abc-123  ")));
  ASSERT_TRUE(rt::test::until([&] { return seen("agent-sign-in:").size() == 6; }));
  EXPECT_EQ(seen("agent-sign-in:").back(), line_event(name, R"({"type":"code","code":"abc-123"})"));
  EXPECT_TRUE(logged(R"({"signin":"start","read":"abc-123"})", before));

  // A second start closes the first, whose end arrives while the second runs on.
  ASSERT_TRUE(run(si::start(context(), table, kWorkstation, si::SubscriptionTool::codex)));
  ASSERT_TRUE(rt::test::until([&] { return seen("agent-sign-in-end:").size() == 1; }));
  ASSERT_TRUE(run(si::code(table, kWorkstation, "second")));
  ASSERT_TRUE(rt::test::until([&] { return logged(R"({"signin":"start","read":"second"})", before); }));
  run(si::cancel(table, kWorkstation));
  ASSERT_TRUE(rt::test::until([&] { return seen("agent-sign-in-end:").size() == 2; }));
  EXPECT_EQ(seen("agent-sign-in-end:").back(), "agent-sign-in-end:ws-streams-1 null");
  EXPECT_EQ(run(si::code(table, kWorkstation, "late")).error(), si::kSignInEnded);
  // Cancelling again emits nothing.
  run(si::cancel(table, kWorkstation));
  std::this_thread::sleep_for(rt::test::kWindow * 4);
  EXPECT_EQ(seen("agent-sign-in-end:").size(), 2u);
}

TEST_F(HostStreams, ASignInThatEndsByItselfKeepsItsEntryAndRefusesCodes) {
  script_sign_in("start", {R"({"type":"done"})"}, false);
  ASSERT_TRUE(run(si::start(context(), app->sign_ins, kWorkstation, si::SubscriptionTool::codex)));
  ASSERT_TRUE(rt::test::until([&] { return seen("agent-sign-in-end:").size() == 1; }));
  std::this_thread::sleep_for(rt::test::kWindow);
  EXPECT_EQ(run(si::code(app->sign_ins, kWorkstation, "abc")).error(), si::kSignInEnded);
}

}  // namespace
