#pragma once
// The explorer's changes to a checkout: create, rename and delete an entry, and save a file only while it still has
// the hash it had when it was read. Each is one script run once on the interactive lane, the whole new text on its
// standard input for a save; the pure halves (script texts, the save's bytes and the reading of its answer) are
// declared beside the runs so the tests reach them.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/explorer/explorer_failure.hpp"
#include "src/explorer/text_file.hpp"
#include "src/runner/commands.hpp"

namespace remote::explorer_mutation_commands {

namespace json = platform::json;
using explorer_failure::ExplorerFailure;
template <class T>
using Outcome = platform::base::Result<T, ExplorerFailure>;

// What checkout_entry_create makes: "file" or "folder".
enum class EntryKind : std::uint8_t { file, folder };
using host_vocabulary::read_json;

struct SaveOutcome {
  enum class Kind : std::uint8_t { saved, changed_on_disk, deleted_on_disk };
  Kind kind = Kind::saved;
  std::string content_hash;  // the file's hash on disk; empty for deleted_on_disk
  friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;
};
// {"kind", "contentHash"}; deleted_on_disk has "kind" alone.
json::Record to_json(const SaveOutcome& outcome);

// ---- script texts -----------------------------------------------------------------------------------------------

std::string create_script(std::string_view dir, const ids::CheckoutFilePath& path, EntryKind kind);
std::string rename_script(std::string_view dir, const ids::CheckoutFilePath& from, const ids::CheckoutFilePath& to);
std::string delete_script(std::string_view dir, const ids::CheckoutFilePath& path);
// The check a save makes twice: what stands at the target is a plain file whose hash is `$expected` (else its hash
// printed and exit 10; exit 12 for a folder, link or device), or nothing while `$expected` is none (else exit 5).
std::string save_check();
// The save under its lock, the new bytes on standard input; exit 0 prints the saved file's hash. `expected` is 64
// lowercase hex digits or the word none.
std::string save_script(std::string_view dir, const ids::CheckoutFilePath& path, std::string_view expected);

// ---- the save's halves ------------------------------------------------------------------------------------------

// The file's exact new bytes: CR LF made LF, then every LF made CR LF for crlf, then the byte-order mark in front.
// A lone CR stays.
std::string save_input(std::string_view content, text_file::LineEnding ending, bool has_byte_order_mark);
// The expected hash as the script takes it: none for no hash; a text that is no lowercase SHA-256 hex digest (the
// word "none" included) is refused.
Outcome<std::string> expected_word(const std::optional<std::string>& expected_hash);
// The save script's answer: 0 saved, 5 deleted_on_disk, 10 with a hash changed_on_disk, else the exit's failure.
Outcome<SaveOutcome> save_outcome(const ssh::CallOutput& output);

// ---- runs -------------------------------------------------------------------------------------------------------

// The script once on the interactive lane with `input` (none: empty) on standard input; the output whatever its
// exit, or the dial's or relay's failure.
boost::asio::awaitable<Outcome<ssh::CallOutput>> run(commands::Context at, ids::WorkstationId workstation,
                                                     std::string script, std::optional<std::string> input);
// Success for exit 0, else the exit's failure; standard output is not read.
Outcome<void> succeeded(const ssh::CallOutput& output);

// An outside_checkout failure from the script records one security refusal; dial and relay failures record nothing.
boost::asio::awaitable<Outcome<void>> entry_create(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath path, EntryKind kind);
boost::asio::awaitable<Outcome<void>> entry_rename(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath from, ids::CheckoutFilePath to);
boost::asio::awaitable<Outcome<void>> entry_delete(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath path);

struct SaveRequest {
  ids::CheckoutFilePath path;
  std::string content;
  std::optional<std::string> expected_hash;
  text_file::LineEnding line_ending = text_file::LineEnding::lf;
  bool has_byte_order_mark = false;
};
// A malformed expected hash is refused before any connection. Conflicts record one save conflict each.
boost::asio::awaitable<Outcome<SaveOutcome>> file_save(commands::Context at, ids::WorkstationId workstation,
                                                       ids::ProjectPath project,
                                                       std::optional<ids::WorktreeId> worktree, SaveRequest request);

}  // namespace remote::explorer_mutation_commands

template <>
struct remote::host_vocabulary::WordList<remote::explorer_mutation_commands::EntryKind> {
  static constexpr std::array<std::string_view, 2> words = {"file", "folder"};
};
