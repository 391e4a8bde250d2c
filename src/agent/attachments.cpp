/*
 * Turns an uploaded file's own name into a stored name and builds the shell commands that write
 * and remove it. The upload identifier leads the stored name, which lets removal find the file by
 * prefix without knowing the rest. Both scripts start from the same folder expression, so they
 * have to agree on it.
 */
#include "src/agent/attachments.hpp"

#include "src/agent/agent_script.hpp"
#include "src/agent/quote.hpp"

namespace remote::attachments {

namespace json = platform::json;

platform::base::Result<AttachmentNames, std::string> AttachmentNames::parse(std::vector<ids::AttachmentName> names) {
  if (names.size() > kMaxAttachments) return platform::base::unexpected(std::string(kTooManyAttachments));
  return AttachmentNames(std::move(names));
}

json::Read<AttachmentNames> read_json(const json::Node& n, json::As<AttachmentNames>) {
  return json::read_parsed<AttachmentNames, std::vector<ids::AttachmentName>>(n);
}

namespace {

bool ascii_alnum(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool kept(char c) noexcept { return ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == '_'; }

// Returns a view into the caller's string, which must outlive it; empty when no letter or digit is
// left.
std::string_view from_first_alnum(std::string_view s) noexcept {
  while (!s.empty() && !ascii_alnum(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

std::string folder(const ids::DiscussionId& discussion) {
  return "\"$HOME/.quarn/attachments/\"" + quote::sh_quote(discussion.view());
}

ids::AttachmentName stored_name(const ids::AttachmentUploadId& upload, std::string_view file_name) {
  constexpr std::size_t kKeep = 120;
  std::string cleaned;
  cleaned.reserve(file_name.size());
  for (char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its character already has its "-"
    // The lead byte of a multi-byte character becomes the one dash: "é" is C3 A9, so C3 gives "-"
    // and A9 was skipped above.
    cleaned.push_back(byte < 0x80 && kept(c) ? c : '-');
  }
  std::string_view rest = from_first_alnum(cleaned);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  // The end is kept rather than the start, so a long name doesn't lose its extension.
  if (rest.size() > kKeep) rest = rest.substr(rest.size() - kKeep);
  // The cut can land on separators again: "a" and 200 dashes leave 120 dashes here, which trim to
  // nothing and become "file".
  rest = from_first_alnum(rest);
  std::string name(upload.view());
  name += '-';
  name += rest.empty() ? std::string_view("file") : rest;
  // Begins with a hexadecimal digit and holds only kept characters, within 36 + 1 + 120 characters.
  return *ids::AttachmentName::parse(std::move(name));
}

std::string upload_script(const ids::DiscussionId& discussion, const ids::AttachmentName& name, std::size_t size) {
  const std::string f = folder(discussion);
  const std::string path = f + "/" + quote::sh_quote(name.view());
  // The steps are joined with &&, so the path is printed only after the whole file is in place.
  // The umask comes first to cover the folder as well as the file.
  return "umask 077 && mkdir -p " + f + " && " + agent_script::store_whole(path, size) + " && printf '%s' " + path;
}

std::string removal_script(const ids::DiscussionId& discussion, const ids::AttachmentUploadId& upload) {
  // The "*" stays outside quotes so that the shell expands it; with -f, no match is still a
  // success.
  return "rm -f " + folder(discussion) + "/" + std::string(upload.view()) + "-*";
}

}  // namespace remote::attachments
