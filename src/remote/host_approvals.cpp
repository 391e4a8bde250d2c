/*
 * Checks and converts saved approvals between JSON and their typed form. Text fields go through
 * `checked_text`, which calls the type's own `parse`, so a tool or pattern read from JSON meets
 * the same limits as one built in code. Reading a whole approval collects the fields in optionals
 * and builds the value only after the record reader has succeeded.
 */
#include "src/remote/host_approvals.hpp"

#include "platform/base/text.hpp"

namespace remote::host_approvals {

namespace json = platform::json;

bool is_shown_text(std::string_view text, std::size_t limit) noexcept {
  // The limit is in characters, not bytes: 200 two-byte letters are 400 bytes and still fit a
  // limit of 200.
  if (base::char_count(text) > limit) return false;
  while (!text.empty()) {
    auto step = base::next_utf8(text);
    // Malformed UTF-8 is refused like a control character, since the walk can't go on without a
    // valid step length.
    if (!step.valid || ids::is_control(step.character)) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

base::Result<ApprovalTool, std::string> ApprovalTool::parse(std::string text) {
  if (!is_shown_text(text, 200)) return base::unexpected(std::string(kBadTool));
  return ApprovalTool(std::move(text));
}

base::Result<ApprovalPattern, std::string> ApprovalPattern::parse(std::string text) {
  // Trimming serves only the blank test. The length check sees the untrimmed text, so surrounding
  // spaces count towards the 4000.
  if (base::trim(text).empty() || !is_shown_text(text, 4000)) return base::unexpected(std::string(kBadPattern));
  return ApprovalPattern(std::move(text));
}

namespace {
template <class T>
json::Read<T> checked_text(const json::Node& n) {
  auto text = json::read_string(n);
  if (!text) return base::unexpected(std::move(text).error());
  auto value = T::parse(std::move(*text));
  // A JSON-level fault above passes through unchanged, while the message from `parse` is plain
  // text and has to be wrapped as a JSON error.
  if (!value) return base::unexpected(json::custom(std::move(value).error()));
  return std::move(*value);
}
}  // namespace

json::Read<ApprovalTool> read_json(const json::Node& n, json::As<ApprovalTool>) {
  return checked_text<ApprovalTool>(n);
}

json::Read<ApprovalPattern> read_json(const json::Node& n, json::As<ApprovalPattern>) {
  return checked_text<ApprovalPattern>(n);
}

json::Read<HostApproval> read_json(const json::Node& n, json::As<HostApproval>) {
  std::optional<ids::ApprovalId> id;
  std::optional<ApprovalTool> tool;
  std::optional<ApprovalPattern> pattern;
  std::optional<std::string> saved_at;
  std::optional<std::uint64_t> saved_at_sequence;
  std::optional<host_files::ParentDiscussion> approved_in;
  auto ok = json::RecordReader("HostApproval", json::agent)
                .required("id", id)
                .field("tool", false,
                       [&tool](const json::Node& v) -> json::Read<void> {
                         auto r = json::read<ApprovalTool>(v);
                         if (!r) return base::unexpected(std::move(r).error());
                         tool = std::move(*r);
                         return {};
                       })
                .required("pattern", pattern)
                .optional("saved_at", saved_at)
                .required("saved_at_sequence", saved_at_sequence)
                .optional("approved_in", approved_in)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  // A record without `tool` leaves the optional unset, so it is filled here before the dereference
  // below.
  if (!tool) tool = *ApprovalTool::parse("");
  return HostApproval{std::move(*id),      std::move(*tool),   std::move(*pattern),
                      std::move(saved_at), *saved_at_sequence, std::move(approved_in)};
}

json::Record to_json(const HostApproval& a) {
  json::Record out = json::Record::object();
  out["id"] = a.id.text();
  out["tool"] = a.tool.text();
  out["pattern"] = a.pattern.text();
  // The key is written even without a value, then holding a default-constructed record;
  // `approved_in` does the same.
  out["saved_at"] = a.saved_at ? json::Record(*a.saved_at) : json::Record();
  out["saved_at_sequence"] = a.saved_at_sequence;
  out["approved_in"] = a.approved_in ? host_files::to_json(*a.approved_in) : json::Record();
  return out;
}

}  // namespace remote::host_approvals
