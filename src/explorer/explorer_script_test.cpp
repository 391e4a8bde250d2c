// The assembled script texts, whole: what each command sends is exactly this one command line.
#include "src/explorer/explorer_script.hpp"

#include <gtest/gtest.h>

#include "src/explorer/explorer_commands.hpp"
#include "src/explorer/explorer_search.hpp"

namespace remote {
namespace {

const auto kProject = *ids::ProjectPath::parse("code/app");
const auto kHome = *ids::ProjectPath::parse("~");
const auto kWorktree = *ids::WorktreeId::parse("wt-1");
const std::string kPrefix =
    R"~(cd "$HOME"/'code/app' 2>/dev/null || exit 3; [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 4; )~";

// `$HOME` must stay outside the single quotes for the shell to expand it, while in the home
// project's worktree path `'~'` is single-quoted and so names a folder called ~ instead of the
// home folder.
TEST(ExplorerScript, TheFolderExpressionCarriesItsOwnQuotes) {
  EXPECT_EQ(explorer_script::checkout_dir(kProject, std::nullopt), R"~("$HOME"/'code/app')~");
  EXPECT_EQ(explorer_script::checkout_dir(kHome, std::nullopt), R"~("$HOME")~");
  EXPECT_EQ(explorer_script::checkout_dir(kProject, kWorktree), R"~("$HOME"/.quarn/worktrees/'code/app'/'wt-1')~");
  EXPECT_EQ(explorer_script::checkout_dir(kHome, kWorktree), R"~("$HOME"/.quarn/worktrees/'~'/'wt-1')~");
  EXPECT_EQ(explorer_script::script({"a", "b c", "d"}), "a; b c; d");
  EXPECT_EQ(explorer_script::script({"only"}), "only");
}

TEST(ExplorerScript, TheFileListScript) {
  // The NUL count is taken before the `head` cut, so it tells of entries beyond the 20000 that are
  // described. `xargs` returns 123 when a `stat` fails, as for a tracked file deleted from the
  // working tree; that status passes if each error line says so, and `LC_ALL=C` fixes the wording
  // `grep` looks for. Entering the checkout again before judging makes a folder that vanished
  // meanwhile exit 3 instead of 9.
  EXPECT_EQ(
      explorer_commands::files_script(kProject, std::nullopt),
      kPrefix +
          R"~(scratch=$(mktemp -d) || exit 8; trap 'rm -rf "$scratch"' EXIT; git ls-files -z --cached --others --exclude-standard > "$scratch/listing" || exit 8; git ls-files -z --others --ignored --exclude-standard -- .context >> "$scratch/listing" || exit 8; printf '%s\n' "$(tr -cd '\000' < "$scratch/listing" | wc -c)"; head -z -n 20000 "$scratch/listing" | LC_ALL=C xargs -0 -r -n 500 stat -L --printf='%F\0%s\0%n\0' -- 2> "$scratch/errors"; status=$?; cd "$HOME"/'code/app' 2>/dev/null || exit 3; if [ "$status" -ne 0 ]; then if [ "$status" -ne 123 ] || grep -qv 'No such file or directory' "$scratch/errors"; then head -c 300 "$scratch/errors" >&2; exit 9; fi; fi)~");
}

TEST(ExplorerScript, TheContentScriptQuotesThePathAndNamesItsKindsLimitTwice) {
  // The file is opened once as descriptor 3 and the link /proc/self/fd/3 is then judged, so the
  // answer concerns the file really opened even if the path was swapped after the first tests. The
  // size is printed first and the bytes follow only within the limit: a file of 1048577 bytes
  // sends its size alone.
  EXPECT_EQ(
      explorer_commands::content_script(kHome, std::nullopt, *ids::CheckoutFilePath::parse("it's/a b.txt")),
      R"~(cd "$HOME" 2>/dev/null || exit 3; [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 4; cd -P . || exit 3; root=$PWD; if [ ! -f 'it'\''s/a b.txt' ]; then target=$(realpath -e -- 'it'\''s/a b.txt' 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 5;; *) exit 6;; esac; fi; { command exec 3< 'it'\''s/a b.txt'; } 2>/dev/null || { target=$(realpath -e -- 'it'\''s/a b.txt' 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 7;; *) exit 6;; esac; }; info=$(LC_ALL=C QUOTING_STYLE=literal stat -c '%s|%N' - /proc/self/fd/3 <&3) || exit 7; opened=${info#*"|/proc/self/fd/3 -> "}; case "$opened" in "$root"/*) ;; *) exit 6;; esac; [ -f /proc/self/fd/3 ] || exit 5; size=${info%%"|"*}; printf '%s\n' "$size"; if [ "$size" -le 1048576 ]; then head -c 1048576 <&3 || exit 7; fi)~");
  // The capital extension still gets the larger limit, 10485760 instead of 1048576, in both the
  // size test and `head`.
  EXPECT_EQ(
      explorer_commands::content_script(kProject, kWorktree, *ids::CheckoutFilePath::parse("logo.PNG")),
      R"~(cd "$HOME"/.quarn/worktrees/'code/app'/'wt-1' 2>/dev/null || exit 3; [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 4; cd -P . || exit 3; root=$PWD; if [ ! -f 'logo.PNG' ]; then target=$(realpath -e -- 'logo.PNG' 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 5;; *) exit 6;; esac; fi; { command exec 3< 'logo.PNG'; } 2>/dev/null || { target=$(realpath -e -- 'logo.PNG' 2>/dev/null) || exit 5; case "$target" in "$root"/*) exit 7;; *) exit 6;; esac; }; info=$(LC_ALL=C QUOTING_STYLE=literal stat -c '%s|%N' - /proc/self/fd/3 <&3) || exit 7; opened=${info#*"|/proc/self/fd/3 -> "}; case "$opened" in "$root"/*) ;; *) exit 6;; esac; [ -f /proc/self/fd/3 ] || exit 5; size=${info%%"|"*}; printf '%s\n' "$size"; if [ "$size" -le 10485760 ]; then head -c 10485760 <&3 || exit 7; fi)~");
}

TEST(ExplorerScript, TheSearchScriptSpacesItsFlagsExactly) {
  using explorer_search::PatternSyntax;
  // The pattern starts with a dash to show why `-e` is there: without it git would read `-it's` as
  // flags.
  struct Case {
    PatternSyntax syntax;
    bool ignores_case, matches_word;
    std::string flags;
  } cases[] = {
      {PatternSyntax::fixed, false, false, "-F"},    {PatternSyntax::perl, false, false, "-P"},
      {PatternSyntax::fixed, true, false, "-F -i"},  {PatternSyntax::perl, false, true, "-P -w"},
      {PatternSyntax::perl, true, true, "-P -i -w"},
  };
  for (const auto& c : cases) {
    const explorer_search::SearchOptions options{*ids::SearchPattern::parse("-it's"), c.syntax, c.ignores_case,
                                                 c.matches_word};
    EXPECT_EQ(
        explorer_search::search_script(kProject, std::nullopt, options),
        kPrefix +
            R"~(errors=$(mktemp) || exit 15; trap 'rm -f "$errors"' EXIT; git grep -n -I -z --untracked --no-color )~" +
            c.flags +
            R"~( -e '-it'\''s' 2> "$errors" | head -n 2001; if [ -s "$errors" ]; then head -c 300 "$errors" >&2; exit 15; fi)~");
  }
}

}  // namespace
}  // namespace remote
