/*
 * Checks the relay's frames, reply parsing and call bookkeeping in memory, without an SSH channel.
 * feed_all passes chosen pieces to a ReplyParser as if each were one data message, and run_sync
 * drives a single coroutine on its own loop so that a call's queue can be read from a plain test.
 * The last test covers the wait report of the remote call lanes.
 */
#include "src/connection/call_relay.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "src/connection/remote_calls.hpp"

namespace call_relay {
namespace {

namespace base = platform::base;
namespace json = platform::json;

TEST(CallRelayFrames, StartAndCancelFramesAreCompactJsonInDeclaredOrder) {
  struct Case {
    std::uint64_t id;
    std::string command;
    std::string input;
    std::string frame;
  };
  // The third case takes the largest 64-bit number and an input of a zero byte and a line feed.
  // The command is escaped as JSON while the input is copied as it is; both input strings need an
  // explicit length, or they would end at the zero byte. In the fourth, the accented letter stays
  // as UTF-8 and only the control character is escaped.
  const Case cases[] = {
      {1, "true", "", "{\"id\":1,\"command\":\"true\"}\n"},
      {7, "wc -c", "abc", "{\"id\":7,\"command\":\"wc -c\",\"input_bytes\":3}\nabc"},
      {18446744073709551615u, "printf 'a\"b\\\\c\n'", std::string("\0\n", 2),
       "{\"id\":18446744073709551615,\"command\":\"printf 'a\\\"b\\\\\\\\c\\n'\",\"input_bytes\":2}\n" +
           std::string("\0\n", 2)},
      {2, "echo \xc3\xa9\x01", "", "{\"id\":2,\"command\":\"echo \xc3\xa9\\u0001\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(start_frame(c.id, c.command, c.input), c.frame);
  }
  EXPECT_EQ(cancel_frame(42), "{\"id\":42,\"cancel\":true}\n");
}

TEST(CallRelayFrames, ReplyHeadersReadOnlyInTheirFourShapes) {
  using R = base::Result<Header, std::string>;
  // Two kinds of failure: valid fields in a wrong combination or size give the plain text, and
  // anything the JSON reader refuses adds its reason.
  const std::string because(kUnreadableBecause);
  const std::string plain(kUnreadable);
  struct Case {
    std::string line;
    R want;
  };
  // The accepted lines include the edges: a payload of exactly 65,536 bytes, the largest 32-bit
  // exit code, nulls for absent keys, and white space around the record, among it the carriage
  // return of a CRLF line.
  const Case cases[] = {
      {R"({"id":1,"stream":"stdout","bytes":5})", Header{OutputHeader{1, Stream::out, 5}}},
      {R"({"id":2,"stream":"stderr","bytes":0,"signaled":false})", Header{OutputHeader{2, Stream::err, 0}}},
      {R"({"id":3,"stream":"stdout","bytes":65536})", Header{OutputHeader{3, Stream::out, 65536}}},
      {R"( {"id":4,"exit":0,"stream":null,"failure":null} )", Header{FinishedHeader{4, 0u}}},
      {R"({"id":5,"exit":4294967295})", Header{FinishedHeader{5, 4294967295u}}},
      {R"({"id":6,"signaled":true})", Header{FinishedHeader{6, std::nullopt}}},
      {R"({"id":7,"failure":"no such verb"})", Header{FailedHeader{7, "no such verb"}}},
      {"{\"id\":8,\"exit\":1}\r", Header{FinishedHeader{8, 1u}}},
      // Shapes off the protocol.
      {R"({"id":1,"stream":"stdout","bytes":65537})", base::unexpected(plain)},
      {R"({"id":1,"stream":"stdout"})", base::unexpected(plain)},
      {R"({"id":1,"bytes":3})", base::unexpected(plain)},
      {R"({"id":1,"exit":0,"signaled":true})", base::unexpected(plain)},
      {R"({"id":1,"exit":0,"failure":"x"})", base::unexpected(plain)},
      {R"({"id":1,"stream":"stdout","bytes":1,"exit":0})", base::unexpected(plain)},
      {R"({"id":1})", base::unexpected(plain)},
      {R"({"id":1,"signaled":false})", base::unexpected(plain)},
      // Not the WireReply form: the reader's text follows.
      {R"({"stream":"stdout","bytes":1})", base::unexpected(because + "missing field `id`")},
      {R"({"id":1,"id":1,"exit":0})", base::unexpected(because + "duplicate field `id`")},
      {R"({"id":1,"exit":0,"code":2})",
       base::unexpected(because + "unknown field `code`, expected one of `id`, `stream`, `bytes`, `exit`, "
                                  "`signaled`, `failure`")},
      {R"({"id":1,"stream":"stdin","bytes":1})",
       base::unexpected(because + "unknown variant `stdin`, expected `stdout` or `stderr`")},
      {R"({"id":1,"signaled":null})", base::unexpected(because + "invalid type: null, expected a boolean")},
      {R"({"id":-1,"exit":0})", base::unexpected(because + "invalid value: integer `-1`, expected u64")},
      {R"({"id":1,"exit":4294967296})",
       base::unexpected(because + "invalid value: integer `4294967296`, expected u32")},
      {R"({"id":1,"exit":0} x)", base::unexpected(because + "trailing characters at line 1 column 19")},
      {R"([1])", base::unexpected(because + "invalid type: sequence, expected struct WireReply")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = parse_header(c.line);
    // When either side is a failure the texts are compared, with "a header" standing for success,
    // so a mismatch prints the reason instead of a bare false.
    if (!got || !c.want)
      EXPECT_EQ(got ? std::string("a header") : got.error(), c.want ? std::string("a header") : c.want.error());
    else
      EXPECT_TRUE(*got == *c.want);
  }
}

using Events = std::vector<std::pair<std::uint64_t, RelayEvent>>;

// Feeds the pieces one data message each; the events of all of them, or the first failure.
base::Result<Events, std::string> feed_all(ReplyParser& parser, const std::vector<std::string>& pieces) {
  // Events of earlier pieces are dropped when a later piece fails, so a test sees either all of
  // them or the failure.
  Events all;
  for (const auto& piece : pieces) {
    auto batch = parser.feed(piece);
    if (!batch) return base::unexpected(std::move(batch).error());
    for (auto& e : *batch) all.push_back(std::move(e));
  }
  return all;
}

TEST(CallRelayFrames, RepliesAreReassembledAcrossDataMessages) {
  const std::string a = R"({"id":1,"stream":"stdout","bytes":5})"
                        "\nhello";
  const std::string b = R"({"id":2,"stream":"stderr","bytes":0})"
                        "\n"
                        R"({"id":2,"exit":3})"
                        "\n";
  const std::string c = R"({"id":1,"signaled":true})"
                        "\n";
  // Call 2 starts and finishes between the output and the end of call 1. Its empty output is still
  // an event of its own, ahead of the exit.
  const Events want = {
      {1, Output{Stream::out, "hello"}}, {2, Output{Stream::err, ""}}, {2, Finished{3u}}, {1, Finished{std::nullopt}}};
  const std::string whole = a + b + c;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  std::vector<Case> cases = {{"one message", {whole}}, {"three messages", {a, b, c}}};
  Case bytewise{"byte by byte", {}};
  // One byte at a time puts a message boundary at every possible place, including between a
  // header's line feed and its payload.
  for (char ch : whole) bytewise.pieces.emplace_back(1, ch);
  cases.push_back(bytewise);
  // The first header takes 36 bytes and its line feed one, so the cut at 10 falls inside the
  // header and the cut at 40 splits "hello" into "hel" and "lo".
  Case payload_split{"payload and header split", {whole.substr(0, 10), whole.substr(10, 30), whole.substr(40)}};
  cases.push_back(payload_split);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyParser parser;
    EXPECT_EQ(feed_all(parser, c.pieces), want);
  }
}

TEST(CallRelayFrames, AHeaderLineIsLookedForInAtMost65536Bytes) {
  ReplyParser waits;
  // At exactly the limit the parser keeps waiting: no event and no failure.
  EXPECT_EQ(feed_all(waits, {std::string(65536, 'x')}), Events{});
  ReplyParser fails;
  // The 65,537th byte without a line feed is the one that fails.
  EXPECT_EQ(feed_all(fails, {std::string(65536, 'x'), "y"}), base::unexpected(std::string(kUnreadable)));
  // A payload of 65,536 bytes is not a header line.
  ReplyParser payload;
  auto big = feed_all(payload, {"{\"id\":1,\"stream\":\"stdout\",\"bytes\":65536}\n", std::string(65536, 'p'),
                                "{\"id\":1,\"exit\":0}\n"});
  ASSERT_TRUE(big);
  // One output and one finish: a payload that fills the limit still arrives as a single event, and
  // the header after it is read normally.
  ASSERT_EQ(big->size(), 2u);
  EXPECT_EQ(std::get<Output>((*big)[0].second).bytes, std::string(65536, 'p'));
}

TEST(CallRelayFrames, TheClosingMessageCarriesTheTrimmedStartOfStandardError) {
  struct Case {
    std::vector<std::string> err;
    std::string want;
  };
  const std::string closed(kClosedBeforeAnswer);
  // White space alone adds nothing, not even the separating space. Pieces are joined before
  // trimming, and an invalid byte turns into the replacement character. In the last case 2,000
  // bytes leave room for 48 of the next 100, which makes 2,048.
  const Case cases[] = {
      {{}, closed},
      {{" \n\t"}, closed},
      {{"  agent: no ", "workspace\n"}, closed + " agent: no workspace"},
      {{"bad \xff byte"}, closed + " bad \xef\xbf\xbd byte"},
      {{std::string(2000, 'a'), std::string(100, 'b')}, closed + " " + std::string(2000, 'a') + std::string(48, 'b')},
  };
  for (const auto& c : cases) {
    ReplyParser parser;
    for (const auto& e : c.err) parser.keep_stderr(e);
    EXPECT_EQ(parser.closing_message(), c.want);
  }
}

// Nothing else runs on this loop, so the awaited value must be ready or the queue ended
// beforehand. Otherwise run() could return with `out` still empty, and it is dereferenced without
// a check.
template <class T>
T run_sync(boost::asio::awaitable<T> a) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(a), [&](std::exception_ptr, T v) { out = std::move(v); });
  io.run();
  return std::move(*out);
}

TEST(CallRelayCalls, AnEndedRelayFailsWaitingCallsAndRefusesNewOnes) {
  Calls calls;
  auto one = calls.wait_for(1);
  auto two = calls.wait_for(2);
  ASSERT_TRUE(one && two);
  calls.deliver({{2, Output{Stream::out, "x"}}, {9, Finished{0u}}});  // nobody waits for 9: dropped
  // Forgotten before the end, so the failure message below goes to call 2 only.
  calls.forget(1);
  calls.end("gone");
  // Number 3 was never used; it is refused because the relay is closed.
  EXPECT_FALSE(calls.wait_for(3));
  // Ending the relay doesn't discard what was already queued: the output comes first, then the
  // failure.
  auto first = run_sync(two->receive());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, RelayEvent(Output{Stream::out, "x"}));
  auto second = run_sync(two->receive());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, RelayEvent(Failed{"gone"}));
  // The drained map held the sender, and with it gone the queue ends after the failure.
  EXPECT_FALSE(run_sync(two->receive()));
  EXPECT_FALSE(run_sync(one->receive()));  // forgotten before the end: no failure, just the end of its queue
}

TEST(RemoteCallLanes, OnlyAWaitOf250MsOrMoreIsReported) {
  using namespace std::chrono_literals;
  EXPECT_FALSE(ssh::lane_wait_fields(249ms, ssh::Lane::interactive));
  // One nanosecond short of the limit is still not reported, so the wait isn't rounded to
  // milliseconds before the comparison.
  EXPECT_FALSE(ssh::lane_wait_fields(249999999ns, ssh::Lane::interactive));
  auto fields = ssh::lane_wait_fields(250ms, ssh::Lane::interactive);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->duration_ms, 250u);
  ASSERT_TRUE(fields->code);
  EXPECT_EQ(fields->code->text(), "interactive");
  // One nanosecond short of two seconds reads 1999: the reported duration is cut down, not rounded
  // up.
  fields = ssh::lane_wait_fields(1999999999ns, ssh::Lane::background);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->duration_ms, 1999u);
  ASSERT_TRUE(fields->code);
  EXPECT_EQ(fields->code->text(), "background");
  EXPECT_EQ(telemetry::events::to_json(*fields).size(), 2u);  // no other field
}

}  // namespace
}  // namespace call_relay
