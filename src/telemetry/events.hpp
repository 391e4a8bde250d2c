#pragma once
// The vocabulary of product events: the 23 kinds with their wire names, the optional fields an event carries and
// the validated types of those fields, and the request through which the web interface reports its own events.
// Every validated type exists only after its parser accepted the text, so nothing unchecked reaches analytics.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/checked.hpp"
#include "platform/base/result.hpp"
#include "platform/json/json.hpp"

namespace telemetry::events {

namespace base = platform::base;
namespace json = platform::json;

// The failure texts of the checks (the interface receives them unchanged).
inline constexpr std::string_view kInvalidWorkstationId = "Invalid workstation ID";
inline constexpr std::string_view kInvalidDuration = "Invalid duration";
inline constexpr std::string_view kInvalidCommandName = "Invalid command name";
inline constexpr std::string_view kInvalidFailureCode = "Invalid failure code";
inline constexpr std::string_view kInvalidCode = "Invalid code";
inline constexpr std::string_view kInvalidCount = "Invalid count";

// The largest duration (one day) and the largest count the interface may report; both bounds themselves pass.
inline constexpr std::uint64_t kMaxDurationMs = 86'400'000;
inline constexpr std::uint32_t kMaxCount = 10'000'000;

// The kinds in their fixed order (the order is the wire table's index).
enum class EventKind {
  client_error,
  agent_run_started,
  agent_run_completed,
  connected,
  connection_failed,
  remote_call,
  workstation_attached,
  discussion_opened,
  started,
  ui_stall,
  input_delay,
  render_burst,
  footprint,
  cache_use,
  sync_latency,
  lane_wait,
  connection_dropped,
  reconnected,
  stream_resync,
  security_refusal,
  save_conflict,
  odd_state,
  region_crashed,
};
inline constexpr std::size_t kKindCount = 23;

// The name the interface sends ("remote_call") and the wire name the event is reported under
// ("desktop.remote_call"; the two agent-run kinds have no "desktop." prefix).
std::string_view interface_name(EventKind kind) noexcept;
std::string_view name(EventKind kind) noexcept;

// The texts of one validated type: `Rule::accepts` decides, `Rule::failure` is the refusal.
using base::Checked;

// 1 to `max` bytes: a lowercase letter first, then lowercase letters, "_" and (when `digits`) digits.
bool is_word(std::string_view text, std::size_t max, bool digits) noexcept;

struct CodeRule {
  static constexpr std::string_view failure = kInvalidCode;
  static bool accepts(std::string_view t) noexcept { return is_word(t, 40, true); }
};
struct FailureCodeRule {
  static constexpr std::string_view failure = kInvalidFailureCode;
  static bool accepts(std::string_view t) noexcept { return is_word(t, 40, false); }
};
struct CommandNameRule {
  static constexpr std::string_view failure = kInvalidCommandName;
  static bool accepts(std::string_view t) noexcept { return is_word(t, 64, true); }
};
struct WorkstationIdRule {
  static constexpr std::string_view failure = kInvalidWorkstationId;
  static bool accepts(std::string_view t) noexcept;  // the identity's identifier rule with the prefix "wst_"
};

using Code = Checked<CodeRule>;
using FailureCode = Checked<FailureCodeRule>;
using CommandName = Checked<CommandNameRule>;
using WorkstationId = Checked<WorkstationIdRule>;

// A present duration passes when it is at most one day.
base::Result<std::optional<std::uint64_t>, std::string> duration(std::optional<std::uint64_t> ms);

enum class Outcome { ok, error };
std::string_view outcome_name(Outcome o) noexcept;
// A kind by its interface name; an outcome by its word.
json::Read<EventKind> read_json(const json::Node& n, json::As<EventKind>);
json::Read<Outcome> read_json(const json::Node& n, json::As<Outcome>);

// The class of a failed dial; only the core's own dial events carry it.
enum class ConnectionFailure {
  offline,
  signed_out,
  access_refused,
  access_unavailable,
  key_not_accepted,
  host_key_unknown,
  host_key_mismatch,
  ssh_failed,
};
std::string_view connection_failure_name(ConnectionFailure f) noexcept;

struct EventFields {
  std::optional<WorkstationId> workstation_id;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> access_ms;
  std::optional<std::uint64_t> handshake_ms;
  std::optional<CommandName> command;
  std::optional<Outcome> outcome;
  std::optional<FailureCode> failure;
  std::optional<ConnectionFailure> connection_failure;
  std::optional<Code> area;
  std::optional<Code> code;
  std::optional<std::uint32_t> count;
  std::optional<std::uint16_t> status_code;
};

// The event's properties: each present field under its key, in declared order (a dial's failure class under
// "failure").
json::Record to_json(const EventFields& f);

// Whether an event sent by the interface carries exactly the fields its kind allows (the core's own events are
// not checked).
bool fits(EventKind kind, const EventFields& fields) noexcept;

// The interface's event report as read, before any check: texts stay texts so that each check can answer with its
// own failure text. Unknown and repeated keys and a missing "kind" are refused by the reader.
struct EventRequest {
  EventKind kind = EventKind::client_error;
  std::optional<std::string> workstation_id;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> access_ms;
  std::optional<std::uint64_t> handshake_ms;
  std::optional<std::string> command;
  std::optional<Outcome> outcome;
  std::optional<std::string> failure;
  std::optional<std::string> area;
  std::optional<std::string> code;
  std::optional<std::uint32_t> count;

  friend json::Read<EventRequest> read_json(const json::Node& n, json::As<EventRequest>);
};

// The checks of an interface report, in order; the first that fails gives its text. On success the fields are
// checked against the kind too ("Invalid fields for " and the wire name).
base::Result<EventFields, std::string> check(const EventRequest& request);

}  // namespace telemetry::events
