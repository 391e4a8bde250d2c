// The entry and save scripts as whole texts, the bytes a save sends, and the reading of a save's answer.
#include "src/explorer/explorer_mutation_commands.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "src/explorer/content_hash.hpp"
#include "src/explorer/explorer_mutation_script.hpp"
#include "src/explorer/explorer_script.hpp"

namespace remote::explorer_mutation_commands {
namespace {

using explorer_failure::Code;
using text_file::LineEnding;

const std::string kDir = explorer_script::checkout_dir(*ids::ProjectPath::parse("code/app"), std::nullopt);
const std::string kPrefix =
    R"~(cd "$HOME"/'code/app' 2>/dev/null || exit 3; [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 4; root=$(pwd -P); )~";
const std::string kQuoted =
    R"~(parent=$(realpath -m -- "$(dirname -- 'it'\''s/a b')") || exit 6; case "$parent/" in "$root"/.git/*) exit 6;; "$root"/*) ;; *) exit 6;; esac; )~";
const auto kPath = *ids::CheckoutFilePath::parse("it's/a b");
// Each component gets a line of its own and `cut` keeps just the bytes past the limit. With a
// NAME_MAX of 255 it starts at byte 256, so a 255-byte name leaves an empty line and a 256-byte
// name leaves one byte, which `grep` finds and turns into exit 16.
const std::string kFits =
    R"~(max=$(getconf NAME_MAX . 2>/dev/null | grep -x '[0-9][0-9]*') || max=4096; printf '%s\n' 'it'\''s/a b' | tr / '\n' | cut -b "$((max + 1))-" | grep -q . && exit 16; )~";
const std::string kHash(64, 'a');

TEST(ExplorerMutationScript, ThePrefixAndThePathPieceQuoteThePathOnce) {
  EXPECT_EQ(explorer_script::script(explorer_mutation_script::in_checkout(kDir)) + "; ", kPrefix);
  EXPECT_EQ(explorer_script::script(explorer_mutation_script::entry_in_checkout("source", kPath)),
            kQuoted + R"~(source="$parent/$(basename -- 'it'\''s/a b')")~");
}

TEST(ExplorerMutationScript, EachEntryScriptWhole) {
  const std::string target = kQuoted + R"~(target="$parent/$(basename -- 'it'\''s/a b')"; )~";
  const std::string exists = R"~({ [ -e "$target" ] || [ -L "$target" ]; })~";
  struct Case {
    std::string name, script, expected;
  } cases[] = {
      {"a folder", create_script(kDir, kPath, EntryKind::folder),
       kPrefix + target + kFits + exists + R"~( && exit 11; mkdir -p -- "$target" || exit 13)~"},
      {"a file", create_script(kDir, kPath, EntryKind::file),
       kPrefix + target + kFits + exists +
           R"~( && exit 11; mkdir -p -- "$parent" || exit 13; (set -C; : > "$target") 2>/dev/null || exit 11)~"},
      {"a rename", rename_script(kDir, *ids::CheckoutFilePath::parse("d"), kPath),
       kPrefix +
           R"~(parent=$(realpath -m -- "$(dirname -- 'd')") || exit 6; case "$parent/" in "$root"/.git/*) exit 6;; "$root"/*) ;; *) exit 6;; esac; source="$parent/$(basename -- 'd')"; )~" +
           target + kFits + R"~([ -e "$source" ] || [ -L "$source" ] || exit 5; )~" + exists +
           R"~( && exit 11; case "$target/" in "$source"/*) exit 14;; esac; mkdir -p -- "$parent" || exit 13; mv -n -- "$source" "$target" || exit 13; [ -e "$source" ] || [ -L "$source" ] && exit 11; exit 0)~"},
      {"a delete", delete_script(kDir, kPath),
       kPrefix + target + R"~([ "$target" != "$root" ] || exit 6; )~" + exists +
           R"~( || exit 5; rm -rf -- "$target" || exit 13)~"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.script, c.expected) << c.name;
}

TEST(ExplorerMutationScript, TheSaveHashesFromStandardInputAndChecksTwice) {
  // With `none` expected and a file present, the file's hash differs from the word, so the script
  // prints it and exits 10; with nothing there, neither branch exits and the save goes on.
  const std::string check =
      R"~(if [ -e "$target" ] || [ -L "$target" ]; then [ -f "$target" ] && [ ! -L "$target" ] || exit 12; current=$(sha256sum < "$target" | cut -d' ' -f1); [ "$current" = "$expected" ] || { printf '%s' "$current"; exit 10; }; elif [ "$expected" != 'none' ]; then exit 5; fi)~";
  EXPECT_EQ(save_check(), check);
  // The first check comes before the input is read and the second just before the move, so a
  // change made while the bytes arrive is caught. The scratch file stands in the target's own
  // folder, which lets `mv` work as a rename, and takes the target's mode because `mktemp` gives
  // access to the owner alone. `command exec` keeps a failed open from ending the shell before `||
  // exit 13`. The lock's name comes from the target path, so saves of one file wait for each
  // other, up to 10 seconds.
  EXPECT_EQ(
      save_script(kDir, kPath, "none"),
      kPrefix + kQuoted + R"~(target="$parent/$(basename -- 'it'\''s/a b')"; )~" + kFits +
          R"~(expected='none'; locks="$HOME/.quarn/save-locks"; (umask 077 && mkdir -p -- "$locks") || exit 13; lock="$locks/$(printf '%s' "$target" | sha256sum | cut -c1-16).lock"; (set -C && : > "$lock") 2>/dev/null; command exec 9< "$lock" || exit 13; if [ ! -f /proc/self/fd/9 ] || [ "$(stat -L -c %d:%i /proc/self/fd/9)" != "$(stat -c %d:%i -- "$lock")" ]; then printf 'the save lock %s is not a plain file\n' "$lock" >&2; exit 13; fi; flock -w 10 9 || exit 13; )~" +
          check +
          R"~(; mkdir -p -- "$parent" || exit 13; scratch=$(mktemp "$parent/.quarn-save-XXXXXX") || exit 13; trap 'rm -f "$scratch"' EXIT; cat > "$scratch" || exit 13; if [ -f "$target" ]; then chmod --reference="$target" "$scratch"; else chmod 644 "$scratch"; fi || exit 13; )~" +
          check +
          R"~(; mv -f -- "$scratch" "$target" || exit 13; trap - EXIT; sha256sum < "$target" | cut -d' ' -f1)~");
  EXPECT_NE(save_script(kDir, kPath, kHash).find("expected='" + kHash + "'; "), std::string::npos);
}

// ---- the save's halves ------------------------------------------------------------------------------------------

TEST(ExplorerMutationCommands, TheSavedBytesFollowTheLineEndingThenTheMark) {
  // Pairs are reduced to LF before LF is widened, which keeps `a\r\n` from becoming `a\r\r\n`: for
  // crlf the first text passes through `a\nb\n` and comes out as `a\r\nb\r\n`. The mark is put in
  // front whatever the content, so empty content with a mark is three bytes.
  struct Case {
    std::string content;
    LineEnding ending;
    bool bom;
    std::string bytes;
  } cases[] = {
      {"a\r\nb\n", LineEnding::lf, false, "a\nb\n"},
      {"a\r\nb\n", LineEnding::crlf, false, "a\r\nb\r\n"},
      {"a\r\nb\n", LineEnding::lf, true,
       "\xEF\xBB\xBF"
       "a\nb\n"},
      {"a\r\nb\n", LineEnding::crlf, true,
       "\xEF\xBB\xBF"
       "a\r\nb\r\n"},
      {"a\rb\r", LineEnding::lf, false, "a\rb\r"},  // a lone CR stays
      {"a\rb\r", LineEnding::crlf, false, "a\rb\r"},
      {"\r\r\n", LineEnding::crlf, false, "\r\r\n"},  // the lone CR, then the pair made LF and back
      {"\r\r\n", LineEnding::lf, false, "\r\n"},
      {"\n\n", LineEnding::crlf, false, "\r\n\r\n"},
      {"", LineEnding::crlf, true, "\xEF\xBB\xBF"},
      {"", LineEnding::lf, false, ""},
      {"end\r", LineEnding::crlf, false, "end\r"},
      {"\xEF\xBB\xBFx\n", LineEnding::lf, false, "\xEF\xBB\xBFx\n"},  // a mark in the text is the text's
  };
  // `PrintToString` escapes control characters, so a failing case shows its CR and LF instead of
  // printing them raw.
  for (const auto& c : cases)
    EXPECT_EQ(save_input(c.content, c.ending, c.bom), c.bytes)
        << testing::PrintToString(c.content) << " " << text_file::word(c.ending) << " " << c.bom;
}

// Length and alphabet are broken separately: `"A" + good.substr(1)` keeps 64 characters with one
// capital, and 63 letters plus a NUL also count 64, so the NUL has to be refused as a character.
TEST(ExplorerMutationCommands, OnlyLowercaseHexOf64DigitsIsAHash) {
  const std::string good = content_hash::sha256_hex("x");
  struct Case {
    std::string text;
    bool hash;
  } cases[] = {
      {good, true},
      {std::string(64, '0'), true},
      {std::string(64, 'f'), true},
      {std::string(64, 'A'), false},
      {"A" + good.substr(1), false},
      {good.substr(1), false},
      {good + "0", false},
      {std::string(64, 'g'), false},
      {good.substr(0, 63) + " ", false},
      {std::string(63, 'a') + '\0', false},
      {"none", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_hash::is_sha256_hex(c.text), c.hash) << c.text;

  const std::string refused = "The workstation couldn't answer: the expected hash isn't a sha256 hash";
  EXPECT_EQ(*expected_word(std::nullopt), "none");
  EXPECT_EQ(*expected_word(good), good);
  // The script gives the word `none` a meaning of its own, that no file may stand at the target,
  // so only a missing hash may produce it; the same word as a caller's text is an error.
  for (const std::string& bad : {std::string("none"), std::string(64, 'A'), std::string("abc")}) {
    auto word = expected_word(bad);
    ASSERT_FALSE(word) << bad;
    EXPECT_EQ(word.error(), (ExplorerFailure{Code::command_failed, refused})) << bad;
  }
}

// The exit code decides before the output does: 5 is a deletion even with garbage printed, while 0
// and 10 also need a well-formed hash. A 10 without one becomes the general failure, which carries
// the standard error text. A run ended by a signal has no exit code, so even a good hash in its
// output isn't taken as saved.
TEST(ExplorerMutationCommands, TheSaveAnswerIsReadByItsExitCode) {
  const std::string hash = content_hash::sha256_hex("x");
  const auto saved = SaveOutcome{SaveOutcome::Kind::saved, hash};
  const auto changed = SaveOutcome{SaveOutcome::Kind::changed_on_disk, hash};
  const auto deleted = SaveOutcome{SaveOutcome::Kind::deleted_on_disk, {}};
  const auto failure = [](Code code, std::string message) { return ExplorerFailure{code, std::move(message)}; };
  const std::string missing = "The workstation couldn't answer: the saved file's hash is missing from the reply";
  struct Case {
    std::string name;
    ssh::CallOutput output;
    std::variant<SaveOutcome, ExplorerFailure> answer;
  } cases[] = {
      {"saved", {hash + "\n", "", 0}, saved},
      {"saved, white space around", {" \r\n" + hash + "\t\n", "", 0}, saved},
      {"saved without a hash", {"", "", 0}, failure(Code::command_failed, missing)},
      {"saved with capitals", {std::string(64, 'A'), "", 0}, failure(Code::command_failed, missing)},
      {"deleted, whatever the output", {"garbage", "err", 5}, deleted},
      {"changed", {hash, "", 10}, changed},
      {"changed without a hash",
       {"", "it broke", 10},
       failure(Code::command_failed, "The workstation couldn't answer: it broke")},
      {"changed with a short hash",
       {hash.substr(1), "", 10},
       failure(Code::command_failed, "The workstation couldn't answer: ")},
      {"not a regular file",
       {hash, "", 12},
       failure(Code::not_a_regular_file, "This path is a folder or a link, so it can't be saved as a file.")},
      {"outside",
       {"", "", 6},
       failure(Code::outside_checkout, "This path leads outside the checkout, so it isn't opened.")},
      {"unwritable",
       {"", " flock: timed out \n", 13},
       failure(Code::unwritable,
               "The workstation couldn't write here: flock: timed out. Check the folder's permissions and free space, "
               "then retry.")},
      {"a signal", {hash, "", std::nullopt}, failure(Code::command_failed, "The workstation couldn't answer: ")},
  };
  for (const auto& c : cases) {
    auto got = save_outcome(c.output);
    if (const auto* outcome = std::get_if<SaveOutcome>(&c.answer)) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *outcome) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), std::get<ExplorerFailure>(c.answer)) << c.name;
    }
  }
}

// The dumps are compared as text, so the order of the keys counts as well as their values, and a
// deletion has to leave `contentHash` out instead of sending an empty string.
TEST(ExplorerMutationCommands, TheOutcomeKeysInOrder) {
  const std::string hash = content_hash::sha256_hex("x");
  EXPECT_EQ(platform::json::dump(to_json(SaveOutcome{SaveOutcome::Kind::saved, hash})),
            R"({"kind":"saved","contentHash":")" + hash + R"("})");
  EXPECT_EQ(platform::json::dump(to_json(SaveOutcome{SaveOutcome::Kind::changed_on_disk, hash})),
            R"({"kind":"changed_on_disk","contentHash":")" + hash + R"("})");
  EXPECT_EQ(platform::json::dump(to_json(SaveOutcome{SaveOutcome::Kind::deleted_on_disk, {}})),
            R"({"kind":"deleted_on_disk"})");
}

}  // namespace
}  // namespace remote::explorer_mutation_commands
