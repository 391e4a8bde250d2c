// The fake agent in the rig's mount namespace: the call-relay server side, its strictness, and its log.
#include <nlohmann/json.hpp>

#include "tests/ssh/support.hpp"

namespace ssh_tests {
namespace {

using Json = nlohmann::ordered_json;
const char kRelay[] = "/usr/local/bin/quarn-workstation-agent call-relay";

// The relay's replies, read off its standard output.
struct Replies {
  // Bytes not yet consumed. A header or payload cut off between two events stays here until the
  // next feed completes it.
  std::string buffer;
  std::map<std::uint64_t, std::string> out, err;
  std::map<std::uint64_t, Json> endings;
  // A reply is one line of JSON. If it has "stream", exactly "bytes" raw bytes follow, with no
  // line feed of their own; otherwise it ends the call. Payloads may contain line feeds, as
  // "100000\n" does with its 7 bytes, so they must be cut by length.
  bool feed(const std::string& bytes) {  // false on a malformed reply
    buffer += bytes;
    for (;;) {
      const auto nl = buffer.find('\n');
      if (nl == std::string::npos) return true;
      Json h = Json::parse(buffer.substr(0, nl), nullptr, false);
      if (h.is_discarded() || !h.contains("id")) return false;
      const auto id = h["id"].get<std::uint64_t>();
      if (h.contains("stream")) {
        const auto n = h["bytes"].get<std::size_t>();
        // With this cap the 150000 bytes of call 3 need at least three replies, as two carry at
        // most 131072.
        if (n > 65536) return false;
        // Nothing has been erased yet, so the next feed parses the same header again and then
        // finds more of its payload.
        if (buffer.size() < nl + 1 + n) return true;
        (h["stream"] == "stdout" ? out : err)[id] += buffer.substr(nl + 1, n);
        buffer.erase(0, nl + 1 + n);
      } else {
        endings[id] = h;
        buffer.erase(0, nl + 1);
      }
    }
  }
};

TEST(FakeAgent, CallRelayRunsInterleavedCallsAndLogsThem) {
  ASSERT_TRUE(shared().rig);
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    auto ch = co_await s->client.open_session();
    CO_ASSERT_TRUE(ch);
    CO_ASSERT_TRUE(co_await ch->exec(kRelay));
    const std::string input(100000, 'i');
    std::string frames;
    frames += "{\"id\":1,\"command\":\"sleep 30\"}\n";
    // The input follows the header's line feed directly and the next frame follows the input, so
    // input_bytes alone marks the border between them.
    frames += "{\"id\":2,\"command\":\"wc -c; echo err >&2; exit 4\",\"input_bytes\":100000}\n" + input;
    frames += "{\"id\":3,\"command\":\"head -c 150000 /dev/zero\"}\n";
    frames += "{\"id\":1,\"cancel\":true}\n";
    CO_ASSERT_TRUE(co_await ch->write(frames));
    Replies replies;
    // Replies may arrive in any order across calls, so the loop counts distinct ids that have
    // ended. Call 1 would sleep for 30 s and ends early through its cancel.
    while (replies.endings.size() < 3) {
      auto ev = co_await ch->next();
      CO_ASSERT_TRUE(ev);
      if (ev->kind == ssh::ChannelEvent::Kind::data) CO_ASSERT_TRUE(replies.feed(ev->bytes));
    }
    EXPECT_EQ(replies.endings[1], Json::parse(R"({"id":1,"signaled":true})"));
    EXPECT_EQ(replies.endings[2], Json::parse(R"({"id":2,"exit":4})"));
    EXPECT_EQ(replies.endings[3], Json::parse(R"({"id":3,"exit":0})"));
    // The count shows that call 2 got its whole input and nothing of the frame behind it.
    EXPECT_EQ(replies.out[2], "100000\n");
    EXPECT_EQ(replies.err[2], "err\n");
    EXPECT_EQ(replies.out[3], std::string(150000, '\0'));
    CO_ASSERT_TRUE(co_await ch->send_eof());
    auto rest = co_await collect(*ch);
    EXPECT_EQ(rest.exit_status, 0u);

    // The log holds what the agent received, in order.
    std::vector<Json> log;
    for (const auto& line : shared().rig->agent_log()) log.push_back(Json::parse(line));
    // The rig is shared, so its log can hold earlier entries. The search takes the first relay
    // start, which is this test's own only if no earlier test started a relay.
    const auto first = std::find(log.begin(), log.end(), Json::parse(R"({"argv":["call-relay"]})"));
    CO_ASSERT_TRUE(first != log.end());
    std::vector<Json> after(first + 1, log.end());
    // One entry for each frame sent: three commands, then the cancel at index 3.
    CO_ASSERT_TRUE(after.size() >= 4);
    EXPECT_EQ(after[0]["frame"], Json::parse(R"({"id":1,"command":"sleep 30"})"));
    EXPECT_EQ(after[1]["frame"]["input_bytes"], 100000);
    // Base64 turns each started group of 3 bytes into 4 characters: 33334 groups give 133336.
    EXPECT_EQ(after[1]["input"].get<std::string>().size(), 133336u);  // base64 of the 100000 input bytes
    EXPECT_EQ(after[3], Json::parse(R"({"cancel":1})"));
    co_await s->client.disconnect("done");
  });
}

TEST(FakeAgent, CallRelayRefusesFramesOffTheProtocol) {
  ASSERT_TRUE(shared().rig);
  const char* bad[] = {
      "{\"command\":\"true\",\"id\":1}\n",                    // keys out of order
      "{\"id\":1, \"command\":\"true\"}\n",                   // not compact
      "{\"id\":1,\"command\":\"true\",\"input_bytes\":0}\n",  // empty input must leave the key out
      "{\"id\":1,\"command\":\"true\",\"extra\":1}\n",        // unknown key
      "{\"id\":-1,\"command\":\"true\"}\n",                   // not an unsigned number
      "{\"id\":1,\"cancel\":false}\n",
  };
  run([&](ssh::Executor ex) -> ssh::Task<void> {
    auto s = co_await connect(ex);
    CO_ASSERT_TRUE(s);
    for (const char* frame : bad) {
      SCOPED_TRACE(frame);
      // Each frame gets its own run of the relay, since a refusal ends the process with code 3.
      auto o = co_await run_command(s->client, kRelay, frame);
      CO_ASSERT_TRUE(o);
      // Even a call to "true" would be answered with an ending on standard output, so empty output
      // shows that no call was answered.
      EXPECT_EQ(o->out, "");
      EXPECT_EQ(o->exit_status, 3u);
      EXPECT_NE(o->err.find("call-relay: "), std::string::npos) << o->err;
    }
    co_await s->client.disconnect("done");
  });
}

}  // namespace
}  // namespace ssh_tests
