#include "src/agent/attachments.hpp"

namespace remote::attachments {

namespace json = platform::json;

platform::base::Result<AttachmentNames, std::string> AttachmentNames::parse(std::vector<ids::AttachmentName> names) {
  if (names.size() > kMaxAttachments) return platform::base::unexpected(std::string(kTooManyAttachments));
  return AttachmentNames(std::move(names));
}

json::Read<AttachmentNames> read_json(const json::Node& n, json::As<AttachmentNames>) {
  return json::read_parsed<AttachmentNames, std::vector<ids::AttachmentName>>(n);
}

}  // namespace remote::attachments
