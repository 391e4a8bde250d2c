#pragma once
// Tool-use approvals the agent saved for a discussion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/result.hpp"
#include "src/remote/host_files.hpp"
#include "src/remote/ids.hpp"

namespace remote::host_approvals {

namespace base = platform::base;

inline constexpr std::string_view kBadTool = "An approval's tool name is too long or has control characters.";
inline constexpr std::string_view kBadPattern = "An approval's pattern is empty, too long or has control characters.";

// Whether a text may be shown: at most `limit` characters and no control character (empty passes).
bool is_shown_text(std::string_view text, std::size_t limit) noexcept;

// At most 200 characters, no control character; may be empty.
class ApprovalTool {
 public:
  static base::Result<ApprovalTool, std::string> parse(std::string text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ApprovalTool&, const ApprovalTool&) = default;

 private:
  explicit ApprovalTool(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Not blank, at most 4000 characters, no control character; kept untrimmed.
class ApprovalPattern {
 public:
  static base::Result<ApprovalPattern, std::string> parse(std::string text);
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const ApprovalPattern&, const ApprovalPattern&) = default;

 private:
  explicit ApprovalPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct HostApproval {
  ids::ApprovalId id;
  ApprovalTool tool;
  ApprovalPattern pattern;
  std::optional<std::string> saved_at;
  std::uint64_t saved_at_sequence = 0;
  std::optional<host_files::ParentDiscussion> approved_in;
};

platform::json::Read<ApprovalTool> read_json(const platform::json::Node& n, platform::json::As<ApprovalTool>);
platform::json::Read<ApprovalPattern> read_json(const platform::json::Node& n, platform::json::As<ApprovalPattern>);
platform::json::Read<HostApproval> read_json(const platform::json::Node& n, platform::json::As<HostApproval>);
platform::json::Record to_json(const HostApproval& a);

}  // namespace remote::host_approvals
