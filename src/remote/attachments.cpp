/*
 * Turns a JSON array of attachment names into a checked list. The JSON reader reads each name
 * first, then hands the vector to `parse`, which holds the one rule on the list as a whole, its
 * length.
 */
#include "src/remote/attachments.hpp"

namespace remote::attachments {

namespace json = platform::json;

platform::base::Result<AttachmentNames, std::string> AttachmentNames::parse(std::vector<ids::AttachmentName> names) {
  // Exactly `kMaxAttachments` names still pass, and so does an empty list.
  if (names.size() > kMaxAttachments) return platform::base::unexpected(std::string(kTooManyAttachments));
  return AttachmentNames(std::move(names));
}

json::Read<AttachmentNames> read_json(const json::Node& n, json::As<AttachmentNames>) {
  auto names = json::read<std::vector<ids::AttachmentName>>(n);
  if (!names) return platform::base::unexpected(std::move(names).error());
  auto list = AttachmentNames::parse(std::move(*names));
  if (!list) return platform::base::unexpected(json::custom(std::move(list).error()));
  return std::move(*list);
}

}  // namespace remote::attachments
