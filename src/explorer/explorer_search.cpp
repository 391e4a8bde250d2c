/*
 * Searches a checkout with one `git grep` on the workstation and turns its output into records.
 * The options become a script, `explorer_script::run` sends it, and `read_matches` splits the
 * output into pieces that `matched_line` reads one by one. A piece that can't be read is dropped
 * without failing the search. The result is marked truncated when a text was shortened or more
 * pieces came than the limit.
 */
#include "src/explorer/explorer_search.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "platform/json/checked.hpp"
#include "src/agent/quote.hpp"
#include "src/explorer/explorer_script.hpp"

namespace remote::explorer_search {

namespace base = platform::base;

json::Read<SearchOptions> read_json(const json::Node& n, json::As<SearchOptions>) {
  std::optional<ids::SearchPattern> pattern;
  std::optional<PatternSyntax> syntax;
  std::optional<bool> ignores_case, matches_word;
  auto ok = json::RecordReader("SearchOptions", json::interface_arguments)
                .required("pattern", pattern)
                .required("syntax", syntax)
                .required("ignoresCase", ignores_case)
                .required("matchesWord", matches_word)
                .read(n);
  if (!ok) return base::unexpected(std::move(ok).error());
  return SearchOptions{std::move(*pattern), *syntax, *ignores_case, *matches_word};
}

std::optional<Matched> matched_line(std::string_view piece) {
  const auto first = piece.find('\0');
  if (first == std::string_view::npos) return std::nullopt;
  const auto path_bytes = piece.substr(0, first);
  // The path must be valid as it stands: replacing bad bytes, as is done for the text, would name
  // a different file.
  if (!base::is_valid_utf8(path_bytes)) return std::nullopt;
  auto path = ids::CheckoutFilePath::parse(path_bytes);
  if (!path) return std::nullopt;
  const auto second = piece.find('\0', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto number = base::parse_decimal_u64(base::utf8_lossy(piece.substr(first + 1, second - first - 1)));
  // The range is tested before the cast, which would wrap 4294967297 to 1.
  if (!number || *number > UINT32_MAX) return std::nullopt;
  std::string text = base::utf8_lossy(piece.substr(second + 1));
  const auto kept = base::take_chars(text, kLineChars);
  const bool cut = kept.size() < text.size();
  if (cut) text.resize(kept.size());
  return Matched{MatchedLine{std::move(*path), static_cast<std::uint32_t>(*number), std::move(text)}, cut};
}

std::string flags(const SearchOptions& options) {
  std::string out = options.syntax == PatternSyntax::fixed ? "-F" : "-P";
  if (options.ignores_case) out += " -i";
  if (options.matches_word) out += " -w";
  return out;
}

std::string search_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                          const SearchOptions& options) {
  auto statements = explorer_script::read_prefix(explorer_script::checkout_dir(project, worktree));
  // One line past the limit is asked for, so a result that just fills it can be told from a cut
  // one: with a limit of 2000, the 2001st line is what sets `isTruncated`.
  const std::string passed = std::to_string(kMatchedLines + 1);
  // The pipeline's status is that of `head`, so a failure of git is seen by what it wrote to
  // `$errors`. A search without a match writes nothing there and ends with status 0 and empty
  // output.
  statements.insert(statements.end(),
                    {
                        "errors=$(mktemp) || exit 15",
                        R"~(trap 'rm -f "$errors"' EXIT)~",
                        "git grep -n -I -z --untracked --no-color " + flags(options) + " -e " +
                            quote::sh_quote(options.pattern.view()) + R"~( 2> "$errors" | head -n )~" + passed,
                        R"~(if [ -s "$errors" ]; then head -c 300 "$errors" >&2; exit 15; fi)~",
                    });
  return explorer_script::script(statements);
}

SearchResult read_matches(std::string_view out) {
  SearchResult result;
  std::size_t pieces = 0;
  while (!out.empty()) {
    const auto lf = out.find('\n');
    const auto piece = out.substr(0, lf);
    // The last piece may have no LF; `substr` with npos then takes the rest, and the whole view is
    // consumed, which ends the loop.
    out.remove_prefix(lf == std::string_view::npos ? out.size() : lf + 1);
    if (piece.empty()) continue;
    // A piece that can't be read still takes its place among the lines read.
    if (++pieces > kMatchedLines) continue;
    if (auto m = matched_line(piece)) {
      result.is_truncated = result.is_truncated || m->cut;
      result.lines.push_back(std::move(m->line));
    }
  }
  result.is_truncated = result.is_truncated || pieces > kMatchedLines;
  return result;
}

boost::asio::awaitable<platform::base::Result<SearchResult, explorer_failure::ExplorerFailure>> checkout_search(
    ssh::RemoteCalls calls, ids::ProjectPath project, std::optional<ids::WorktreeId> worktree, SearchOptions options) {
  auto out = co_await explorer_script::run(std::move(calls), search_script(project, worktree, options));
  if (!out) co_return base::unexpected(std::move(out).error());
  co_return read_matches(*out);
}

json::Record to_json(const SearchResult& result) {
  json::Record lines = json::Record::array();
  for (const auto& m : result.lines) {
    json::Record one;
    one["path"] = m.path.text();
    one["line"] = m.line;
    one["text"] = m.text;
    lines.push_back(std::move(one));
  }
  json::Record out;
  out["lines"] = std::move(lines);
  out["isTruncated"] = result.is_truncated;
  return out;
}

}  // namespace remote::explorer_search
