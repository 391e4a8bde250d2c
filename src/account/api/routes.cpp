// The routes the interface may call through the core, and their matching. Values are checked as sent
// (percent-encoded), so what is matched is what the service receives; a "*" segment's escapes are read only to
// refuse what would climb out of the segment once decoded.
#include <algorithm>
#include <vector>

#include "platform/base/encoding.hpp"
#include "src/account/api/api.hpp"

namespace api {

namespace {

constexpr Route kApiRoutes[] = {
    {"GET", "/v1/desktop-sessions/current/cache-key"},
    {"GET", "/v1/me"},
    {"PATCH", "/v1/me"},
    {"PUT", "/v1/me/avatar"},
    {"POST", "/v1/me/avatar/keep"},
    {"GET", "/v1/me/memberships"},
    {"GET", "/v1/me/pull-request-update-settings"},
    {"PUT", "/v1/me/pull-request-update-settings"},
    {"GET", "/v1/workspaces/*/pull-request-updates"},
    {"POST", "/v1/workspaces/*/pull-request-updates/seen"},
    {"PUT", "/v1/workspaces/*/pull-request-mutes"},
    {"GET", "/v1/workspaces/*/workstations"},
    {"POST", "/v1/workspaces/*/workstations"},
    {"GET", "/v1/workspaces/*/agent-actions"},
    {"GET", "/v1/workspaces/*/agent-naming"},
    {"PUT", "/v1/workspaces/*/agent-naming"},
    {"GET", "/v1/workspaces/*/delegate-routing"},
    {"PUT", "/v1/workspaces/*/delegate-routing"},
    {"GET", "/v1/workspaces/*/notice"},
    {"GET", "/v1/workspaces/*/ai/tools"},
    {"GET", "/v1/workspaces/*/ai/budget"},
    {"GET", "/v1/workspaces/*/ai/usage/mine"},
    {"GET", "/v1/workspaces/*/activity?member"},
    {"POST", "/v1/workspaces/*/discussion-sources/resolve"},
    {"PUT", "/v1/workspaces/*/discussions/*/issue-link"},
    {"GET", "/v1/workspaces/*/discussions/*/issue-link"},
    {"GET", "/v1/workspaces/*/issues"},
    {"GET", "/v1/workspaces/*/tasks?assigned&providers"},
    {"POST", "/v1/workspaces/*/tasks/sync?providers"},
    {"GET", "/v1/workspaces/*/tasks/sync/page?provider&resource_id&cursor&checkpoint"},
    {"POST", "/v1/workspaces/*/pull-requests/sync"},
    {"GET", "/v1/workspaces/*/pull-requests/sync/page?repository&cursor&checkpoint"},
    {"POST", "/v1/workspaces/*/tasks"},
    {"GET", "/v1/workspaces/*/tasks/*/*/*"},
    {"PUT", "/v1/workspaces/*/tasks/*/*/*/assignee"},
    {"PUT", "/v1/workspaces/*/tasks/*/*/*/state"},
    {"POST", "/v1/workspaces/*/tasks/*/*/*/comments"},
    {"PUT", "/v1/workspaces/*/tasks/*/*/*/fields/*"},
    {"POST", "/v1/workspaces/*/tasks/*/*/*/relations"},
    {"DELETE", "/v1/workspaces/*/tasks/*/*/*/relations/*"},
    {"GET", "/v1/workspaces/*/tasks/*/people"},
    {"PUT", "/v1/workspaces/*/discussions/*/task-link"},
    {"GET", "/v1/workspaces/*/discussions/*/task-link?providers"},
    {"GET", "/v1/workspaces/*/pull-requests?repository&number&author&reviews&q&cursor&state"},
    {"GET", "/v1/workspaces/*/repositories"},
    {"GET", "/v1/workspaces/*/repository-owners"},
    {"GET", "/v1/workspaces/*/github-actions"},
    {"PUT", "/v1/workspaces/*/discussions/*/pull-request-link"},
    {"PUT", "/v1/workspaces/*/discussions/*/run"},
    {"GET", "/v1/workspaces/*/discussions/*/run"},
    {"GET", "/v1/workspaces/*/discussions/*/agent-label"},
    {"PUT", "/v1/workspaces/*/discussions/*/agent-label"},
    {"GET", "/v1/workspaces/*/repositories/*/*/pulls/*/watch?host&full_name"},
    {"PUT", "/v1/workspaces/*/repositories/*/*/pulls/*/watch?host&full_name"},
    {"POST", "/v1/workspaces/*/repositories/*/*/pulls/*/reviews?host&full_name"},
    {"GET", "/v1/workspaces/*/repositories/*/*/pulls/*/merge?host&full_name"},
    {"POST", "/v1/workspaces/*/repositories/*/*/pulls/*/merge?host&full_name"},
    {"GET", "/v1/workspaces/*/repositories/*/*/pulls/*/reviewers?host&full_name"},
    {"POST", "/v1/workspaces/*/repositories/*/*/pulls/*/reviewers?host&full_name"},
    {"DELETE", "/v1/workspaces/*/repositories/*/*/pulls/*/reviewers/*?host&full_name"},
    {"GET", "/v1/workspaces/*/repositories/*/*/pulls/*/ai-reviews?host&full_name"},
    {"POST", "/v1/workspaces/*/repositories/*/*/pulls/*/ai-reviews?host&full_name"},
    {"DELETE", "/v1/workspaces/*/repositories/*/*/pulls/*/ai-reviews/*?host&full_name"},
    {"GET", "/v1/workstations/*"},
    {"GET", "/v1/workstations/*/metrics"},
    {"GET", "/v1/workstations/*/usage-history?range"},
    {"GET", "/v1/workstations/*/previews"},
    {"GET", "/v1/workstations/*/previews/*/links"},
    {"POST", "/v1/workstations/*/previews/*/device-links"},
    {"POST", "/v1/workstations/*/previews/*/webhook-links"},
    {"DELETE", "/v1/workstations/*/previews/*/links/*"},
    {"POST", "/v1/workstations/*/previews/*/link-requests/*/token"},
    {"PUT", "/v1/workstations/*/previews/*/aliases"},
    {"PUT", "/v1/workstations/*/previews/*/sharing"},
    {"PUT", "/v1/workstations/*/previews/*/name"},
    {"PUT", "/v1/workstations/*/previews/*/publication"},
    {"DELETE", "/v1/workstations/*/previews/*/publication"},
    {"POST", "/v1/workstations/*/previews/*/stop"},
    {"POST", "/v1/workstations/*/preview-leases/*/release"},
    {"POST", "/v1/workstations/*/preview-leases/*/stop"},
    {"PUT", "/v1/workstations/*/previews/*/public"},
    {"DELETE", "/v1/workstations/*/previews/*/public"},
    {"GET", "/v1/workstations/*/previews/*/external-requests"},
    {"PUT", "/v1/workstations/*/previews/*/discussion"},
    {"POST", "/v1/workstations/*/start"},
    {"POST", "/v1/workstations/*/stop"},
    {"POST", "/v1/workstations/*/vm-layer-update"},
    {"POST", "/v1/workstations/*/repair"},
    {"POST", "/v1/workstations/*/access"},
};

// Kept apart from kApiRoutes so that api_allowed() refuses an upload; a caller has to pass this
// table to allowed() explicitly.
constexpr Route kUploadRoutes[] = {
    {"POST", "/v1/workspaces/*/repositories/*/*/pull-request-images?host&full_name"},
};

// Keeps empty pieces, which the matching depends on: "/v1/me/" gives "", "v1", "me", "" and so has
// one segment more than "/v1/me", and an empty text gives one empty piece, not none. The pieces
// are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Plain ASCII ranges, so the answer doesn't vary with the locale as std::isalnum can.
bool is_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// A "*" segment: 1 to 128 bytes of letters, digits, ".", "_", "-" and "%" with two hex digits (the interface
// percent-encodes every other byte of an argument, spaces included). A service or proxy that decodes the escapes
// before routing must still see one segment that climbs nowhere: no escape of "/", "\", a control character or
// NUL, and not all dots once "%2E" is read as a dot (neither "." and ".." nor their encodings).
bool wildcard_allows(std::string_view segment) {
  // The length is that of the encoded text: "%20" uses three of the 128 bytes.
  if (segment.empty() || segment.size() > 128) return false;
  bool only_dots = true;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and the "c < 0x20"
    // test below would refuse an escape such as "%C3".
    auto c = static_cast<unsigned char>(segment[i]);
    if (c == '%') {
      // Near the end substr returns fewer than two digits, or an empty view when "%" is the last
      // byte (i + 1 equals the size, which substr accepts). The check for exactly one decoded byte
      // refuses what is cut short.
      const auto decoded = platform::base::hex_decode(segment.substr(i + 1, 2));
      if (!decoded || decoded->size() != 1) return false;
      c = static_cast<unsigned char>(decoded->front());
      if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
      // Steps over the two digits; the loop's own ++i steps over the "%".
      i += 2;
    } else if (!is_name_byte(c)) {
      return false;
    }
    // Here c is the decoded byte, so "%2e." counts as two dots and is refused, while the "a" in
    // "%2E%2Ea" clears the flag.
    only_dots = only_dots && c == '.';
  }
  return !only_dots;
}

// Limits in bytes as sent, before any decoding. A key not named here, such as "host" or "member",
// gets 256, so a new key with longer values needs its own line.
std::size_t value_limit(std::string_view key) {
  if (key == "checkpoint") return 8192;
  if (key == "cursor") return 108000;
  if (key == "q") return 1080;
  return 256;
}

}  // namespace

// Both spans view static arrays and stay valid for the whole run of the program.
std::span<const Route> api_routes() { return kApiRoutes; }
std::span<const Route> upload_routes() { return kUploadRoutes; }

// Cuts at the first "?", so "/a?b=1?c" gives "/a" and "b=1?c". A path without "?" has no query,
// while "/a?" has an empty one; allowed() treats the two differently. Both parts are views into
// path.
SplitPath split_query(std::string_view path) {
  const auto at = path.find('?');
  if (at == std::string_view::npos) return SplitPath{path, std::nullopt};
  return SplitPath{path.substr(0, at), path.substr(at + 1)};
}

bool query_value_allowed(std::string_view key, std::string_view value) {
  // An empty value is refused, not taken as a missing key: "member=" fails although leaving
  // "member" out is fine.
  if (value.empty() || value.size() > value_limit(key)) return false;
  // A bare comma passes only in "providers", and "*" and "+" only in "cursor" and "q". Under other
  // keys these bytes must arrive percent-encoded.
  const bool commas = key == "providers";
  const bool stars = key == "cursor" || key == "q";
  for (unsigned char c : value) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' ||
                       c == '-' || c == '.' || c == '_';
    if (plain || (commas && c == ',') || (stars && (c == '*' || c == '+'))) continue;
    return false;
  }
  return true;
}

// Takes the query without its "?" and the row's key list. Each piece must be key=value with a
// listed key that hasn't occurred before. An empty query, or a trailing "&", yields an empty piece
// without "=" and is refused.
bool query_allowed(std::string_view query, std::string_view keys) {
  const auto allowed_keys = split(keys, '&');
  std::vector<std::string_view> seen;
  for (std::string_view piece : split(query, '&')) {
    // Splits at the first "="; a second one lands in the value, where query_value_allowed()
    // refuses it.
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = piece.substr(0, eq);
    if (std::find(allowed_keys.begin(), allowed_keys.end(), key) == allowed_keys.end()) return false;
    // Servers differ on which of two equal keys wins, so "member=a&member=b" has no single meaning
    // to check.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    if (!query_value_allowed(key, piece.substr(eq + 1))) return false;
  }
  return true;
}

// Tries the rows in turn and accepts on the first that fits method, segments and query. Method and
// literal segments are compared byte for byte, so "get" or "/V1/me" fits no row. For
// "/v1/workstations/ws1?x=1" the segments fit the row, but it lists no keys, so the search goes on
// and ends in false.
bool allowed(std::span<const Route> table, std::string_view method, std::string_view path) {
  const SplitPath given = split_query(path);
  const auto segments = split(given.path, '/');
  for (const Route& row : table) {
    if (row.method != method) continue;
    const SplitPath pattern = split_query(row.pattern);
    const auto expected = split(pattern.path, '/');
    // Equal counts keep a "*" from spanning a slash and make segments[i] below valid for each i.
    if (expected.size() != segments.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < expected.size() && match; ++i)
      match = expected[i] == "*" ? wildcard_allows(segments[i]) : expected[i] == segments[i];
    if (!match) continue;
    // A request without "?" passes even where the row lists keys, since none of them is required.
    if (!given.query) return true;
    // A row without a query part refuses any query, a bare "?" included. Failing here moves on to
    // the next row, so another row with the same path could still accept it.
    if (pattern.query && query_allowed(*given.query, *pattern.query)) return true;
  }
  return false;
}

bool api_allowed(std::string_view method, std::string_view path) { return allowed(kApiRoutes, method, path); }

}  // namespace api
