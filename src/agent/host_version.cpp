/*
 * Works out what a workstation's agent can do from its installed version and from what is known of
 * the session host running there. A RunningHost holds that knowledge as one of four kinds, and its
 * accessors turn the kind into a version to compare, a capability list and update flags.
 * workstation_agent combines these with the feature table into one record, which to_json writes
 * for output. OutdatedHosts keeps a set of marked workstations behind a mutex; the `marked`
 * argument of running_without_version_verb chooses between an older host and an unknown one.
 */
#include "src/agent/host_version.hpp"

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"

namespace remote::host_version {

namespace json = platform::json;

namespace {

// One table serves both read_json and to_json, so a field added here is read and written under the
// same name. A record without "installed" or "update_staged" is refused; the other fields may be
// absent.
constexpr auto kFields = json::fields<HostVersions>(
    "HostVersions", json::agent_positional,  //
    json::optional("running", &HostVersions::running), json::optional("running_before", &HostVersions::running_before),
    json::required("installed", &HostVersions::installed),
    json::required("update_staged", &HostVersions::update_staged),
    json::defaulted("environment_update_staged", &HostVersions::environment_update_staged),
    json::defaulted("capabilities", &HostVersions::capabilities));

}  // namespace

json::Read<HostVersions> read_json(const json::Node& n, json::As<HostVersions>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const HostVersions& v) { return json::write_record(v, kFields); }

void OutdatedHosts::mark(std::string_view workstation) {
  std::lock_guard lock(mutex_);
  hosts_.emplace(workstation);
}

void OutdatedHosts::clear(std::string_view workstation) {
  std::lock_guard lock(mutex_);
  // Clearing a workstation that was not marked changes nothing.
  if (auto it = hosts_.find(workstation); it != hosts_.end()) hosts_.erase(it);
}

bool OutdatedHosts::has_refused(std::string_view workstation) const {
  std::lock_guard lock(mutex_);
  return hosts_.contains(workstation);
}

RunningHost RunningHost::known(std::string version, bool update_staged, bool environment_update_staged,
                               std::vector<std::string> capabilities) {
  // Aggregate initialization: the values must follow the declared order of the members, and the
  // two adjacent flags would swap without a compile error.
  return {Kind::known, std::move(version), update_staged, environment_update_staged, std::move(capabilities)};
}
// Here `version` is an upper bound, not the version the host runs: the host is older than it.
RunningHost RunningHost::older_than(std::string version) { return {Kind::older_than, std::move(version), {}, {}, {}}; }
RunningHost RunningHost::unknown() { return {Kind::unknown, {}, {}, {}, {}}; }
RunningHost RunningHost::unavailable() { return {Kind::unavailable, {}, {}, {}, {}}; }

bool RunningHost::update_staged() const noexcept {
  // A session host older than the installed agent is what an update (a restart on it) would replace.
  return kind == Kind::known ? staged : kind == Kind::older_than;
}

// Unlike update_staged, an older_than host answers false here, since only a known host has
// reported this flag.
bool RunningHost::environment_update_staged() const noexcept { return kind == Kind::known && environment_staged; }

std::span<const std::string> RunningHost::capabilities() const noexcept {
  // The other kinds have no reported list, so they give an empty span. For a known host the span
  // points into `listed` and is valid only while this object keeps that vector unchanged.
  if (kind != Kind::known) return {};
  return listed;
}

// Picks the version that feature checks compare against. A known host answers for itself, even
// when the installed agent is newer: with 2.8.3 running and 2.8.5 installed, the result is 2.8.3.
// An unknown host is taken to match the installed agent. The last two kinds fall back to "2.8.0",
// but only if the installed version uses the session host path.
std::string RunningHost::gating_version(std::string_view installed) const {
  switch (kind) {
    case Kind::known:
      return version;
    case Kind::unknown:
      return std::string(installed);
    case Kind::older_than:
    case Kind::unavailable:
      // Only what every session host offers: what it runs isn't known.
      if (turn_path::turn_path(installed) == turn_path::TurnPath::session_host) return "2.8.0";
      return std::string(installed);
  }
  return std::string(installed);
}

// The "update_staged" key is written for a known host only. For older_than the accessor's true
// appears in the enclosing WorkstationAgent record instead.
json::Record to_json(const RunningHost& r) {
  json::Record out = json::Record::object();
  switch (r.kind) {
    case RunningHost::Kind::known:
      out["kind"] = "known";
      out["version"] = r.version;
      out["update_staged"] = r.staged;
      break;
    case RunningHost::Kind::older_than:
      out["kind"] = "older_than";
      out["version"] = r.version;
      break;
    case RunningHost::Kind::unknown:
      out["kind"] = "unknown";
      break;
    case RunningHost::Kind::unavailable:
      out["kind"] = "unavailable";
      break;
  }
  return out;
}

// `installed` becomes the bound of an older_than host when marked; otherwise it is dropped and the
// result carries no version.
RunningHost running_without_version_verb(bool marked, std::string installed) {
  return marked ? RunningHost::older_than(std::move(installed)) : RunningHost::unknown();
}

std::string installed_version_text(std::string_view output) {
  const std::string decoded = platform::base::utf8_lossy(output);
  // Trimming comes before the cut, so leading white space doesn't use up any of the 64 characters.
  // The result is copied into its own string because `decoded` ends with this function.
  return std::string(platform::base::take_chars(platform::base::trim(decoded), 64));
}

namespace {
constexpr turn_path::Release k281 = turn_path::kChoosesModel, k282 = turn_path::kAnswersQuestions,
                             k283 = turn_path::kListsApprovals, k285 = turn_path::kSendsMessageIds;
}  // namespace

// Each row holds the JSON key, the release that brought the feature, and the capability that
// announces it. A nullopt release leaves the capability as the only way to turn the flag on; an
// empty capability leaves only the version. The key and the capability may differ, as with
// "makes_worktrees" and "worktrees". A row's position is also its index in
// WorkstationAgent::flags.
const std::array<FeatureFlag, kFeatureFlags> kFeatureFlagTable{{
    {"chooses_model", k281, ""},
    {"answers_questions", k282, ""},
    {"chooses_fast_mode", k282, ""},
    {"forks_discussions", k282, ""},
    {"attaches_files", k282, ""},
    {"lists_approvals", k283, ""},
    {"sends_message_ids", k285, "message_ids"},
    {"signs_in", std::nullopt, "signs_in"},
    {"makes_worktrees", std::nullopt, "worktrees"},
    {"reads_checkout", std::nullopt, "checkout_state"},
    {"keeps_memories", std::nullopt, "memories"},
    {"reviews_pull_requests", std::nullopt, "pull_request_review"},
    {"reviews_settled_pull_requests", std::nullopt, "settled_pull_request_review"},
    {"reports_runs", std::nullopt, "run_outcomes"},
    {"posts_ai_reviews", std::nullopt, "ai_review"},
    {"uses_engine_state", std::nullopt, "engine_state"},
    {"deletes_archives", std::nullopt, "deletes_archives"},
    {"agents_create_worktrees", std::nullopt, "agent_worktrees"},
    {"stops_turn_for_actions", std::nullopt, "stops_turn_for_actions"},
    {"supervised_mode", std::nullopt, "supervised_mode"},
    {"agent_output_style", std::nullopt, "agent_output_style"},
    {"chooses_context_window", std::nullopt, "context_window"},
    {"reports_context_usage", std::nullopt, "context_usage"},
    {"reports_account_usage", std::nullopt, "account_usage"},
    {"repeat_safe_sends", std::nullopt, "repeat_safe_sends"},
    {"links_discussions", std::nullopt, "discussion_links"},
    {"links_pull_requests", std::nullopt, "linked_pull_requests"},
    {"prepares_sessions", std::nullopt, "prepares_sessions"},
    {"generates_session_titles", std::nullopt, "generates_session_titles"},
    {"saves_drafts", std::nullopt, "saves_drafts"},
    {"lists_prompts", std::nullopt, "lists_prompts"},
    {"lists_commands", std::nullopt, "lists_commands"},
    {"renames_chats", std::nullopt, "renames_chats"},
    {"edits_queue", std::nullopt, "edits_queue"},
    {"rewinds_turns", std::nullopt, "rewinds_turns"},
    {"chooses_status", std::nullopt, "chooses_status"},
    {"manages_processes", std::nullopt, "session_processes"},
    {"runs_delegates", std::nullopt, "delegates"},
    {"browses_databases", std::nullopt, "browses_databases"},
    {"checks_out_on_first_change", std::nullopt, "automatic_checkout"},
    {"forks_as_runs", std::nullopt, "fork_runs"},
}};

WorkstationAgent workstation_agent(std::string installed, RunningHost running) {
  WorkstationAgent out;
  // Everything derived from `installed` and `running` is computed before they are moved into `out`
  // at the end; `capabilities` still points into `running` during the loop.
  const std::string gating = running.gating_version(installed);
  const auto capabilities = running.capabilities();
  for (std::size_t i = 0; i < kFeatureFlags; ++i) {
    const auto& flag = kFeatureFlagTable[i];
    // Either test is enough. A known host that lists "message_ids" gets sends_message_ids even if
    // its version is below k285, while a host with an empty list can never get makes_worktrees,
    // whatever its version.
    out.flags[i] = (flag.since && turn_path::is_at_least(gating, *flag.since)) ||
                   (!flag.capability.empty() && turn_path::has_capability(capabilities, flag.capability));
  }
  out.turn_path = turn_path::turn_path(gating);
  out.update_staged = running.update_staged();
  out.environment_update_staged = running.environment_update_staged();
  out.installed_version = std::move(installed);
  out.running = std::move(running);
  return out;
}

json::Record to_json(const WorkstationAgent& a) {
  json::Record out = json::Record::object();
  out["installed_version"] = a.installed_version;
  out["running"] = to_json(a.running);
  out["update_staged"] = a.update_staged;
  out["environment_update_staged"] = a.environment_update_staged;
  out["turn_path"] = std::string(turn_path::word(a.turn_path));
  // The flags sit at the same level as the fixed keys above, so a table key equal to one of those,
  // such as "running", would collide with it.
  for (std::size_t i = 0; i < kFeatureFlags; ++i) out[std::string(kFeatureFlagTable[i].key)] = a.flags[i];
  return out;
}

}  // namespace remote::host_version
