/*
 * Answers the checkout explorer's commands by carrying each request to a workstation and turning
 * the outcome into JSON. Cancellable reads register their call identifier, obtain a background
 * connection under that guard, then run one remote operation, with the guard kept in the handler's
 * frame to the end. Entry changes, saves and attachment images instead hand a context to the
 * remote layer. Apart from the branch diff, failures leave through one helper, so the interface
 * gets one failure shape whether the connection or the operation failed.
 */
#include "src/shell/checkout_commands.hpp"

#include <utility>

#include "src/explorer/branch_diff.hpp"
#include "src/explorer/explorer_commands.hpp"
#include "src/runner/call_cancel.hpp"
#include "src/runner/commands.hpp"
#include "src/shell/agent_commands.hpp"

namespace lib {

namespace {

namespace ec = remote::explorer_commands;
namespace es = remote::explorer_search;
using remote::explorer_failure::ExplorerFailure;

// Converts at the very end, so the handlers can keep the typed failure until they return.
Answer failed(const ExplorerFailure& failure) {
  return base::unexpected(json::Value(remote::explorer_failure::to_json(failure)));
}

// The background lane's handle carrying the guard's signal, or the dial failure as an explorer failure.
boost::asio::awaitable<base::Result<ssh::RemoteCalls, ExplorerFailure>> reads_lane(
    Call& call, remote::ids::WorkstationId workstation, const remote::call_cancel::WatchedCall* guard) {
  // `call` and `guard` are borrowed from the handler, which awaits this coroutine before its own
  // frame ends. Running it detached would leave both dangling.
  auto calls =
      co_await remote::commands::background_connection(agent_context(call.app, call.state()), workstation, guard);
  // A dial error has its own type. Wrapping it here lets the handlers deal with one failure type
  // for both connecting and reading.
  if (!calls) co_return base::unexpected(ExplorerFailure::connection(std::move(calls).error()));
  co_return std::move(*calls);
}

// Turns an empty guard into a null pointer. Otherwise the result points inside the optional, which
// must therefore stay in place for as long as the pointer is used.
const remote::call_cancel::WatchedCall* held(const std::optional<remote::call_cancel::WatchedCall>& guard) {
  return guard ? &*guard : nullptr;
}

}  // namespace

boost::asio::awaitable<Answer> checkout_files(Call call, remote::ids::WorkstationId workstation,
                                              remote::ids::ProjectPath project,
                                              std::optional<remote::ids::WorktreeId> worktree,
                                              std::optional<remote::ids::CallId> call_id) {
  // Registered before the connection is ensured, so a cancel during the dial counts too.
  const auto guard = remote::call_cancel::watch(call.state().call_cancels, call_id);
  auto calls = co_await reads_lane(call, std::move(workstation), held(guard));
  if (!calls) co_return failed(calls.error());
  // The connection handle is given up to the operation, so `calls` must not be used after this
  // step.
  auto files = co_await ec::checkout_files(std::move(*calls), std::move(project), std::move(worktree));
  if (!files) co_return failed(files.error());
  co_return json::Value(ec::to_json(*files));
}

boost::asio::awaitable<Answer> checkout_file_content(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path,
                                                     std::optional<remote::ids::CallId> call_id) {
  // Named rather than passed as a temporary: the lane receives its address, and the registration
  // has to last until the content has been read.
  const auto guard = remote::call_cancel::watch(call.state().call_cancels, call_id);
  auto calls = co_await reads_lane(call, std::move(workstation), held(guard));
  if (!calls) co_return failed(calls.error());
  auto content =
      co_await ec::checkout_file_content(std::move(*calls), std::move(project), std::move(worktree), std::move(path));
  if (!content) co_return failed(content.error());
  // Consumes the content, and to_value's result is the answer as it stands, without the
  // json::Value wrapping of the list and search handlers.
  co_return ec::to_value(std::move(*content));
}

boost::asio::awaitable<Answer> checkout_search(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::ProjectPath project,
                                               std::optional<remote::ids::WorktreeId> worktree,
                                               es::SearchOptions options, std::optional<remote::ids::CallId> call_id) {
  const auto guard = remote::call_cancel::watch(call.state().call_cancels, call_id);
  auto calls = co_await reads_lane(call, std::move(workstation), held(guard));
  if (!calls) co_return failed(calls.error());
  auto found =
      co_await es::checkout_search(std::move(*calls), std::move(project), std::move(worktree), std::move(options));
  if (!found) co_return failed(found.error());
  co_return json::Value(es::to_json(*found));
}

namespace em = remote::explorer_mutation_commands;

// Takes no call identifier and registers nothing, so remote_call_cancel has no entry to find for
// it. The same holds for rename, delete and save.
boost::asio::awaitable<Answer> checkout_entry_create(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path, em::EntryKind kind) {
  auto done = co_await em::entry_create(agent_context(call.app, call.state()), std::move(workstation),
                                        std::move(project), std::move(worktree), std::move(path), kind);
  if (!done) co_return failed(done.error());
  // Null says only that the change succeeded. The new listing is not part of the answer.
  co_return json::Value();
}

// `from` and `to` share a type, so swapping them here or in the table row would still compile and
// rename the wrong way round.
boost::asio::awaitable<Answer> checkout_entry_rename(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath from,
                                                     remote::ids::CheckoutFilePath to) {
  auto done = co_await em::entry_rename(agent_context(call.app, call.state()), std::move(workstation),
                                        std::move(project), std::move(worktree), std::move(from), std::move(to));
  if (!done) co_return failed(done.error());
  co_return json::Value();
}

boost::asio::awaitable<Answer> checkout_entry_delete(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path) {
  // The path alone names the entry. Unlike creation, no kind is passed along.
  auto done = co_await em::entry_delete(agent_context(call.app, call.state()), std::move(workstation),
                                        std::move(project), std::move(worktree), std::move(path));
  if (!done) co_return failed(done.error());
  co_return json::Value();
}

boost::asio::awaitable<Answer> checkout_file_save(Call call, remote::ids::WorkstationId workstation,
                                                  remote::ids::ProjectPath project,
                                                  std::optional<remote::ids::WorktreeId> worktree,
                                                  remote::ids::CheckoutFilePath path, std::string content,
                                                  std::optional<std::string> expected_hash,
                                                  remote::text_file::LineEnding line_ending, bool has_byte_order_mark) {
  // Filled by position, so the order has to follow SaveRequest's fields. An absent expected hash
  // is passed on as absent; nothing is compared in this handler.
  em::SaveRequest request{std::move(path), std::move(content), std::move(expected_hash), line_ending,
                          has_byte_order_mark};
  auto saved = co_await em::file_save(agent_context(call.app, call.state()), std::move(workstation), std::move(project),
                                      std::move(worktree), std::move(request));
  if (!saved) co_return failed(saved.error());
  // A save answers with a record, not with null as the entry changes do.
  co_return json::Value(em::to_json(*saved));
}

boost::asio::awaitable<Answer> branch_diff(Call call, remote::ids::WorkstationId workstation,
                                           remote::ids::ProjectPath project,
                                           std::optional<remote::ids::WorktreeId> worktree,
                                           remote::ids::BranchName base, std::optional<remote::ids::CallId> call_id) {
  const auto guard = remote::call_cancel::watch(call.state().call_cancels, call_id);
  // Does not go through reads_lane, because that would wrap a dial error as an explorer failure,
  // and this command reports errors in their own form.
  auto calls = co_await remote::commands::background_connection(agent_context(call.app, call.state()),
                                                                std::move(workstation), held(guard));
  // The dial error itself becomes the JSON. The same error from checkout_files arrives wrapped in
  // an ExplorerFailure, so the interface has to read the two differently.
  if (!calls) co_return base::unexpected(json::Value(std::move(calls).error()));
  auto diff =
      co_await remote::branch_diff::diff(std::move(*calls), std::move(project), std::move(worktree), std::move(base));
  if (!diff) co_return base::unexpected(json::Value(std::move(diff).error()));
  co_return json::Value(std::move(*diff));
}

boost::asio::awaitable<Answer> discussion_attachment_image(Call call, remote::ids::WorkstationId workstation,
                                                           remote::ids::DiscussionId discussion,
                                                           remote::ids::AttachmentName name,
                                                           std::optional<std::string> snapshot) {
  // Although this is a read, it passes a context and no guard, so it cannot be cancelled by
  // identifier.
  auto image = co_await ec::discussion_attachment_image(agent_context(call.app, call.state()), std::move(workstation),
                                                        std::move(discussion), std::move(name), std::move(snapshot));
  if (!image) co_return failed(image.error());
  co_return ec::to_value(std::move(*image));
}

}  // namespace lib
