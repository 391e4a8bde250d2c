/*
 * Defines which telemetry events are valid and how they are read and written. A request from the
 * interface is read as a record of raw fields; `check` then parses the texts into typed fields,
 * bounds the numbers and asks `fits` whether the kind may carry that combination. `to_json` writes
 * the typed fields back out. The name tables are shared between these steps and indexed by enum
 * value, so their order must follow the enums.
 */
#include "src/telemetry/events.hpp"

#include "platform/json/fields.hpp"
#include "src/telemetry/identity.hpp"

namespace telemetry::events {

namespace {

// Pairs the word used by the interface for a kind with the name its event carries when sent.
struct Names {
  std::string_view interface_name;
  std::string_view wire;
};

// Rows must stand in `EventKind` order, because the enum value is the index; two swapped rows
// would compile and mislabel both kinds. The wire name can't be derived from the interface name:
// `connected` becomes `desktop.connected`, but `agent_run_started` becomes `agent_run.started`.
constexpr std::array<Names, kKindCount> kNames = {{
    {"client_error", "desktop.client_error"},
    {"agent_run_started", "agent_run.started"},
    {"agent_run_completed", "agent_run.completed"},
    {"connected", "desktop.connected"},
    {"connection_failed", "desktop.connection_failed"},
    {"remote_call", "desktop.remote_call"},
    {"workstation_attached", "desktop.workstation_attached"},
    {"discussion_opened", "desktop.discussion_opened"},
    {"started", "desktop.started"},
    {"ui_stall", "desktop.ui_stall"},
    {"input_delay", "desktop.input_delay"},
    {"render_burst", "desktop.render_burst"},
    {"footprint", "desktop.footprint"},
    {"cache_use", "desktop.cache_use"},
    {"sync_latency", "desktop.sync_latency"},
    {"lane_wait", "desktop.lane_wait"},
    {"connection_dropped", "desktop.connection_dropped"},
    {"reconnected", "desktop.reconnected"},
    {"stream_resync", "desktop.stream_resync"},
    {"security_refusal", "desktop.security_refusal"},
    {"save_conflict", "desktop.save_conflict"},
    {"odd_state", "desktop.odd_state"},
    {"region_crashed", "desktop.region_crashed"},
}};

// Serves both reading and writing, so the two directions can't drift apart.
constexpr std::array<json::Word<Outcome>, 2> kOutcomes = {{{"ok", Outcome::ok}, {"error", Outcome::error}}};

// Indexed by the value of `ConnectionFailure`, so a new failure needs its word at the matching
// position.
constexpr std::array<std::string_view, 8> kConnectionFailures = {
    "offline",          "signed_out",       "access_refused",    "access_unavailable",
    "key_not_accepted", "host_key_unknown", "host_key_mismatch", "ssh_failed",
};

// Plain ASCII ranges, so the answer doesn't depend on the locale, and capitals and accented
// letters are refused.
bool lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Relies on the enum values running from 0 to `kKindCount - 1` without gaps, as each index is cast
// to a kind.
std::array<json::Word<EventKind>, kKindCount> kind_words() {
  std::array<json::Word<EventKind>, kKindCount> words{};
  for (std::size_t i = 0; i < kKindCount; ++i) words[i] = {kNames[i].interface_name, static_cast<EventKind>(i)};
  return words;
}

}  // namespace

json::Read<EventKind> read_json(const json::Node& n, json::As<EventKind>) {
  // Built on the first read and kept for later ones; C++ guarantees that a function-local static
  // is initialised once, even with several threads.
  static const auto words = kind_words();
  return json::read_word(n, words);
}

json::Read<Outcome> read_json(const json::Node& n, json::As<Outcome>) { return json::read_word(n, kOutcomes); }

std::string_view interface_name(EventKind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)].interface_name;
}
std::string_view name(EventKind kind) noexcept { return kNames[static_cast<std::size_t>(kind)].wire; }

// The first character must be a lowercase letter, even when digits are allowed, and `max` itself
// is still an accepted length. With `digits` set, `h2_x` passes while `2h`, `_x` and the empty
// string fail; without it `h2_x` fails too.
bool is_word(std::string_view text, std::size_t max, bool digits) noexcept {
  if (text.empty() || text.size() > max || !lower(text.front())) return false;
  for (char c : text.substr(1))
    if (!lower(c) && c != '_' && !(digits && digit(c))) return false;
  return true;
}

bool WorkstationIdRule::accepts(std::string_view t) noexcept { return identity::is_identifier(t, "wst_"); }

// An absent duration passes through as absent, and the limit itself is accepted.
base::Result<std::optional<std::uint64_t>, std::string> duration(std::optional<std::uint64_t> ms) {
  if (ms && *ms > kMaxDurationMs) return base::unexpected(std::string(kInvalidDuration));
  return ms;
}

std::string_view outcome_name(Outcome o) noexcept { return json::word_of(o, kOutcomes); }

std::string_view connection_failure_name(ConnectionFailure f) noexcept {
  return kConnectionFailures[static_cast<std::size_t>(f)];
}

// Reduces the event to a bit mask of its present fields and compares that with what the kind
// requires and permits. `workstation_id` has no bit, so it can't affect the result.
bool fits(EventKind kind, const EventFields& f) noexcept {
  // The fields each kind may carry; workstation_id suits every kind and is never required.
  constexpr unsigned duration = 1u << 0, access = 1u << 1, handshake = 1u << 2, command = 1u << 3, outcome = 1u << 4,
                     failure = 1u << 5, connection_failure = 1u << 6, area = 1u << 7, code = 1u << 8, count = 1u << 9,
                     status_code = 1u << 10;
  // Presence sets a bit, not the value, so a count of 0 is still a count. `status_code` has a bit
  // but appears in no shape, so an event that carries it fits no kind.
  unsigned present = (f.duration_ms ? duration : 0u) | (f.access_ms ? access : 0u) | (f.handshake_ms ? handshake : 0u) |
                     (f.command ? command : 0u) | (f.outcome ? outcome : 0u) | (f.failure ? failure : 0u) |
                     (f.connection_failure ? connection_failure : 0u) | (f.area ? area : 0u) | (f.code ? code : 0u) |
                     (f.count ? count : 0u) | (f.status_code ? status_code : 0u);
  // Every required bit must be there and no bit outside both sets. For `sync_latency`, duration
  // (1) and area (128) are required and code (256) is optional: 385 fits, 1 lacks the area, and
  // 897 is refused for its count (512).
  auto shape = [present](unsigned required, unsigned optional) {
    return (present & required) == required && (present & ~(required | optional)) == 0;
  };
  using K = EventKind;
  switch (kind) {
    // These kinds take no fields besides the workstation.
    case K::client_error:
    case K::agent_run_started:
    case K::agent_run_completed:
      return shape(0, 0);
    case K::connected:
      // Nothing is required here, so an event without any timing still fits.
      return shape(0, duration | access | handshake);
    case K::connection_failed:
      return shape(0, duration | access | handshake | connection_failure);
    // A missing outcome also differs from `error`, so a failure word without an outcome is refused
    // by the same test.
    case K::remote_call:
      // A failure word only explains an error.
      if (f.failure && f.outcome != Outcome::error) return false;
      return shape(duration | command | outcome, failure);
    case K::workstation_attached:
    case K::discussion_opened:
      return shape(duration | outcome, 0);
    case K::started:
      return shape(duration, 0);
    case K::ui_stall:
    case K::sync_latency:
      return shape(duration | area, code);
    case K::input_delay:
      return shape(duration | area | count, 0);
    case K::render_burst:
      return shape(area | count, 0);
    case K::footprint:
      return shape(code | count, 0);
    case K::cache_use:
      return shape(area | code | count, 0);
    case K::stream_resync:
    case K::security_refusal:
    case K::save_conflict:
    case K::odd_state:
      return shape(code, 0);
    case K::region_crashed:
      return shape(area, 0);
    case K::lane_wait:
    case K::connection_dropped:
    case K::reconnected:
      return false;  // the core's own kinds: never from the interface
  }
  // Reached only by a value outside the enum. The switch has no default, which lets the compiler
  // warn when a new kind is left out.
  return false;
}

namespace {

using Q = EventRequest;
// `connection_failure` and `status_code` have no key here, so the interface can't supply them.
constexpr auto kEventRequest = json::fields<Q>(
    "EventRequest", json::closed,  //
    json::required("kind", &Q::kind), json::optional("workstation_id", &Q::workstation_id),
    json::optional("duration_ms", &Q::duration_ms), json::optional("access_ms", &Q::access_ms),
    json::optional("handshake_ms", &Q::handshake_ms), json::optional("command", &Q::command),
    json::optional("outcome", &Q::outcome), json::optional("failure", &Q::failure), json::optional("area", &Q::area),
    json::optional("code", &Q::code), json::optional("count", &Q::count));

// These adapters give `written_by` the words for the enums in place of their numeric values.
json::Record outcome_word(const Outcome& o) { return json::Record(outcome_name(o)); }
json::Record connection_failure_word(const ConnectionFailure& f) { return json::Record(connection_failure_name(f)); }

// Written only, each field when present. A dial's failure class is reported under "failure" too: the kinds that
// carry one never carry the other.
using F = EventFields;
// For example, a `connection_failed` event holding `ssh_failed` is written with "failure":
// "ssh_failed".
constexpr auto kEventFields = json::fields<F>(
    "EventFields", json::closed,  //
    json::optional("workstation_id", &F::workstation_id).when_given(),
    json::optional("command", &F::command).when_given(),
    json::optional("outcome", &F::outcome).when_given().written_by(outcome_word),
    json::optional("failure", &F::failure).when_given(),
    json::optional("failure", &F::connection_failure).when_given().written_by(connection_failure_word),
    json::optional("area", &F::area).when_given(), json::optional("code", &F::code).when_given(),
    json::optional("duration_ms", &F::duration_ms).when_given(),
    json::optional("access_ms", &F::access_ms).when_given(),
    json::optional("handshake_ms", &F::handshake_ms).when_given(), json::optional("count", &F::count).when_given(),
    json::optional("status_code", &F::status_code).when_given());

}  // namespace

json::Read<EventRequest> read_json(const json::Node& n, json::As<EventRequest>) {
  return json::read_record(n, kEventRequest);
}

json::Record to_json(const EventFields& f) { return json::write_record(f, kEventFields); }

namespace {

// Absence counts as success with an empty optional, so the caller has just one error case: text
// that is present but that `T` refuses.
template <class T>
base::Result<std::optional<T>, std::string> parse_optional(const std::optional<std::string>& text) {
  if (!text) return std::optional<T>();
  auto v = T::parse(*text);
  if (!v) return base::unexpected(std::move(v).error());
  return std::optional<T>(std::move(*v));
}

}  // namespace

// Stops at the first problem, in the order below: a request with a bad workstation id and an
// excessive duration reports only the id. On success the result may still have empty fields, but
// only those the kind doesn't require.
base::Result<EventFields, std::string> check(const EventRequest& r) {
  EventFields f;
// A macro, because its `return` has to leave `check` itself, which a helper function couldn't do.
// The `do`/`while` makes each use a single statement and keeps `v` local to it.
#define TRY_SET(field, expr)                               \
  do {                                                     \
    auto v = (expr);                                       \
    if (!v) return base::unexpected(std::move(v).error()); \
    f.field = std::move(*v);                               \
  } while (false)
  TRY_SET(workstation_id, parse_optional<WorkstationId>(r.workstation_id));
  TRY_SET(duration_ms, duration(r.duration_ms));
  TRY_SET(access_ms, duration(r.access_ms));
  TRY_SET(handshake_ms, duration(r.handshake_ms));
  TRY_SET(command, parse_optional<CommandName>(r.command));
  TRY_SET(failure, parse_optional<FailureCode>(r.failure));
  // An area is parsed by the same rule as a code.
  TRY_SET(area, parse_optional<Code>(r.area));
  TRY_SET(code, parse_optional<Code>(r.code));
#undef TRY_SET
  if (r.count && *r.count > kMaxCount) return base::unexpected(std::string(kInvalidCount));
  f.count = r.count;
  // Already a typed word since the request was read, so it needs no parsing here.
  f.outcome = r.outcome;
  // Comes last because it judges the typed fields as a set. A `ui_stall` with a duration but no
  // area ends here with "Invalid fields for desktop.ui_stall", using the wire name rather than the
  // word that was sent.
  if (!fits(r.kind, f)) return base::unexpected("Invalid fields for " + std::string(name(r.kind)));
  return f;
}

}  // namespace telemetry::events
