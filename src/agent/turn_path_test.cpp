/*
 * Pins how version texts are read and compared, and how capability names are matched. The reading
 * cases cover both accepted spellings and near misses, and the comparisons sit right beside their
 * thresholds.
 */
#include "src/agent/turn_path.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using remote::turn_path::Release;
namespace tp = remote::turn_path;

TEST(ReleaseOf, ReadsThreeNumbersAfterLeadingVsAndBeforeASuffix) {
  struct Case {
    std::string_view text;
    std::optional<Release> release;
  } cases[] = {
      {" v2.8.4\n", Release{2, 8, 4}},
      {"2.8.4-beta.1", Release{2, 8, 4}},
      {"2.8.4+abc", Release{2, 8, 4}},
      {"2.8.4+abc-1", Release{2, 8, 4}},
      {"02.08.04", Release{2, 8, 4}},
      {"vv2.8.4", Release{2, 8, 4}},
      {"18446744073709551615.0.0", Release{18446744073709551615ull, 0, 0}},
      {"2.8", std::nullopt},
      {"2.8.4.1", std::nullopt},
      {"V2.8.4", std::nullopt},
      {"2.8.4 and more", std::nullopt},
      {"2..4", std::nullopt},
      {"2.8.", std::nullopt},
      {"2.8.x", std::nullopt},
      {"2.8.+4", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
      {"-2.8.4", std::nullopt},
  };
  // The brackets make blanks, line feeds and an empty text visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(tp::release_of(c.text), c.release) << "[" << c.text << "]";
}

TEST(IsAtLeast, ComparesNumbersMajorFirstAndUnreadableIsBelowEverything) {
  // Compared as text, 2.10.0 would sort before 2.9.9; this pair and the next fail if the parts
  // stop being numbers.
  EXPECT_TRUE(tp::is_at_least("2.10.0", {2, 9, 9}));
  EXPECT_FALSE(tp::is_at_least("2.9.9", {2, 10, 0}));
  EXPECT_TRUE(tp::is_at_least("2.8.4", {2, 8, 4}));
  EXPECT_FALSE(tp::is_at_least("2.8.3", {2, 8, 4}));
  EXPECT_TRUE(tp::is_at_least("3.0.0", {2, 9, 9}));
  EXPECT_FALSE(tp::is_at_least("1.99.99", {2, 0, 0}));
  // Even the lowest possible threshold isn't met, so unreadable text can't be treated as release
  // 0.0.0.
  EXPECT_FALSE(tp::is_at_least("garbage", {0, 0, 0}));
  // The last release line below the floor and the floor itself, so the threshold counts as
  // included.
  EXPECT_EQ(tp::turn_path("2.7.9"), tp::TurnPath::agent_outdated);
  EXPECT_EQ(tp::turn_path("2.8.0"), tp::TurnPath::session_host);
  EXPECT_FALSE(tp::asks_running_version("2.8.3"));
  EXPECT_TRUE(tp::asks_running_version("2.8.4"));
}

TEST(HasCapability, ComparesByteForByte) {
  // One name differs by a capital and one by a trailing blank, so folding case or trimming would
  // break the checks below.
  const std::vector<std::string> listed{"signs_in", "Worktrees", "memories "};
  EXPECT_TRUE(tp::has_capability(listed, "signs_in"));
  EXPECT_FALSE(tp::has_capability(listed, "worktrees"));
  EXPECT_FALSE(tp::has_capability(listed, "memories"));
  EXPECT_FALSE(tp::has_capability({}, "signs_in"));
}

}  // namespace
