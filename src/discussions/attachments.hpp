#pragma once
// The attachment commands: the upload of one file's bytes into its discussion's folder on the workstation, over an
// exec channel of its own, and the removal of an upload's files through the call relay.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/http/headers.hpp"
#include "platform/json/json.hpp"
#include "src/agent/attachments.hpp"
#include "src/agent/host_reply.hpp"
#include "src/agent/ids.hpp"
#include "src/runner/commands.hpp"

namespace remote::attachments {

using Answer = platform::base::Result<platform::json::Value, host_reply::HostFailure>;
using Headers = std::map<std::string, std::string>;  // lower-case names

inline constexpr std::string_view kSendBytes = "Send the file's bytes as the request body.";

// The header's value when every byte is a tab or printable ASCII; else, and when missing, "".
std::string header_text(const Headers& headers, std::string_view name);

// The header read as the identifier `Id`; a refusal is an invalid_input failure with the identifier's sentence.
template <class Id>
platform::base::Result<Id, host_reply::HostFailure> header(const Headers& headers, std::string_view name) {
  auto id = Id::parse(header_text(headers, name));
  if (!id) return platform::base::unexpected(host_reply::HostFailure::invalid(std::move(id).error().message));
  return std::move(*id);
}

// "The file is {n} MiB. Attach files of at most 20 MiB." with the size in whole MiB, rounded down.
std::string too_large(std::size_t size);

// Uploads the body (none: the interface sent JSON) named by the headers; answers {name, path}.
boost::asio::awaitable<Answer> discussion_attachment_upload(commands::Context at, std::optional<std::string> body,
                                                            Headers headers);
// Removes the upload's files; answers null, also when there were none.
boost::asio::awaitable<Answer> discussion_attachment_remove(commands::Context at, ids::WorkstationId workstation,
                                                            ids::DiscussionId discussion,
                                                            ids::AttachmentUploadId upload);

}  // namespace remote::attachments
