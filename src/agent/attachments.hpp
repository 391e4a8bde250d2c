#pragma once
// Discussion attachments: the names one message or draft may carry.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/ids.hpp"

namespace remote::attachments {

inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::string_view kTooManyAttachments = "A message can carry at most 10 files.";

// At most 10 attachment names, in order.
class AttachmentNames {
 public:
  static platform::base::Result<AttachmentNames, std::string> parse(std::vector<ids::AttachmentName> names);
  const std::vector<ids::AttachmentName>& items() const noexcept { return items_; }
  std::vector<ids::AttachmentName> into_items() && { return std::move(items_); }

 private:
  explicit AttachmentNames(std::vector<ids::AttachmentName> items) : items_(std::move(items)) {}
  std::vector<ids::AttachmentName> items_;
};

// A JSON array read element by element (the first bad name is reported), then counted.
platform::json::Read<AttachmentNames> read_json(const platform::json::Node& n, platform::json::As<AttachmentNames>);

}  // namespace remote::attachments
