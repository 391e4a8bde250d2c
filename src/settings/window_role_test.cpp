/*
 * Checks from_label against exact, near-miss and prefix labels in one table.
 */
#include "src/settings/window_role.hpp"

#include <gtest/gtest.h>

#include <string>

namespace window_role {
namespace {

TEST(WindowRole, FromLabel) {
  struct Case {
    std::string label;
    WindowRole::Value want;
  };
  // The explicit length 5 in the last row keeps the zero byte in the string. from_label gets all
  // five bytes, so the label isn't "main"; a comparison that stopped at the zero would wrongly
  // accept it.
  const Case cases[] = {
      {"main", WindowRole::Main},
      {"Main", WindowRole::Other},
      {"MAIN", WindowRole::Other},
      {"main2", WindowRole::Other},
      {"main ", WindowRole::Other},
      {" main", WindowRole::Other},
      {"mai", WindowRole::Other},
      {"", WindowRole::Other},
      {"popout-", WindowRole::Popout},
      {"popout-1", WindowRole::Popout},
      {"popout-terminal-7f3a", WindowRole::Popout},
      {"popout", WindowRole::Other},
      {"Popout-1", WindowRole::Other},
      {"popout_1", WindowRole::Other},
      {"xpopout-1", WindowRole::Other},
      {"web-1", WindowRole::Other},
      {"web-42", WindowRole::Other},
      {std::string("main\0", 5), WindowRole::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowRole::from_label(c.label), c.want) << testing::PrintToString(c.label);
  }
}

}  // namespace
}  // namespace window_role
