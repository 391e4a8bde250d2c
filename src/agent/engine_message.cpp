/*
 * Turns one engine line into an EngineMessage and writes that message as JSON for the interface.
 * engine_message hands the line to read_json, which picks the form by its tag and then reads the
 * fields of that form. When this fails, the line is tried as an agent failure, and after that the
 * reader's own text is reported. A bad line therefore comes back as a Refused value in the same
 * variant, not as an error the caller must handle.
 */
#include "src/agent/engine_message.hpp"

#include <array>

#include "src/agent/host_reply.hpp"

namespace remote::engine_message {

namespace json = platform::json;
namespace base = platform::base;

namespace {

// The position of a word is the case number in read_json's switch: 0 is a snapshot, 1 a changed
// view, and 2 falls to the default. Reordering the words without the cases would read a line as
// the wrong form.
constexpr std::array<std::string_view, 3> kKinds = {"snapshot", "view_changed", "resync_needed"};

// Built in place in the result: g++ 12 warns falsely about a temporary message moved into it.
template <class Form>
json::Read<EngineMessage> message_of(Form form) {
  json::Read<EngineMessage> out(std::in_place);
  out->value.template emplace<Form>(std::move(form));
  return out;
}

}  // namespace

json::Read<EngineMessage> read_json(const json::Node& n, json::As<EngineMessage>) {
  auto tag = json::tag_value(n, "kind", "internally tagged enum EngineMessage");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto which = json::read_word_index(**tag, kKinds);
  if (!which) return base::unexpected(std::move(which).error());
  // The reader fills this slot during read(n), so it may be dereferenced only after that call has
  // succeeded. It is registered before the switch because all three forms carry it; each case then
  // adds its one other field.
  std::optional<std::uint64_t> sequence;
  json::RecordReader reader("EngineMessage", json::agent);
  reader.skip("kind").required("sequence", sequence);
  switch (*which) {
    case 0: {
      std::optional<std::vector<engine_view::EngineView>> views;
      auto ok = reader.required("views", views).read(n);
      if (!ok) return base::unexpected(std::move(ok).error());
      return message_of(Snapshot{*sequence, std::move(*views)});
    }
    case 1: {
      std::optional<engine_view::EngineView> view;
      auto ok = reader.required("view", view).read(n);
      if (!ok) return base::unexpected(std::move(ok).error());
      return message_of(ViewChanged{*sequence, std::move(*view)});
    }
    default: {
      std::optional<std::string> message;
      auto ok = reader.required("message", message).read(n);
      if (!ok) return base::unexpected(std::move(ok).error());
      return message_of(ResyncNeeded{*sequence, std::move(*message)});
    }
  }
}

EngineMessage refused(std::string message) { return EngineMessage{Refused{std::move(message)}}; }

EngineMessage engine_message(std::string_view line) {
  auto read = json::read_text<EngineMessage>(line);
  if (read) return std::move(*read);
  // This must come after the normal read: a failure line has no "kind", so it would otherwise
  // surface as "missing field `kind`" instead of the agent's own message, such as "The host is
  // down."
  if (auto failure = host_reply::host_failure(line)) return refused(std::move(failure->message));
  return refused(std::string(kUnreadableEngine) + read.error().message);
}

json::Record to_json(const EngineMessage& m) {
  json::Record out = json::Record::object();
  if (const auto* s = std::get_if<Snapshot>(&m.value)) {
    out["kind"] = "snapshot";
    out["sequence"] = s->sequence;
    json::Record views = json::Record::array();
    for (const auto& v : s->views) views.push_back(engine_view::to_json(v));
    out["views"] = std::move(views);
  } else if (const auto* c = std::get_if<ViewChanged>(&m.value)) {
    out["kind"] = "view_changed";
    out["sequence"] = c->sequence;
    out["view"] = engine_view::to_json(c->view);
  } else if (const auto* r = std::get_if<ResyncNeeded>(&m.value)) {
    out["kind"] = "resync_needed";
    out["sequence"] = r->sequence;
    out["message"] = r->message;
  } else {
    // Refused is the only alternative left here. A further form added to the variant without its
    // own branch would make std::get throw.
    out["kind"] = "refused";
    out["message"] = std::get<Refused>(m.value).message;
  }
  return out;
}

}  // namespace remote::engine_message
