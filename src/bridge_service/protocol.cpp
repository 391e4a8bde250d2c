/*
 * Turns a request line into an operation and an outcome into the bytes of a reply. A request
 * passes parse_request_line first, which judges only its form, then operation_of, which judges its
 * meaning, and either one ends it with a Refusal. On the way back ReplyLine::of picks the keys,
 * text makes them JSON and written adds the data. Nothing is kept between calls.
 */
#include "src/bridge_service/protocol.hpp"

#include <set>

#include "platform/json/json.hpp"

namespace bridge::protocol {

namespace json = platform::json;
using refusal::Refusal;

namespace {

platform::base::Unexpected<Refusal> bad_request() { return platform::base::unexpected(Refusal{}); }

}  // namespace

platform::base::Result<RequestLine, Refusal> parse_request_line(std::string_view line) {
  auto document = json::parse_document(line);
  if (!document || !document->is_object()) return bad_request();
  RequestLine request;
  // The views point into the keys of document, which outlives this set.
  std::set<std::string_view> seen;
  for (const json::Node::Member& member : document->members()) {
    // Tested before the key is recognised, so an unknown key can still refuse the line:
    // {"x":1,"x":2} fails at the second x.
    if (!seen.insert(member.key).second || member.value.is_null()) return bad_request();
    if (member.key == "size") {
      auto size = json::read<std::int64_t>(member.value);
      if (!size) return bad_request();
      request.size = *size;
      continue;
    }
    std::string* text = member.key == "op"     ? &request.op
                        : member.key == "url"  ? &request.url
                        : member.key == "mime" ? &request.mime
                                               : nullptr;
    // Unknown keys leave before the type check, so their values may be any JSON but null.
    if (!text) continue;
    auto value = json::read<std::string>(member.value);
    if (!value) return bad_request();
    *text = std::move(*value);
  }
  return request;
}

platform::base::Result<Operation, Refusal> operation_of(const RequestLine& request) {
  const std::string& op = request.op;
  if (op == "ping") return Operation(operation::Ping{});
  if (op == "open") return Operation(operation::Open{request.url});
  // A missing type and an empty one look the same here, and both read text/plain.
  if (op == "clipboard.read")
    return Operation(operation::Read{request.mime.empty() ? std::string(kDefaultMime) : request.mime});
  if (op == "clipboard.write") {
    // A negative size, taken as unsigned, is huge: refused like any copy that is too large.
    auto size = static_cast<std::uint64_t>(request.size);
    if (size > kMaxCopyBytes) return platform::base::unexpected(Refusal{Refusal::Kind::CopyTooLarge});
    // The prefix is compared as it stands: "text/" passes, "text" and "Text/plain" don't. No type
    // at all counts as text.
    if (!request.mime.empty() && !request.mime.starts_with("text/"))
      return platform::base::unexpected(Refusal{Refusal::Kind::NotText});
    return Operation(operation::Write{size});
  }
  if (op == "clipboard.targets") return Operation(operation::Targets{});
  return platform::base::unexpected(Refusal{Refusal::Kind::UnknownOperation, op});
}

Reply Reply::targets(const std::vector<std::string>& names) {
  Reply reply;
  for (const std::string& name : names) {
    reply.data += name;
    reply.data += '\n';
  }
  return reply;
}

ReplyLine ReplyLine::of(const platform::base::Result<Reply, Refusal>& outcome) {
  ReplyLine line;
  if (!outcome) {
    line.error = outcome.error().text();
    return line;
  }
  line.ok = true;
  // An empty read still says size 0 because it has a type; a ping has neither data nor type and
  // stays {"ok":true}.
  if (!outcome->data.empty() || outcome->mime) line.size = outcome->data.size();
  line.mime = outcome->mime;
  return line;
}

std::string ReplyLine::text() const {
  json::Record out = json::Record::object();
  out["ok"] = ok;
  if (size) out["size"] = *size;
  if (mime) out["mime"] = *mime;
  if (error) out["error"] = *error;
  return json::dump(out);
}

std::string written(const platform::base::Result<Reply, Refusal>& outcome) {
  std::string out = ReplyLine::of(outcome).text();
  out += '\n';
  // Appended raw, since the data may hold line feeds or zero bytes; the size in the line tells
  // where it ends.
  if (outcome) out += outcome->data;
  return out;
}

}  // namespace bridge::protocol
