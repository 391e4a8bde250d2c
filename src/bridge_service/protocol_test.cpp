// The bridge's request lines (strict JSON, every key optional), the operation each one asks for with the checks of
// a copy, and the reply lines written back.
#include "src/bridge_service/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

using bridge::protocol::Operation;
using bridge::protocol::parse_request_line;
using bridge::protocol::Reply;
using bridge::protocol::RequestLine;
using bridge::refusal::Refusal;
namespace op = bridge::protocol::operation;
using Kind = Refusal::Kind;

// Each case pairs a line with the fields it must give, or with nothing when it must be refused as
// a bad request.
TEST(BridgeProtocol, RequestLinesReadStrictly) {
  struct Case {
    std::string line;
    // Compared as a whole, so a key the line leaves out must show its default.
    std::optional<RequestLine> request;  // none: bad request
  };
  const Case cases[] = {
      {R"({"op":"ping"})", RequestLine{"ping", "", "", 0}},
      {"  {\"op\":\"ping\"}\t\r", RequestLine{"ping", "", "", 0}},
      {R"({})", RequestLine{"", "", "", 0}},
      {R"({"op":"clipboard.write","size":12,"mime":"text/html","url":"u"})",
       RequestLine{"clipboard.write", "u", "text/html", 12}},
      {R"({"op":"clipboard.write","size":-1})", RequestLine{"clipboard.write", "", "", -1}},
      {R"({"op":"clipboard.write","size":9223372036854775807})",
       RequestLine{"clipboard.write", "", "", 9223372036854775807}},
      {R"({"op":"ping","extra":{"deep":[1,2]},"n":1.5})", RequestLine{"ping", "", "", 0}},
      {R"({"op":"p\u0069ng"})", RequestLine{"ping", "", "", 0}},
      // Refused: nulls, repeated keys, other types, other documents, trailing text.
      {R"({"op":null})", std::nullopt},
      {R"({"op":"ping","extra":null})", std::nullopt},
      {R"({"op":"ping","op":"ping"})", std::nullopt},
      {R"({"op":"ping","x":1,"x":2})", std::nullopt},
      {R"({"op":1})", std::nullopt},
      {R"({"op":"clipboard.write","size":"12"})", std::nullopt},
      {R"({"op":"clipboard.write","size":1.0})", std::nullopt},
      {R"({"op":"clipboard.write","size":9223372036854775808})", std::nullopt},
      {R"({"op":"open","url":["x"]})", std::nullopt},
      {R"([{"op":"ping"}])", std::nullopt},
      {R"("ping")", std::nullopt},
      {R"({"op":"ping"} {})", std::nullopt},
      {R"({"op":"ping"}x)", std::nullopt},
      {R"({"op":"ping",})", std::nullopt},
      {"{\"op\":\"\xff\"}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_request_line(c.line);
    if (c.request) {
      // ASSERT rather than EXPECT: the next line dereferences the result, which must hold a value
      // by then.
      ASSERT_TRUE(parsed) << c.line;
      EXPECT_EQ(*parsed, *c.request) << c.line;
    } else {
      ASSERT_FALSE(parsed) << c.line;
      EXPECT_EQ(parsed.error().kind, Kind::BadRequest) << c.line;
    }
  }
}

// Follows the field order of RequestLine, so a type without a link needs an empty url before it.
RequestLine req(std::string op, std::string url = "", std::string mime = "", std::int64_t size = 0) {
  return RequestLine{std::move(op), std::move(url), std::move(mime), size};
}

// Checks operation_of alone, on requests built by hand, so no JSON is involved.
TEST(BridgeProtocol, OperationsAndTheChecksOfACopy) {
  struct Case {
    RequestLine request;
    platform::base::Result<Operation, Refusal> operation;
  };
  using platform::base::unexpected;
  // The size limit is tried on both sides: 1048576 gives a Write and 1048577 is refused. Ops are
  // matched exactly, so "PING" and "clipboard.read " with its trailing space are unknown and come
  // back unchanged in the detail. An open keeps its text even when it is no link, since links are
  // judged later.
  const Case cases[] = {
      {req("ping"), Operation(op::Ping{})},
      {req("clipboard.targets"), Operation(op::Targets{})},
      {req("clipboard.read"), Operation(op::Read{"text/plain"})},
      {req("clipboard.read", "", "text/html"), Operation(op::Read{"text/html"})},
      {req("open", "not even a link"), Operation(op::Open{"not even a link"})},
      {req("clipboard.write", "", "", 1048576), Operation(op::Write{1048576})},
      {req("clipboard.write", "", "text/html", 0), Operation(op::Write{0})},
      {req("clipboard.write", "", "text/", 5), Operation(op::Write{5})},
      {req("clipboard.write", "", "", 1048577), unexpected(Refusal{Kind::CopyTooLarge})},
      {req("clipboard.write", "", "", -1), unexpected(Refusal{Kind::CopyTooLarge})},
      // The size is looked at before the type.
      {req("clipboard.write", "", "image/png", 1048577), unexpected(Refusal{Kind::CopyTooLarge})},
      {req("clipboard.write", "", "image/png", 3), unexpected(Refusal{Kind::NotText})},
      {req("clipboard.write", "", "Text/plain", 3), unexpected(Refusal{Kind::NotText})},
      {req("clipboard.write", "", "text", 3), unexpected(Refusal{Kind::NotText})},
      {req(""), unexpected(Refusal{Kind::UnknownOperation, ""})},
      {req("PING"), unexpected(Refusal{Kind::UnknownOperation, "PING"})},
      {req("clipboard.read "), unexpected(Refusal{Kind::UnknownOperation, "clipboard.read "})},
  };
  // Comparing the whole Result covers the refusal's detail as well as its kind.
  for (const Case& c : cases) EXPECT_EQ(bridge::protocol::operation_of(c.request), c.operation) << c.request.op;
  // An empty op still shows as a pair of quotes in the text, so the message doesn't end in
  // nothing.
  EXPECT_EQ(bridge::protocol::operation_of(req("")).error().text(), "unknown operation \"\"");
}

// Compares the exact bytes written back, so a changed key order or an added space fails it.
TEST(BridgeProtocol, RepliesKeepTheirKeyOrder) {
  using platform::base::unexpected;
  struct Case {
    platform::base::Result<Reply, Refusal> outcome;
    std::string written;
  };
  // The listing's size counts every line feed and keeps the repeated name: 8 + 12 + 12 = 32. The s
  // suffix keeps the zero byte inside the six bytes of "h\0llo\n", where a plain literal would end
  // at the h. The last case is escaped twice: the refusal's text quotes a"b as "a\"b", and JSON
  // then escapes those quotes and the backslash again.
  const Case cases[] = {
      {Reply{}, "{\"ok\":true}\n"},
      {Reply::targets({}), "{\"ok\":true}\n"},
      {Reply::targets({"TARGETS", "UTF8_STRING", "UTF8_STRING"}),
       "{\"ok\":true,\"size\":32}\nTARGETS\nUTF8_STRING\nUTF8_STRING\n"},
      {Reply{"h\0llo\n"s, "text/plain"}, "{\"ok\":true,\"size\":6,\"mime\":\"text/plain\"}\nh\0llo\n"s},
      {unexpected(Refusal{Kind::ShortWrite}), "{\"ok\":false,\"error\":\"short write\"}\n"},
      {unexpected(Refusal{Kind::UnknownOperation, "a\"b"}),
       "{\"ok\":false,\"error\":\"unknown operation \\\"a\\\\\\\"b\\\"\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::protocol::written(c.outcome), c.written);
}

}  // namespace
