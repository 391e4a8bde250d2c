#pragma once
// A workspace's workstation list as the service returns it, read for the states it reports.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace connection::observations {

struct Workstation {
  std::string id;
  std::string state;
};

struct Member {
  std::optional<Workstation> workstation;
};

// Readers for json::read: unknown keys ignored, a key given twice refused; a null or absent workstation is none.
platform::json::Read<Workstation> read_json(const platform::json::Node& node, platform::json::As<Workstation>);
platform::json::Read<Member> read_json(const platform::json::Node& node, platform::json::As<Member>);

struct Workstations {
  std::vector<Member> members;
  std::vector<Member> removed_member_workstations;

  // Both arrays required; unknown keys ignored, a key given twice refused.
  static platform::json::Read<Workstations> read(const platform::json::Node& node);
  // (id, state) of the members' workstations in order, then of the removed members'; members without one skipped.
  std::vector<std::pair<std::string, std::string>> states() const;
};

}  // namespace connection::observations
