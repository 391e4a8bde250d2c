/*
 * Takes an error report from JSON to a captured "$exception" event. The two field tables drive the
 * strict reading, and the frame table also drives the writing. telemetry_exception checks the
 * whole report before it reads the identity or builds anything, so a refusal has no side effects.
 * It then nests the frames into one exception, hands the event to the open pipeline and records
 * client_error as a second event.
 */
#include "src/telemetry/javascript.hpp"

#include "platform/json/fields.hpp"
#include "src/telemetry/identity.hpp"
#include "src/telemetry/pipeline.hpp"
#include "src/telemetry/telemetry.hpp"

namespace telemetry::javascript {

namespace {

constexpr json::Policy kRecord{.refuse_unknown = true, .refuse_repeated = true, .allow_positional = true};

bool path_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

// The first seven characters and the last three cannot overlap, so the shortest name that passes
// is "assets/.js", with 10 characters.
bool script_path(std::string_view name) noexcept {
  if (name.size() < 7 || name.size() > 160) return false;
  // ".." needs its own search because path_char accepts a single dot: each character of
  // "assets/../a.js" is allowed, yet the name must fail.
  if (!name.starts_with("assets/") || !name.ends_with(".js") || name.find("..") != std::string_view::npos) return false;
  for (char c : name)
    if (!path_char(c)) return false;
  return true;
}

}  // namespace

namespace {

constexpr auto kFrame =
    json::fields<Frame>("Frame", kRecord,  //
                        json::required("filename", &Frame::filename), json::required("lineno", &Frame::lineno),
                        json::required("colno", &Frame::colno), json::optional("chunk_id", &Frame::chunk_id));

constexpr auto kExceptionRequest = json::fields<ExceptionRequest>(
    "ExceptionRequest", kRecord,  //
    json::required("frames", &ExceptionRequest::frames), json::optional("release_id", &ExceptionRequest::release_id));

}  // namespace

json::Read<Frame> read_json(const json::Node& n, json::As<Frame>) { return json::read_record(n, kFrame); }

json::Read<ExceptionRequest> read_json(const json::Node& n, json::As<ExceptionRequest>) {
  return json::read_record(n, kExceptionRequest);
}

// The frame's own keys, and the two every frame of ours carries (a Value: keys in byte order).
json::Value to_json(const Frame& frame) {
  json::Value v = json::write_record(frame, kFrame);
  v["in_app"] = true;
  v["platform"] = "javascript";
  return v;
}

// Hyphens count toward the length and may stand anywhere, so a 36-character UUID passes as it is.
bool symbol_id(std::string_view text) noexcept {
  if (text.size() < 16 || text.size() > 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

bool valid_frame(const Frame& frame) noexcept {
  if (frame.chunk_id && !symbol_id(*frame.chunk_id)) return false;
  return script_path(frame.filename);
}

base::Result<void, std::string> telemetry_exception(const ExceptionRequest& request) {
  const std::string refused(kInvalidFrames);
  if (request.frames.size() > kMaxFrames) return base::unexpected(refused);
  for (const Frame& frame : request.frames)
    if (!valid_frame(frame)) return base::unexpected(refused);
  if (request.release_id && !symbol_id(*request.release_id)) return base::unexpected(refused);

  // One copy of the identity serves both the distinct identifier and organization_id, so the two
  // belong together even if the identity changes meanwhile.
  const identity::Identity who = identity::current();
  pipeline::AnalyticsEvent event("$exception", who.user_id);

  json::Value frames = json::Value::array();
  for (const Frame& frame : request.frames) frames.push_back(to_json(frame));
  json::Value stacktrace = json::Value::object();
  stacktrace["type"] = "raw";
  stacktrace["frames"] = std::move(frames);
  json::Value exception = json::Value::object();
  exception["type"] = "Error";
  exception["value"] = "Unexpected Quarn error";
  exception["stacktrace"] = std::move(stacktrace);
  json::Value list = json::Value::array();
  list.push_back(std::move(exception));
  if (!event.insert("$exception_list", std::move(list))) {
    // Without its stack the event says nothing: drop it, and record nothing more.
    diagnostic(pipeline::kExportFailed);
    // Success, because the report itself was valid; a telemetry problem is not the caller's
    // failure.
    return {};
  }
  if (who.organization_id && !event.insert("organization_id", *who.organization_id))
    diagnostic(pipeline::kExportFailed);
  if (request.release_id && !event.insert("$release_id", *request.release_id)) diagnostic(pipeline::kExportFailed);

  // The action runs at most once and before with_active returns, so it can borrow the event and
  // move it out. With no open pipeline the event is simply dropped.
  pipeline::with_active([&event](pipeline::Pipeline& p) { p.events->capture(std::move(event)); });
  record(events::EventKind::client_error, events::EventFields{});
  return {};
}

}  // namespace telemetry::javascript
