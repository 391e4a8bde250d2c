#include "src/agent/host_approvals.hpp"

#include "platform/base/text.hpp"

namespace remote::host_approvals {

namespace json = platform::json;

bool is_shown_text(std::string_view text, std::size_t limit) noexcept {
  return base::char_count(text) <= limit && ids::no_control(text);
}

json::Read<HostApproval> read_json(const json::Node& n, json::As<HostApproval>) {
  std::optional<ids::ApprovalId> id;
  ApprovalTool tool = *ApprovalTool::parse("");  // an absent tool is the empty one; null is refused
  std::optional<ApprovalPattern> pattern;
  std::optional<std::string> saved_at;
  std::optional<std::uint64_t> saved_at_sequence;
  std::optional<host_files::ParentDiscussion> approved_in;
  auto ok = json::RecordReader("HostApproval", json::agent)
                .required("id", id)
                .defaulted("tool", tool)
                .required("pattern", pattern)
                .optional("saved_at", saved_at)
                .required("saved_at_sequence", saved_at_sequence)
                .optional("approved_in", approved_in)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return HostApproval{std::move(*id),      std::move(tool),    std::move(*pattern),
                      std::move(saved_at), *saved_at_sequence, std::move(approved_in)};
}

json::Record to_json(const HostApproval& a) {
  json::Record out = json::Record::object();
  out["id"] = a.id.text();
  out["tool"] = a.tool.text();
  out["pattern"] = a.pattern.text();
  out["saved_at"] = json::or_null(a.saved_at);
  out["saved_at_sequence"] = a.saved_at_sequence;
  out["approved_in"] = a.approved_in ? host_files::to_json(*a.approved_in) : json::Record();
  return out;
}

}  // namespace remote::host_approvals
