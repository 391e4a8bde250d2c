/*
 * Checks the lookup rules of setting and that each accessor is tied to its own variable. Every
 * test changes the real process environment through EnvGuard, whose destructor puts the earlier
 * state back, so the cases don't affect each other.
 */
#include "src/settings/config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace config {
namespace {

// Sets (or, with nullopt, unsets) a variable for the life of the guard and restores it afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the variable is changed, since the pointer from getenv may not
    // survive setenv or unsetenv.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; the names used here are string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Setting, ValueOrDefaultWithoutTrailingSlashes) {
  struct Case {
    std::optional<std::string> env;
    std::string fallback;
    std::string want;
  };
  // The last two rows are invalid in different ways: a byte that UTF-8 never uses, and a
  // three-byte sequence cut after two.
  const Case cases[] = {
      {std::nullopt, "https://d.example", "https://d.example"},
      {std::nullopt, "https://d.example//", "https://d.example"},  // the default loses its slashes too
      {"", "https://d.example", "https://d.example"},              // empty counts as unset
      {" ", "https://d.example", " "},                             // not trimmed
      {" https://e.example ", "d", " https://e.example "},
      {"https://e.example", "d", "https://e.example"},
      {"https://e.example/", "d", "https://e.example"},
      {"https://e.example/path///", "d", "https://e.example/path"},
      {"/", "https://d.example", ""},  // only slashes: empty, not the default
      {"///", "https://d.example", ""},
      {"a/b", "d", "a/b"},
      {"\xC3\xA9t\xC3\xA9/", "d", "\xC3\xA9t\xC3\xA9"},
      {"bad\xFF", "https://d.example/", "https://d.example"},  // not UTF-8: the default
      {"\xE2\x82", "d", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    EnvGuard guard("QUARN_TEST_SETTING", c.env);
    EXPECT_EQ(setting("QUARN_TEST_SETTING", c.fallback), c.want);
  }
}

TEST(Setting, EnvironmentIsReadAtEveryCall) {
  EnvGuard outer("QUARN_TEST_SETTING", "first");
  EXPECT_EQ(setting("QUARN_TEST_SETTING", "d"), "first");
  {
    EnvGuard inner("QUARN_TEST_SETTING", "second/");
    EXPECT_EQ(setting("QUARN_TEST_SETTING", "d"), "second");
  }
  // The inner guard has put back "first" rather than unset the variable.
  EXPECT_EQ(setting("QUARN_TEST_SETTING", "d"), "first");
}

TEST(Setting, AccessorsReadTheirOwnVariables) {
  struct Case {
    const char* variable;
    std::string (*accessor)();
    std::string_view fallback;
  };
  const Case cases[] = {
      {"QUARN_API_URL", api_url, kDefaultApiUrl},
      {"QUARN_TOOLS_URL", tools_url, kDefaultToolsUrl},
      {"QUARN_DASHBOARD_URL", dashboard_url, kDefaultDashboardUrl},
      {"QUARN_WORKOS_CLIENT_ID", workos_client_id, kDefaultWorkosClientId},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    {
      // The machine running the test may have the variable set, so it is removed before the
      // default is expected.
      EnvGuard unset(c.variable, std::nullopt);
      EXPECT_EQ(c.accessor(), c.fallback);
    }
    EnvGuard set(c.variable, std::string("http://127.0.0.1:8080/"));
    EXPECT_EQ(c.accessor(), "http://127.0.0.1:8080");
  }
}

}  // namespace
}  // namespace config
