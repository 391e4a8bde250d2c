#include "src/discussions/attachments.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "platform/http/header_text.hpp"
#include "src/account/file_transfer.hpp"
#include "src/connection/ensure.hpp"
#include "src/connection/upload.hpp"

namespace remote::attachments {

namespace {

namespace base = platform::base;
namespace json = platform::json;
using host_reply::HostFailure;

constexpr std::size_t kMessageChars = 300;

// The script's standard error as a sentence's tail: decoded, trimmed, at most 300 characters.
std::string error_text(std::string_view err) {
  const std::string decoded = base::utf8_lossy(err);
  return std::string(base::take_chars(base::trim(decoded), kMessageChars));
}

}  // namespace

std::string header_text(const Headers& headers, std::string_view name) {
  return platform::http::printable_header(headers, name);
}

std::string too_large(std::size_t size) {
  return "The file is " + std::to_string(size / 1'048'576) + " MiB. Attach files of at most " +
         std::to_string(kUploadLimit / 1'048'576) + " MiB.";
}

boost::asio::awaitable<Answer> discussion_attachment_upload(commands::Context at, std::optional<std::string> body,
                                                            Headers headers) {
  if (!body) co_return base::unexpected(HostFailure::invalid(std::string(kSendBytes)));
  if (body->size() > kUploadLimit)
    co_return base::unexpected(HostFailure{"attachment_too_large", too_large(body->size()), false});
  auto workstation = header<ids::WorkstationId>(headers, "x-workstation-id");
  if (!workstation) co_return base::unexpected(std::move(workstation).error());
  auto discussion = header<ids::DiscussionId>(headers, "x-discussion-id");
  if (!discussion) co_return base::unexpected(std::move(discussion).error());
  auto upload = header<ids::AttachmentUploadId>(headers, "x-attachment-id");
  if (!upload) co_return base::unexpected(std::move(upload).error());
  const ids::AttachmentName name = stored_name(*upload, header_text(headers, "x-file-name"));

  auto refused = co_await file_transfer::check(at.account, std::string(workstation->view()));
  if (refused) co_return base::unexpected(HostFailure::connection(std::move(*refused)));
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, *workstation);
  if (!calls) co_return base::unexpected(HostFailure::connection(std::move(calls).error().message));

  // The interactive lane's handle has no cancel signal: an upload is not cancellable.
  ssh::UploadLane lane(*calls);
  std::string script = upload_script(*discussion, name, body->size());
  auto output = co_await ssh::upload(lane, std::move(script), std::move(*body));
  if (!output) co_return base::unexpected(HostFailure::connection(std::move(output).error()));
  if (output->exit != 0u)
    co_return base::unexpected(
        HostFailure{"upload_failed", "Couldn't copy the file to your workstation: " + error_text(output->err), false});
  json::Record answer;
  answer["name"] = std::string(name.view());
  answer["path"] = base::utf8_lossy(output->out);
  co_return json::Value(std::move(answer));
}

boost::asio::awaitable<Answer> discussion_attachment_remove(commands::Context at, ids::WorkstationId workstation,
                                                            ids::DiscussionId discussion,
                                                            ids::AttachmentUploadId upload) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(HostFailure::connection(std::move(calls).error().message));
  auto output = co_await calls->relayed(removal_script(discussion, upload), std::string());
  if (!output) co_return base::unexpected(HostFailure::connection(std::move(output).error()));
  if (output->exit != 0u)
    co_return base::unexpected(HostFailure{
        "remove_failed", "Couldn't remove the file from your workstation: " + error_text(output->err), false});
  co_return json::Value(nullptr);
}

}  // namespace remote::attachments
