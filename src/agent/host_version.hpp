#pragma once
// The session host's versions and capabilities, as the agent's version verb reports them.

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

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

}  // namespace remote::host_version
