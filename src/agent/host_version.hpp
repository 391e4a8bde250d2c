#pragma once
// The session host's versions and capabilities as the agent's version verb reports them; the workstations whose
// session host said it runs an older release than a request needed; and the version report the interface gates
// its features by.

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "src/agent/turn_path.hpp"

namespace remote::host_version {

struct HostVersions {
  std::optional<std::string> running;
  std::optional<std::string> running_before;
  std::string installed;
  bool update_staged = false;
  bool environment_update_staged = false;
  std::vector<std::string> capabilities;
};

// From the agent (an object, or the positional array of its fields).
platform::json::Read<HostVersions> read_json(const platform::json::Node& n, platform::json::As<HostVersions>);
// All six keys; "running" and "running_before" null when none.
platform::json::Record to_json(const HostVersions& v);

// Workstation identifier texts whose session host answered "host_outdated". Only the session-verb runner changes
// it; the lock is held for one set operation and never across a wait.
class OutdatedHosts {
 public:
  void mark(std::string_view workstation);
  void clear(std::string_view workstation);
  bool has_refused(std::string_view workstation) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> hosts_;
};

// What is known of the session host that answers the session verbs.
struct RunningHost {
  enum class Kind { known, older_than, unknown, unavailable };
  Kind kind = Kind::unknown;
  std::string version;              // known: the version it runs; older_than: the version it is older than
  bool staged = false;              // known only
  bool environment_staged = false;  // known only
  std::vector<std::string> listed;  // known only: its capabilities

  static RunningHost known(std::string version, bool update_staged, bool environment_update_staged,
                           std::vector<std::string> capabilities);
  static RunningHost older_than(std::string version);
  static RunningHost unknown();
  static RunningHost unavailable();

  bool update_staged() const noexcept;
  bool environment_update_staged() const noexcept;
  // The capability list in use: empty unless the session host reported the version it runs.
  std::span<const std::string> capabilities() const noexcept;
  // The text the version-gated features are tested against.
  std::string gating_version(std::string_view installed) const;

  friend bool operator==(const RunningHost&, const RunningHost&) = default;
};
// {"kind"}, then "version" for known and older_than, then "update_staged" for known.
platform::json::Record to_json(const RunningHost& r);

// The running host of an installed agent too old to be asked: older than the installed one when a call on the
// workstation met an outdated session host, else unknown.
RunningHost running_without_version_verb(bool marked, std::string installed);

// The installed agent's version text from its `version` subcommand's output: decoded, trimmed, at most 64
// characters.
std::string installed_version_text(std::string_view output);

inline constexpr std::size_t kFeatureFlags = 41;

// One feature the interface gates: its key, and the release or the capability (or either) that offers it.
struct FeatureFlag {
  std::string_view key;
  std::optional<turn_path::Release> since;
  std::string_view capability;  // empty: none
};
extern const std::array<FeatureFlag, kFeatureFlags> kFeatureFlagTable;

// The version report of `workstation_agent_version`.
struct WorkstationAgent {
  std::string installed_version;
  RunningHost running;
  bool update_staged = false;
  bool environment_update_staged = false;
  turn_path::TurnPath turn_path = turn_path::TurnPath::agent_outdated;
  std::array<bool, kFeatureFlags> flags{};  // in the order of kFeatureFlagTable
};
WorkstationAgent workstation_agent(std::string installed, RunningHost running);
// Keys in this order: installed_version, running, update_staged, environment_update_staged, turn_path, the flags.
platform::json::Record to_json(const WorkstationAgent& a);

}  // namespace remote::host_version
