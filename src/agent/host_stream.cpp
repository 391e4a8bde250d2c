/*
 * Turns the identity of a followed stream into event names, a session command and a debug text,
 * and turns each raw line into a payload for the interface. The methods branch on the variant
 * `key`, whose order of alternatives also picks the event family. stream_line reads the sequence
 * before it builds the payload, so a line whose sequence can't be read still yields a payload
 * beside the error.
 */
#include "src/agent/host_stream.hpp"

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"
#include "src/agent/engine_message.hpp"

namespace remote::host_streams {

namespace json = platform::json;
namespace base = platform::base;

const std::string& HostStream::id_text() const {
  if (const auto* f = std::get_if<Follow>(&key)) return f->discussion.text();
  if (const auto* w = std::get_if<Watch>(&key)) return w->workstation.text();
  return std::get<Engine>(key).workstation.text();
}

platform::framework::EventName HostStream::line_event() const {
  // Indexed by the variant's position, so the order must stay Follow, Watch, Engine: a Watch has
  // index 1 and gets "host-watch:".
  constexpr const platform::framework::EventFamily* families[] = {&kFollowEvent, &kWatchEvent, &kEngineEvent};
  return {*families[key.index()], id_text()};
}

platform::framework::EventName HostStream::end_event() const {
  constexpr const platform::framework::EventFamily* families[] = {&kFollowEndEvent, &kWatchEndEvent, &kEngineEndEvent};
  return {*families[key.index()], id_text()};
}

std::string HostStream::debug() const {
  if (const auto* f = std::get_if<Follow>(&key)) return "Follow(" + f->discussion.debug() + ")";
  if (const auto* w = std::get_if<Watch>(&key)) return "Watch(" + w->workstation.debug() + ")";
  return "Engine(" + std::get<Engine>(key).workstation.debug() + ")";
}

host_call::HostCommand HostStream::command(std::uint64_t after) const {
  using C = host_call::HostCommand;
  // Only Follow has a resume point; `after` has no effect on the other two.
  if (const auto* f = std::get_if<Follow>(&key)) return C{C::Follow{f->discussion, after}};
  if (std::holds_alternative<Watch>(key)) return C{C::Watch{}};
  return C{C::EngineWatch{}};
}

namespace {

struct Sequenced {
  std::uint64_t sequence = 0;
};
constexpr auto kSequenced =
    json::fields<Sequenced>("Sequenced", json::agent_positional, json::defaulted("sequence", &Sequenced::sequence));

}  // namespace

json::Read<std::uint64_t> sequence_of(std::string_view line) {
  auto doc = json::parse_document(line);
  if (!doc) return base::unexpected(std::move(doc).error());
  auto read = json::read_record(*doc, kSequenced);
  if (!read) return base::unexpected(std::move(read).error());
  return read->sequence;
}

std::optional<StreamLine> stream_line(const HostStream& stream, std::string line) {
  if (base::trim(line).empty()) return std::nullopt;
  // Reads `line` before the move below takes its text. A failed read is kept in the result;
  // nullopt is for blank lines only.
  StreamLine out{sequence_of(line), {}};
  if (stream.is_engine()) {
    out.payload = json::dump(engine_message::to_json(engine_message::engine_message(line)));
  } else {
    out.payload = std::move(line);
  }
  return out;
}

}  // namespace remote::host_streams
