#pragma once
// The checkout search: one `git grep` over the tracked and untracked (not ignored) text files of a checkout, with a
// literal or Perl-compatible pattern, at most 2,000 matching lines of at most 2,000 characters each.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/agent/host_vocabulary.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/explorer/explorer_failure.hpp"

namespace remote::explorer_search {

namespace json = platform::json;

inline constexpr std::size_t kMatchedLines = 2000;  // lines read; the script passes one more to tell there were more
inline constexpr std::size_t kLineChars = 2000;     // characters kept of a line's text

enum class PatternSyntax : std::uint8_t { fixed, perl };
using host_vocabulary::read_json;

// The interface's `options`: all four keys required, unknown keys ignored.
struct SearchOptions {
  ids::SearchPattern pattern;
  PatternSyntax syntax;
  bool ignores_case;
  bool matches_word;
};
json::Read<SearchOptions> read_json(const json::Node& n, json::As<SearchOptions>);

struct MatchedLine {
  ids::CheckoutFilePath path;
  std::uint32_t line = 0;  // as git prints it, from 1
  std::string text;
  friend bool operator==(const MatchedLine&, const MatchedLine&) = default;
};

// One output piece read: the match and whether its text was cut.
struct Matched {
  MatchedLine line;
  bool cut = false;
};
// Path NUL number NUL text; none when the path or number can't be read.
std::optional<Matched> matched_line(std::string_view piece);

struct SearchResult {
  std::vector<MatchedLine> lines;  // in git's order
  bool is_truncated = false;
};

// "-F" or "-P", then " -i", then " -w", as the options ask.
std::string flags(const SearchOptions& options);
std::string search_script(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                          const SearchOptions& options);
// The standard output of a successful search.
SearchResult read_matches(std::string_view out);
boost::asio::awaitable<platform::base::Result<SearchResult, explorer_failure::ExplorerFailure>> checkout_search(
    ssh::RemoteCalls calls, ids::ProjectPath project, std::optional<ids::WorktreeId> worktree, SearchOptions options);
// {"lines": [{"path", "line", "text"}, ...], "isTruncated"}
json::Record to_json(const SearchResult& result);

}  // namespace remote::explorer_search

template <>
struct remote::host_vocabulary::WordList<remote::explorer_search::PatternSyntax> {
  static constexpr std::array<std::string_view, 2> words = {"fixed", "perl"};
};
