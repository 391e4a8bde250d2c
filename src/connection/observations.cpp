/*
 * Turns the service's workstation list from JSON into plain records and flattens it into id and
 * state pairs. Reading is nested: the list reader has its array elements read as members, which in
 * turn read their workstation, and an error ends the reading and is passed up.
 */
#include "src/connection/observations.hpp"

namespace connection::observations {

namespace json = platform::json;

json::Read<Workstation> read_json(const json::Node& node, json::As<Workstation>) {
  std::optional<std::string> id, state;
  auto ok = json::RecordReader("Workstation", json::agent).required("id", id).required("state", state).read(node);
  // Both optionals are dereferenced below, which relies on a successful read having set the
  // required keys.
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return Workstation{std::move(*id), std::move(*state)};
}

json::Read<Member> read_json(const json::Node& node, json::As<Member>) {
  Member m;
  auto ok = json::RecordReader("Member", json::agent).optional("workstation", m.workstation).read(node);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return m;
}

json::Read<Workstations> Workstations::read(const json::Node& node) {
  std::optional<std::vector<Member>> members, removed;
  auto ok = json::RecordReader("Workstations", json::agent)
                .required("members", members)
                .required("removed_member_workstations", removed)
                .read(node);
  if (!ok) return platform::base::unexpected(std::move(ok).error());
  return Workstations{std::move(*members), std::move(*removed)};
}

std::vector<std::pair<std::string, std::string>> Workstations::states() const {
  std::vector<std::pair<std::string, std::string>> out;
  // Nothing is merged: an id found in both lists comes out twice, the members' entry first.
  for (const auto* list : {&members, &removed_member_workstations})
    for (const auto& m : *list)
      if (m.workstation) out.emplace_back(m.workstation->id, m.workstation->state);
  return out;
}

}  // namespace connection::observations
