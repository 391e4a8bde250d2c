/*
 * Builds version reports from an installed version text and a RunningHost, passes them through
 * workstation_agent and to_json, and checks the resulting JSON rather than the structs. One table
 * covers what the two inputs yield together, and a second test pins the key order that the table
 * ignores. The last two tests stand apart: one cleans up raw version output, the other marks and
 * clears hosts in OutdatedHosts.
 */
#include "src/agent/host_version.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace {

namespace hv = remote::host_version;
using hv::RunningHost;

// The keys of the flags that are true, from the report's JSON.
std::set<std::string> true_flags(const platform::json::Record& report) {
  // Walks kFeatureFlagTable, not the report, so a report key outside the table goes unnoticed
  // here. The set also drops the order, which KeysComeInTheirFixedOrder checks.
  std::set<std::string> out;
  for (const auto& flag : hv::kFeatureFlagTable)
    if (report.at(std::string(flag.key)).get<bool>()) out.insert(std::string(flag.key));
  return out;
}

// The flags expected from the version alone at 2.8.4, or at installed 2.8.3 when the running host
// is unknown. Later rows add to this set.
const std::set<std::string> kFirstSix{"chooses_model",     "answers_questions", "chooses_fast_mode",
                                      "forks_discussions", "attaches_files",    "lists_approvals"};

// Takes the set by value, so kFirstSix itself stays unchanged from row to row.
std::set<std::string> with(std::set<std::string> a, std::initializer_list<std::string> more) {
  a.insert(more);
  return a;
}

TEST(WorkstationAgent, ReportsOverInstalledAndSessionAnswers) {
  struct Case {
    std::string name;
    std::string installed;
    RunningHost running;
    std::string running_json;
    // The report's own key, apart from the one inside running_json: an older_than host has none
    // there, yet the report says true.
    bool update_staged;
    // Set apart from update_staged: the 2.8.5 row has this one true and the other false, and
    // running_json never shows it.
    bool environment_update_staged;
    // A known running version decides over the installed one: 2.7.0 running under 2.9.0 gives
    // agent_outdated. An unknown host is judged by the installed text, so 2.8.3 gives session_host
    // and 2.7.9 agent_outdated.
    std::string turn_path;
    // The exact set of true flags. sends_message_ids can come from either source: running 2.8.5
    // has it by version, 2.8.4 only with the message_ids capability. An older_than or unavailable
    // host gets no flags, even with 2.9.0 installed.
    std::set<std::string> flags;
  } cases[] = {
      {"2.8.3 not asked, not marked", "2.8.3", hv::running_without_version_verb(false, "2.8.3"),
       R"({"kind":"unknown"})", false, false, "session_host", kFirstSix},
      {"2.8.3 not asked, marked outdated",
       "2.8.3",
       hv::running_without_version_verb(true, "2.8.3"),
       R"({"kind":"older_than","version":"2.8.3"})",
       true,
       false,
       "session_host",
       {}},
      {"2.7.9", "2.7.9", RunningHost::unknown(), R"({"kind":"unknown"})", false, false, "agent_outdated", {}},
      {"no agent program", "", RunningHost::unknown(), R"({"kind":"unknown"})", false, false, "agent_outdated", {}},
      {"marked, installed below the floor",
       "2.7.0",
       hv::running_without_version_verb(true, "2.7.0"),
       R"({"kind":"older_than","version":"2.7.0"})",
       true,
       false,
       "agent_outdated",
       {}},
      {"running 2.8.5 with signs_in", "2.9.0", RunningHost::known("2.8.5", false, true, {"signs_in"}),
       R"({"kind":"known","version":"2.8.5","update_staged":false})", false, true, "session_host",
       with(kFirstSix, {"sends_message_ids", "signs_in"})},
      {"running 2.8.4 with message_ids", "2.9.0", RunningHost::known("2.8.4", true, false, {"message_ids"}),
       R"({"kind":"known","version":"2.8.4","update_staged":true})", true, false, "session_host",
       with(kFirstSix, {"sends_message_ids"})},
      {"running 2.8.4 without capabilities", "2.9.0", RunningHost::known("2.8.4", false, false, {}),
       R"({"kind":"known","version":"2.8.4","update_staged":false})", false, false, "session_host", kFirstSix},
      {"running older than 2.9.0",
       "2.9.0",
       RunningHost::older_than("2.9.0"),
       R"({"kind":"older_than","version":"2.9.0"})",
       true,
       false,
       "session_host",
       {}},
      {"session host restarting",
       "2.9.0",
       RunningHost::unavailable(),
       R"({"kind":"unavailable"})",
       false,
       false,
       "session_host",
       {}},
      {"capitals and blanks don't count", "2.9.0",
       RunningHost::known("2.9.0", false, false, {"Signs_in", "worktrees ", "fork_runs", "automatic_checkout"}),
       R"({"kind":"known","version":"2.9.0","update_staged":false})", false, false, "session_host",
       with(kFirstSix, {"sends_message_ids", "forks_as_runs", "checks_out_on_first_change"})},
      {"capability names differ from flag names",
       "2.9.0",
       RunningHost::known("2.7.0", false, false, {"session_processes", "worktrees", "manages_processes"}),
       R"({"kind":"known","version":"2.7.0","update_staged":false})",
       false,
       false,
       "agent_outdated",
       {"manages_processes", "makes_worktrees"}},
  };
  for (auto& c : cases) {
    const auto report = hv::to_json(hv::workstation_agent(c.installed, c.running));
    EXPECT_EQ(report.at("installed_version"), c.installed) << c.name;
    // Compares the dumped text, so the order of the keys and the absence of update_staged for
    // kinds other than known are checked too.
    EXPECT_EQ(platform::json::dump(report.at("running")), c.running_json) << c.name;
    EXPECT_EQ(report.at("update_staged"), c.update_staged) << c.name;
    EXPECT_EQ(report.at("environment_update_staged"), c.environment_update_staged) << c.name;
    EXPECT_EQ(report.at("turn_path"), c.turn_path) << c.name;
    EXPECT_EQ(true_flags(report), c.flags) << c.name;
  }
}

TEST(WorkstationAgent, KeysComeInTheirFixedOrder) {
  const auto report = hv::to_json(hv::workstation_agent("2.8.3", RunningHost::unknown()));
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  // Five fixed keys and 41 flags make 46. This is an ASSERT because the iterator range and the
  // indexes below need that many keys.
  ASSERT_EQ(keys.size(), 5 + hv::kFeatureFlags);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 6)),
            (std::vector<std::string>{"installed_version", "running", "update_staged", "environment_update_staged",
                                      "turn_path", "chooses_model"}));
  // Flags start at index 5, so keys[11] is entry 6 of the flag table, right after the six of
  // kFirstSix.
  EXPECT_EQ(keys[11], "sends_message_ids");
  EXPECT_EQ(keys[12], "signs_in");
  EXPECT_EQ(keys.back(), "forks_as_runs");
}

TEST(InstalledVersionText, IsTrimmedAndCutToSixtyFourCharacters) {
  EXPECT_EQ(hv::installed_version_text(" 2.8.4\n"), "2.8.4");
  EXPECT_EQ(hv::installed_version_text(""), "");
  EXPECT_EQ(hv::installed_version_text(std::string(100, 'a')), std::string(64, 'a'));
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xc3\xa9";  // é, two bytes each
  // The limit counts characters, not bytes: 64 of these take 128 bytes, and none is cut in half.
  EXPECT_EQ(hv::installed_version_text(wide), wide.substr(0, 128));
  // A byte that is not UTF-8 becomes U+FFFD, whose encoding is EF BF BD, instead of failing the
  // read.
  EXPECT_EQ(hv::installed_version_text("2.8.4\xff"), "2.8.4\xef\xbf\xbd");
}

TEST(OutdatedHosts, MarksAndClearsOneWorkstationAtATime) {
  hv::OutdatedHosts set;
  EXPECT_FALSE(set.has_refused("ws-1"));
  set.mark("ws-1");
  // Marks are not counted: after two marks, the single clear below is enough.
  set.mark("ws-1");
  EXPECT_TRUE(set.has_refused("ws-1"));
  EXPECT_FALSE(set.has_refused("ws-2"));
  // Clearing a workstation that was never marked does nothing and leaves the others marked.
  set.clear("ws-2");
  EXPECT_TRUE(set.has_refused("ws-1"));
  set.clear("ws-1");
  EXPECT_FALSE(set.has_refused("ws-1"));
}

}  // namespace
