/*
 * Maps saved approvals to and from JSON through one field table and holds the length and control
 * character check for shown texts.
 */
#include "src/agent/host_approvals.hpp"

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"

namespace remote::host_approvals {

namespace json = platform::json;

// The limit counts characters, not bytes: 200 two-byte letters are 400 bytes and still pass a
// limit of 200.
bool is_shown_text(std::string_view text, std::size_t limit) noexcept {
  return base::char_count(text) <= limit && ids::no_control(text);
}

namespace {

// Reading and writing share this table, so a changed key changes in both directions. The tool's
// default dereferences a parse result, which holds only while rules::ApprovalTool accepts the
// empty text.
constexpr auto kFields = json::fields<HostApproval>(
    "HostApproval", json::agent,  //
    json::required("id", &HostApproval::id),
    // An absent tool is the empty one; null is refused.
    json::defaulted("tool", &HostApproval::tool).or_default([] { return *ApprovalTool::parse(""); }),
    json::required("pattern", &HostApproval::pattern),  //
    json::optional("saved_at", &HostApproval::saved_at),
    json::required("saved_at_sequence", &HostApproval::saved_at_sequence),
    json::optional("approved_in", &HostApproval::approved_in));

}  // namespace

json::Read<HostApproval> read_json(const json::Node& n, json::As<HostApproval>) {
  return json::read_record(n, kFields);
}

json::Record to_json(const HostApproval& a) { return json::write_record(a, kFields); }

}  // namespace remote::host_approvals
