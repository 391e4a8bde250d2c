/*
 * Declares the explorer handlers that the command table names in its rows, with the schema text
 * for three argument types those rows use. Each handler takes the call first and then one
 * parameter per key, in the order its row lists them, so a new parameter means editing the
 * declaration, the definition and the row together. The Wire specializations must be seen before
 * the table uses their types, which is why they stand here and not beside the definitions.
 */
#pragma once
// The thin handlers of the checkout explorer's reads: the file list, a file's contents and the search. Each
// registers its call identifier for cancellation, takes the background lane and runs one checkout script. The
// branch diff does the same with its two commands; an attachment image runs on the interactive lane.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "src/agent/ids.hpp"
#include "src/explorer/explorer_mutation_commands.hpp"
#include "src/explorer/explorer_search.hpp"
#include "src/explorer/text_file.hpp"
#include "src/shell/dispatch.hpp"

namespace lib {

// Checked by the core as it reads it; the interface keeps spelling it as the row always did.
template <>
struct Wire<remote::explorer_search::SearchOptions> {
  // Zod accepts every value under this schema, so a misspelt option gets past the interface's
  // check.
  static constexpr std::string_view zod = "z.unknown()";
};

// The call identifier is optional. Without one, the read leaves remote_call_cancel nothing to
// name.
boost::asio::awaitable<Answer> checkout_files(Call call, remote::ids::WorkstationId workstation,
                                              remote::ids::ProjectPath project,
                                              std::optional<remote::ids::WorktreeId> worktree,
                                              std::optional<remote::ids::CallId> call_id);
// Takes the same keys as the file list plus the path, which sits before the call identifier here
// and in the row.
boost::asio::awaitable<Answer> checkout_file_content(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path,
                                                     std::optional<remote::ids::CallId> call_id);
boost::asio::awaitable<Answer> checkout_search(Call call, remote::ids::WorkstationId workstation,
                                               remote::ids::ProjectPath project,
                                               std::optional<remote::ids::WorktreeId> worktree,
                                               remote::explorer_search::SearchOptions options,
                                               std::optional<remote::ids::CallId> call_id);

// The entry changes and the save: no call identifier, the interactive lane, one script each.
template <>
struct Wire<remote::explorer_mutation_commands::EntryKind> {
  // The accepted kinds are not listed in the schema, so a wrong one is not noticed on the
  // interface side.
  static constexpr std::string_view zod = "z.unknown()";
};
template <>
struct Wire<remote::text_file::LineEnding> {
  // Specialized for the type by itself; without this, the save's row would fall back on whatever
  // the primary Wire template offers for an enumeration or record.
  static constexpr std::string_view zod = "z.unknown()";
};

boost::asio::awaitable<Answer> checkout_entry_create(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path,
                                                     remote::explorer_mutation_commands::EntryKind kind);
// Both paths have the same type, so the compiler cannot catch them being passed in the wrong
// order.
boost::asio::awaitable<Answer> checkout_entry_rename(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath from,
                                                     remote::ids::CheckoutFilePath to);
boost::asio::awaitable<Answer> checkout_entry_delete(Call call, remote::ids::WorkstationId workstation,
                                                     remote::ids::ProjectPath project,
                                                     std::optional<remote::ids::WorktreeId> worktree,
                                                     remote::ids::CheckoutFilePath path);
// Line ending and byte order mark travel beside the text as separate values, and the caller has to
// supply both with each save. The expected hash may be absent.
boost::asio::awaitable<Answer> checkout_file_save(Call call, remote::ids::WorkstationId workstation,
                                                  remote::ids::ProjectPath project,
                                                  std::optional<remote::ids::WorktreeId> worktree,
                                                  remote::ids::CheckoutFilePath path, std::string content,
                                                  std::optional<std::string> expected_hash,
                                                  remote::text_file::LineEnding line_ending, bool has_byte_order_mark);
// Its errors do not have the explorer failure shape of the other handlers here, so a caller cannot
// share their error handling.
boost::asio::awaitable<Answer> branch_diff(Call call, remote::ids::WorkstationId workstation,
                                           remote::ids::ProjectPath project,
                                           std::optional<remote::ids::WorktreeId> worktree,
                                           remote::ids::BranchName base, std::optional<remote::ids::CallId> call_id);
// Addressed by discussion and attachment name, not by project and worktree, yet its failures have
// the explorer shape.
boost::asio::awaitable<Answer> discussion_attachment_image(Call call, remote::ids::WorkstationId workstation,
                                                           remote::ids::DiscussionId discussion,
                                                           remote::ids::AttachmentName name,
                                                           std::optional<std::string> snapshot);

}  // namespace lib
