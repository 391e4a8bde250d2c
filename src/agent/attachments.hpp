#pragma once
// Discussion attachments: the names one message or draft may carry, and where an uploaded file is stored on the
// workstation: its folder, its safe name, and the scripts that write and remove it.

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

// The largest file an upload takes: 20 MiB.
inline constexpr std::size_t kUploadLimit = 20 * 1'048'576;

// The shell expression of a discussion's attachment folder: "$HOME/.quarn/attachments/" then the quoted identifier.
std::string folder(const ids::DiscussionId& discussion);

// The upload identifier, "-" and the file name reduced to at most 120 safe characters (or "file" when nothing of it
// survives): always a valid attachment name.
ids::AttachmentName stored_name(const ids::AttachmentUploadId& upload, std::string_view file_name);

// Writes standard input into the stored file under umask 077 and prints the file's path. The bytes go to a name of
// their own beside it, which becomes the stored name only once all `size` bytes have arrived, so that a failed or
// cut upload never leaves part of a file under the stored name (a leftover still begins with the upload
// identifier, so removal takes it too).
std::string upload_script(const ids::DiscussionId& discussion, const ids::AttachmentName& name, std::size_t size);

// Removes every file of the discussion's folder that begins with the upload identifier and "-".
std::string removal_script(const ids::DiscussionId& discussion, const ids::AttachmentUploadId& upload);

}  // namespace remote::attachments
