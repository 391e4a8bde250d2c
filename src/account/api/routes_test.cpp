/*
 * Holds the route matching to its edges: exact methods and literal segments, what a wildcard
 * segment may contain, and which query keys, bytes and lengths pass. A table of requests runs
 * through api_allowed(), and the upload route through allowed() with its own table. split_query()
 * is tested alone, because the matching relies on it to tell a missing query from an empty one.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/account/api/api.hpp"

namespace api {
namespace {

// The strings are owned, as several paths are joined from temporaries that a view would outlive.
struct Case {
  std::string method;
  std::string path;
  bool allowed;
};

TEST(AllowList, MatchesMethodSegmentsAndQueries) {
  // The longest segment a wildcard takes; the table appends one more "a" to get the first length
  // refused.
  const std::string name128(128, 'a');
  // The limit covers the value alone, so "q=" comes on top of the 1080 bytes.
  const std::string q1080 = "q=" + std::string(1080, 'x');
  const std::string q1081 = "q=" + std::string(1081, 'x');
  // These prefixes end in "?", so a row adds only its query.
  const std::string prs = "/v1/workspaces/w1/pull-requests?";
  const std::string page = "/v1/workspaces/w1/tasks/sync/page?";
  // Limits are tested in pairs, the longest value that passes and one byte more: 128 and 129 for a
  // segment, 1080 and 1081 for "q", 108000 and 108001 for "cursor", 8192 and 8193 for
  // "checkpoint". "host" has no limit of its own and so shows the default, 256 and 257.
  const Case cases[] = {
      {"GET", "/v1/me", true},
      {"GET", "/v1/me/", false},  // a trailing slash is one more (empty) segment
      {"get", "/v1/me", false},
      {"PATCH", "/v1/me", true},
      {"DELETE", "/v1/me", false},
      {"GET", "v1/me", false},
      {"GET", "/v1/workstations/ws1", true},
      {"GET", "/v1/workstations/ws1?x=1", false},  // the row has no query part
      {"GET", "/v1/workstations/ws1?", false},     // a bare "?" is one empty piece
      {"GET", "/v1/workstations/..", false},
      {"GET", "/v1/workstations/...", false},
      {"GET", "/v1/workstations/.", false},
      {"GET", "/v1/workstations/a.b", true},
      {"GET", "/v1/workstations/a_b-1", true},
      {"GET", "/v1/workstations/" + name128, true},
      {"GET", "/v1/workstations/" + name128 + "a", false},
      {"GET", "/v1/workstations/", false},
      {"GET", "/v1/workstations/a%20b", true},  // the interface percent-encodes spaces and the like in an argument
      {"GET", "/v1/workstations/a%25b%7E%C3%BC", true},
      {"GET", "/v1/workstations/%2E%2E", false},  // ".." however it is written
      {"GET", "/v1/workstations/%2e.", false},
      {"GET", "/v1/workstations/%2E", false},
      {"GET", "/v1/workstations/%2E%2Ea", true},
      // Escapes a decoding service or proxy would take for a separator, or that hold no name: "/", "\",
      // controls, NUL.
      {"GET", "/v1/workstations/..%2F..%2Fmetrics", false},
      {"GET", "/v1/workstations/a%2Fb", false},
      {"GET", "/v1/workstations/a%2fb", false},
      {"GET", "/v1/workstations/a%5Cb", false},
      {"GET", "/v1/workstations/..%5c..%5cmetrics", false},
      {"GET", "/v1/workstations/a%00", false},
      {"GET", "/v1/workstations/a%0Ab", false},
      {"GET", "/v1/workstations/a%1fb", false},
      {"GET", "/v1/workstations/a%7F", false},
      {"GET", "/v1/workstations/a%2F", false},
      {"GET", "/v1/workstations/a%2", false},
      {"GET", "/v1/workstations/a%", false},
      {"GET", "/v1/workstations/a%zz", false},
      {"GET", "/v1/workstations/a b", false},
      {"GET", "/v1/workstations/ws1/../me", false},
      {"GET", "/v1/workspaces/w1/activity?member=usr_1", true},
      {"GET", "/v1/workspaces/w1/activity?member=", false},
      {"GET", "/v1/workspaces/w1/activity?member=a&member=b", false},
      {"GET", "/v1/workspaces/w1/activity?member=a&", false},
      {"GET", "/v1/workspaces/w1/activity?member", false},
      {"GET", "/v1/workspaces/w1/activity?other=a", false},
      {"GET", "/v1/workspaces/w1/activity?member=a%20b", true},  // checked as sent, never decoded
      {"GET", "/v1/workspaces/w1/activity?member=a b", false},
      {"GET", prs + q1080, true},
      {"GET", prs + q1081, false},
      {"GET", prs + "q=a+b*c", true},
      {"GET", prs + "q=a,b", false},
      {"GET", prs + "cursor=" + std::string(108000, 'c'), true},
      {"GET", prs + "cursor=" + std::string(108001, 'c'), false},
      {"GET", prs + "state=a*", false},
      {"GET", prs + "repository=o&number=1&author=x&reviews=1&q=s&cursor=c&state=open", true},
      {"GET", "/v1/workspaces/w1/tasks?providers=a,b&assigned=me", true},
      {"GET", "/v1/workspaces/w1/tasks?assigned=a,b", false},
      {"GET", page + "checkpoint=" + std::string(8192, 'k'), true},
      {"GET", page + "checkpoint=" + std::string(8193, 'k'), false},
      {"GET", "/v1/workspaces/w1/repositories/o/r/pulls/7/watch?host=" + std::string(256, 'h'), true},
      {"GET", "/v1/workspaces/w1/repositories/o/r/pulls/7/watch?host=" + std::string(257, 'h'), false},
      {"GET", "/v1/workspaces/w1/repositories/o/r/pulls/7/watch?host=h&full_name=g%2Fo%2Fr", true},
      {"GET", "/v1/workspaces/w1/repositories/o/r/pulls/7/watch?full_name=g/o/r", false},
      {"DELETE", "/v1/workspaces/w1/tasks/p/r/1/relations/x", true},
      {"POST", "/v1/workstations/ws1/access", true},
      {"POST", "/v1/workspaces/w1/repositories/o/r/pull-request-images?host=h", false},  // upload table only
  };
  // EXPECT lets the remaining rows run after a mismatch, and the message tells which request it
  // was.
  for (const auto& c : cases) EXPECT_EQ(api_allowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

TEST(AllowList, UploadTableHasItsOneRoute) {
  // The request that api_allowed() refuses in the table above passes here, which shows that the
  // answer depends on the table handed in.
  EXPECT_TRUE(allowed(upload_routes(), "POST", "/v1/workspaces/w1/repositories/o/r/pull-request-images?host=h"));
  // The path fits, but "x" isn't one of the row's keys, "host" and "full_name".
  EXPECT_FALSE(allowed(upload_routes(), "POST", "/v1/workspaces/w1/repositories/o/r/pull-request-images?x=h"));
  EXPECT_TRUE(allowed(upload_routes(), "POST",
                      "/v1/workspaces/w1/repositories/g/r/pull-request-images?host=h&full_name=g%2Fs%2Fr"));
  // An empty path splits into one empty segment, too few for the row.
  EXPECT_FALSE(allowed(upload_routes(), "POST", ""));
  // With POST this path would pass, as the query may be left out; the method alone refuses it.
  EXPECT_FALSE(allowed(upload_routes(), "PUT", "/v1/workspaces/w1/repositories/o/r/pull-request-images"));
  // Pins the size of the main table, so a route can't be added or dropped without changing this
  // number as well.
  EXPECT_EQ(api_routes().size(), 89u);
}

TEST(AllowList, SplitQueryTellsAbsentFromEmpty) {
  // No "?" means no query, which allowed() accepts on any row whose path fits.
  EXPECT_FALSE(split_query("/a").query);
  // A bare "?" is a query that is present but empty, which allowed() refuses.
  EXPECT_EQ(split_query("/a?").query, std::optional<std::string_view>(""));
  // Only the first "?" separates; the second stays in the query, where the value check would
  // refuse it.
  auto s = split_query("/a?b=1?c");
  EXPECT_EQ(s.path, "/a");
  EXPECT_EQ(s.query, std::optional<std::string_view>("b=1?c"));
}

}  // namespace
}  // namespace api
