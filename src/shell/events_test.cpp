#include "src/shell/events.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lib {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> sources() {
  const char* root = std::getenv("QUARN_SOURCE_DIR");
  std::vector<fs::path> out;
  if (!root) return out;
  for (const char* top : {"src", "platform"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / top)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.ends_with("_test.cpp")) continue;
      if (name.ends_with(".cpp") || name.ends_with(".hpp")) out.push_back(e.path());
    }
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every event declared in the tree (name -> whether it is a prefix), as the compiler makes `emit` take nothing else.
std::map<std::string, bool> declared(std::vector<std::string>& twice) {
  static const std::regex declaration(R"(\b(Event|EventFamily)\s+k\w+\s*\{\s*\"([^\"]+)\")");
  std::map<std::string, bool> out;
  for (const auto& p : sources()) {
    const std::string text = read(p);
    for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m)
      if (!out.emplace((*m)[2].str(), (*m)[1].str() == "EventFamily").second) twice.push_back((*m)[2].str());
  }
  return out;
}

TEST(EventTable, HoldsEveryEventDeclaredBesideItsSender) {
  ASSERT_NE(std::getenv("QUARN_SOURCE_DIR"), nullptr);
  std::vector<std::string> twice;
  const auto in_tree = declared(twice);
  EXPECT_EQ(twice, std::vector<std::string>{}) << "one declaration per event";
  std::map<std::string, bool> table;
  for (const EventRow& r : event_table()) {
    EXPECT_TRUE(table.emplace(std::string(r.name), r.prefix).second) << r.name << " is listed twice";
    EXPECT_TRUE(r.payload.starts_with("z.")) << r.name << ": its payload is a zod schema";
  }
  EXPECT_EQ(table, in_tree) << "every declared event is in the interface's table (src/shell/events.cpp)";
  // The interface finds an event's schema by its name: no name may also read as another family's.
  for (const auto& [name, prefix] : table)
    for (const auto& [other, other_prefix] : table)
      if (other_prefix && other != name) {
        EXPECT_FALSE(name.starts_with(other)) << name << " reads as " << other;
      }
}

// The one way to send a name nobody declared is the relay of the pages' own window-to-window messages.
TEST(EventTable, OnlyThePagesOwnMessagesAreRelayed) {
  const char* root = std::getenv("QUARN_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::set<fs::path> allowed = {fs::path(root) / "platform/framework/framework.hpp",
                                      fs::path(root) / "platform/framework/events.cpp",
                                      fs::path(root) / "platform/framework/commands.cpp"};
  std::vector<std::string> relaying;
  for (const auto& p : sources())
    if (!allowed.contains(p) && read(p).find("relay_to(") != std::string::npos) relaying.push_back(p.string());
  EXPECT_EQ(relaying, std::vector<std::string>{});
}

}  // namespace
}  // namespace lib
