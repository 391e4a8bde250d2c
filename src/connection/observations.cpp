#include "src/connection/observations.hpp"

namespace connection::observations {

namespace json = platform::json;

namespace {

json::Read<Workstation> read_workstation(const json::Node& node) {
  std::optional<std::string> id, state;
  auto ok = json::RecordReader("Workstation", json::agent).required("id", id).required("state", state).read(node);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return Workstation{std::move(*id), std::move(*state)};
}

json::Read<Member> read_member(const json::Node& node) {
  Member m;
  auto ok = json::RecordReader("Member", json::agent)
                .field("workstation", false,
                       [&m](const json::Node& n) -> json::Read<void> {
                         if (n.is_null()) return {};
                         auto w = read_workstation(n);
                         if (!w) return platform::base::unexpected(std::move(w).error());
                         m.workstation = std::move(*w);
                         return {};
                       })
                .read(node);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return m;
}

json::RecordReader::FieldFn members_into(std::vector<Member>& out) {
  return [&out](const json::Node& n) -> json::Read<void> {
    if (!n.is_array()) return platform::base::unexpected(json::invalid_type(n, "a sequence"));
    for (const auto& item : n.items()) {
      auto m = read_member(item);
      if (!m) return platform::base::unexpected(std::move(m).error());
      out.push_back(std::move(*m));
    }
    return {};
  };
}

}  // namespace

json::Read<Workstations> Workstations::read(const json::Node& node) {
  Workstations w;
  auto ok = json::RecordReader("Workstations", json::agent)
                .field("members", true, members_into(w.members))
                .field("removed_member_workstations", true, members_into(w.removed_member_workstations))
                .read(node);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return w;
}

std::vector<std::pair<std::string, std::string>> Workstations::states() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto* list : {&members, &removed_member_workstations})
    for (const auto& m : *list)
      if (m.workstation) out.emplace_back(m.workstation->id, m.workstation->state);
  return out;
}

}  // namespace connection::observations
