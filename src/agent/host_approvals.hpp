#pragma once
// Tool-use approvals the agent saved for a discussion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.hpp"
#include "src/agent/host_files_parent.hpp"
#include "src/agent/ids.hpp"

namespace remote::host_approvals {

namespace base = platform::base;

inline constexpr std::string_view kBadTool = "An approval's tool name is too long or has control characters.";
inline constexpr std::string_view kBadPattern = "An approval's pattern is empty, too long or has control characters.";

// Whether a text may be shown: at most `limit` characters and no control character (empty passes).
bool is_shown_text(std::string_view text, std::size_t limit) noexcept;

namespace rules {
// At most 200 characters, no control character; may be empty.
struct ApprovalTool {
  static constexpr std::string_view name = "ApprovalTool";
  static bool accepts(std::string_view t) noexcept { return is_shown_text(t, 200); }
  static std::string_view refuse(std::string_view) noexcept { return kBadTool; }
};
// Not blank, at most 4000 characters, no control character; kept untrimmed.
struct ApprovalPattern {
  static constexpr std::string_view name = "ApprovalPattern";
  static bool accepts(std::string_view t) noexcept { return ids::is_text(t, 4000); }
  static std::string_view refuse(std::string_view) noexcept { return kBadPattern; }
};
}  // namespace rules

using ApprovalTool = ids::Checked<rules::ApprovalTool>;
using ApprovalPattern = ids::Checked<rules::ApprovalPattern>;

struct HostApproval {
  ids::ApprovalId id;
  ApprovalTool tool;
  ApprovalPattern pattern;
  std::optional<std::string> saved_at;
  std::uint64_t saved_at_sequence = 0;
  std::optional<host_files::ParentDiscussion> approved_in;
};

platform::json::Read<HostApproval> read_json(const platform::json::Node& n, platform::json::As<HostApproval>);
platform::json::Record to_json(const HostApproval& a);

}  // namespace remote::host_approvals
