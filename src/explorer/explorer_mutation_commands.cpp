/*
 * Creates, renames, deletes and saves checkout entries by composing a shell script, running it on
 * the workstation and judging its exit status. The script builders put the statements that locate
 * the checkout and the path first, then the checks, then the change, and a failed check ends the
 * script with its own exit code. Create, rename and delete need only that status. A save also
 * sends the content as input and reads a hash from the output, and a conflict there is an ordinary
 * outcome, not a failure.
 */
#include "src/explorer/explorer_mutation_commands.hpp"

#include <utility>
#include <vector>

#include "platform/base/text.hpp"
#include "src/agent/quote.hpp"
#include "src/agent/shell_script.hpp"
#include "src/connection/ensure.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/explorer/entry_rename.sh.hpp"
#include "src/explorer/explorer_mutation_script.hpp"
#include "src/explorer/explorer_script.hpp"
#include "src/explorer/file_save.sh.hpp"
#include "src/telemetry/telemetry.hpp"

namespace remote::explorer_mutation_commands {

namespace base = platform::base;
using explorer_mutation_script::entry_in_checkout;
using explorer_mutation_script::in_checkout;
using explorer_mutation_script::name_fits;

namespace {

// -e follows links, so it is false for a link whose target is gone; -L catches that one. The
// braces make the pair one command that can be combined with && or ||.
constexpr std::string_view kExists = R"~({ [ -e "$target" ] || [ -L "$target" ]; })~";
// This text and the next go through from_exit without a status, so the member reads them as the
// detail of command_failed: "The workstation couldn't answer: the expected hash isn't a sha256
// hash".
constexpr std::string_view kNotAHash = "the expected hash isn't a sha256 hash";
constexpr std::string_view kSavedHashMissing = "the saved file's hash is missing from the reply";

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  for (auto& s : more) to.push_back(std::move(s));
}

// The words go into both the JSON reply and telemetry, so changing one changes both.
std::string_view kind_word(SaveOutcome::Kind kind) {
  switch (kind) {
    case SaveOutcome::Kind::saved:
      return "saved";
    case SaveOutcome::Kind::changed_on_disk:
      return "changed_on_disk";
    case SaveOutcome::Kind::deleted_on_disk:
      break;
  }
  return "deleted_on_disk";
}

// May be handed any failure; it records just those with the code for a path outside the checkout,
// which from_exit gives for exit 6.
void record_refusal(const ExplorerFailure& failure) {
  if (failure.code == explorer_failure::Code::outside_checkout)
    telemetry::record_code(telemetry::events::EventKind::security_refusal, "outside_checkout");
}

// One entry script: run, judged by its exit code alone.
boost::asio::awaitable<Outcome<void>> change(commands::Context at, ids::WorkstationId workstation, std::string script) {
  auto output = co_await run(std::move(at), std::move(workstation), std::move(script), std::nullopt);
  // Nothing to record here: a failure from run has the code connection, timed_out or cancelled.
  if (!output) co_return base::unexpected(std::move(output).error());
  auto done = succeeded(*output);
  if (!done) record_refusal(done.error());
  co_return done;
}

}  // namespace

json::Record to_json(const SaveOutcome& outcome) {
  json::Record out;
  out["kind"] = std::string(kind_word(outcome.kind));
  // The key is left out, not sent empty, when the file is gone. For saved it holds the hash the
  // script reported after the save, for changed_on_disk that of the file found there.
  if (outcome.kind != SaveOutcome::Kind::deleted_on_disk) out["contentHash"] = outcome.content_hash;
  return out;
}

// ---- script texts -----------------------------------------------------------------------------------------------

std::string create_script(std::string_view dir, const ids::CheckoutFilePath& path, EntryKind kind) {
  auto s = in_checkout(dir);
  append(s, entry_in_checkout("target", path));
  append(s, name_fits(path));
  // Has to come before the creation: mkdir -p also succeeds on a folder that is already there, so
  // this test is what refuses a taken name.
  s.push_back(std::string(kExists) + " && exit 11");
  if (kind == EntryKind::folder) {
    s.emplace_back(R"~(mkdir -p -- "$target" || exit 13)~");
  } else {
    s.emplace_back(R"~(mkdir -p -- "$parent" || exit 13)~");
    // No-clobber in a subshell: a file someone made after the test is never truncated.
    s.emplace_back(R"~((set -C; : > "$target") 2>/dev/null || exit 11)~");
  }
  return explorer_script::script(s);
}

std::string rename_script(std::string_view dir, const ids::CheckoutFilePath& from, const ids::CheckoutFilePath& to) {
  auto s = in_checkout(dir);
  append(s, entry_in_checkout("source", from));
  append(s, entry_in_checkout("target", to));
  // Asked about the target alone, since that is the new name.
  append(s, name_fits(to));
  // The embedded script gets the same existence test as create and delete, so a link without a
  // target counts as an entry in all three.
  append(s, shell_script::statements(embedded_scripts::entry_rename,
                                     {{"target_exists", shell_script::Value::composed(std::string(kExists))}}));
  return explorer_script::script(s);
}

std::string delete_script(std::string_view dir, const ids::CheckoutFilePath& path) {
  auto s = in_checkout(dir);
  append(s, entry_in_checkout("target", path));
  // The order matters. The root is refused with exit 6 before anything can be removed, and the
  // existence test is needed because rm -f reports success for a missing path. The -- keeps a name
  // that starts with a dash from being read as an option.
  append(s, {
                R"~([ "$target" != "$root" ] || exit 6)~",
                std::string(kExists) + " || exit 5",
                R"~(rm -rf -- "$target" || exit 13)~",
            });
  return explorer_script::script(s);
}

// The hash is read from standard input: given a path, sha256sum escapes a name with a backslash or a line feed and
// puts "\" before the hash.
std::string save_check() {
  // An existing entry must be a regular file and not a link, else exit 12. If its hash differs
  // from $expected, the script prints the current hash and leaves with 10. With no entry, anything
  // but none means the file was deleted, so exit 5. Example: a new file is saved with none, but
  // someone has made one meanwhile; no hash equals none, so the result is 10 with that file's
  // hash.
  return R"~(if [ -e "$target" ] || [ -L "$target" ]; then [ -f "$target" ] && [ ! -L "$target" ] || exit 12; current=$(sha256sum < "$target" | cut -d' ' -f1); [ "$current" = "$expected" ] || { printf '%s' "$current"; exit 10; }; elif [ "$expected" != 'none' ]; then exit 5; fi)~";
}

std::string save_script(std::string_view dir, const ids::CheckoutFilePath& path, std::string_view expected) {
  auto s = in_checkout(dir);
  append(s, entry_in_checkout("target", path));
  append(s, name_fits(path));
  // The expected value goes in as a word, and the check is shell text that reads it as $expected.
  append(s, shell_script::statements(embedded_scripts::file_save,
                                     {{"expected", shell_script::Value::word(expected)},
                                      {"check", shell_script::Value::composed(save_check())}}));
  return explorer_script::script(s);
}

// ---- the save's halves ------------------------------------------------------------------------------------------

std::string save_input(std::string_view content, text_file::LineEnding ending, bool has_byte_order_mark) {
  const bool crlf = ending == text_file::LineEnding::crlf;
  std::string out;
  // CRLF adds a byte per line, and a sixteenth of the size covers lines of about 16 bytes. It is
  // only an estimate; the string grows if there are more lines.
  out.reserve(content.size() + (has_byte_order_mark ? 3 : 0) + (crlf ? content.size() / 16 : 0));
  if (has_byte_order_mark) out += "\xEF\xBB\xBF";
  // Existing CRLF pairs are first reduced to LF, so none gets a second CR. With crlf, "a\r\nb\nc"
  // becomes "a\r\nb\r\nc"; otherwise it becomes "a\nb\nc". A CR without a following LF is kept.
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;  // its LF follows
    if (c == '\n' && crlf) out += '\r';
    out += c;
  }
  return out;
}

Outcome<std::string> expected_word(const std::optional<std::string>& expected_hash) {
  // Must be the same word that save_check compares with. It can't be mistaken for a hash, which
  // consists of hex digits.
  if (!expected_hash) return std::string("none");
  if (!content_hash::is_sha256_hex(*expected_hash))
    return base::unexpected(ExplorerFailure::from_exit(std::nullopt, kNotAHash));
  return *expected_hash;
}

Outcome<SaveOutcome> save_outcome(const ssh::CallOutput& output) {
  const std::string text = base::utf8_lossy(output.out);
  // A view into text, so the outcomes below copy it into strings of their own.
  const std::string_view hash = base::trim(text);
  if (output.exit == 0u) {
    // Exit 0 alone doesn't count as saved: without a valid hash the caller would have nothing to
    // expect at its next save.
    if (!content_hash::is_sha256_hex(hash))
      return base::unexpected(ExplorerFailure::from_exit(std::nullopt, kSavedHashMissing));
    return SaveOutcome{SaveOutcome::Kind::saved, std::string(hash)};
  }
  // Caught before from_exit, which would turn 5 into a file_missing failure.
  if (output.exit == 5u) return SaveOutcome{SaveOutcome::Kind::deleted_on_disk, {}};
  // A 10 without a valid hash falls through to from_exit, which has no row for it and answers
  // command_failed.
  if (output.exit == 10u && content_hash::is_sha256_hex(hash))
    return SaveOutcome{SaveOutcome::Kind::changed_on_disk, std::string(hash)};
  return base::unexpected(ExplorerFailure::from_exit(output.exit, output.err));
}

// ---- runs -------------------------------------------------------------------------------------------------------

boost::asio::awaitable<Outcome<ssh::CallOutput>> run(commands::Context at, ids::WorkstationId workstation,
                                                     std::string script, std::optional<std::string> input) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return base::unexpected(ExplorerFailure::connection(std::move(calls).error().message));
  // Named first: g++ 12 mishandles a temporary made inside a co_await's arguments.
  std::string bytes = input ? std::move(*input) : std::string();
  // An error here means that the call itself failed. A script that ended with a non-zero status
  // still comes back as output, for the caller to judge.
  auto output = co_await calls->relayed(std::move(script), std::move(bytes));
  if (!output) co_return base::unexpected(ExplorerFailure::connection(std::move(output).error()));
  co_return std::move(*output);
}

Outcome<void> succeeded(const ssh::CallOutput& output) {
  // A missing status doesn't equal 0, so a script that ended without a code counts as failed.
  if (output.exit == 0u) return {};
  return base::unexpected(ExplorerFailure::from_exit(output.exit, output.err));
}

// The arguments are taken by value because the coroutine can suspend; its frame then owns them,
// whatever happens to the caller's variables.
boost::asio::awaitable<Outcome<void>> entry_create(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath path, EntryKind kind) {
  auto script = create_script(explorer_script::checkout_dir(project, worktree), path, kind);
  co_return co_await change(std::move(at), std::move(workstation), std::move(script));
}

boost::asio::awaitable<Outcome<void>> entry_rename(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath from, ids::CheckoutFilePath to) {
  auto script = rename_script(explorer_script::checkout_dir(project, worktree), from, to);
  co_return co_await change(std::move(at), std::move(workstation), std::move(script));
}

// Deleting an entry that is already gone fails with file_missing, so a repeated delete doesn't
// succeed quietly.
boost::asio::awaitable<Outcome<void>> entry_delete(commands::Context at, ids::WorkstationId workstation,
                                                   ids::ProjectPath project, std::optional<ids::WorktreeId> worktree,
                                                   ids::CheckoutFilePath path) {
  auto script = delete_script(explorer_script::checkout_dir(project, worktree), path);
  co_return co_await change(std::move(at), std::move(workstation), std::move(script));
}

boost::asio::awaitable<Outcome<SaveOutcome>> file_save(commands::Context at, ids::WorkstationId workstation,
                                                       ids::ProjectPath project,
                                                       std::optional<ids::WorktreeId> worktree, SaveRequest request) {
  auto expected = expected_word(request.expected_hash);
  // A malformed hash ends the save before any connection is asked for.
  if (!expected) co_return base::unexpected(std::move(expected).error());
  auto script = save_script(explorer_script::checkout_dir(project, worktree), request.path, *expected);
  auto input = save_input(request.content, request.line_ending, request.has_byte_order_mark);
  auto output = co_await run(std::move(at), std::move(workstation), std::move(script), std::move(input));
  if (!output) co_return base::unexpected(std::move(output).error());
  auto outcome = save_outcome(*output);
  // A failure may be a refusal to record. A conflict arrives as a value, so it is recorded
  // separately with its kind, and the caller still gets it as an outcome.
  if (!outcome) {
    record_refusal(outcome.error());
  } else if (outcome->kind != SaveOutcome::Kind::saved) {
    telemetry::record_code(telemetry::events::EventKind::save_conflict, kind_word(outcome->kind));
  }
  co_return outcome;
}

}  // namespace remote::explorer_mutation_commands
