// Signal frames are read strictly; only the exact topic "pull_request_updates" counts.
#include "src/desktop/signal.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SignalFrame, Table) {
  struct Case {
    const char* frame;
    bool readable;
    bool updates;
  };
  const Case cases[] = {
      {R"({"topics":["pull_request_updates","other"]})", true, true},
      {R"({"topics":["other","pull_request_updates","pull_request_updates"]})", true, true},
      {R"({"topics":["pull-request-updates"]})", true, false},
      {R"({"topics":["Pull_request_updates"]})", true, false},
      {R"({"topics":[]})", true, false},
      {R"({"topics":["pull_request_updates"],"at":1,"extra":{"x":[1]}})", true, true},
      {R"([["pull_request_updates"]])", true, true},
      {R"({"topics":"pull_request_updates"})", false, false},
      {R"({"topics":["pull_request_updates",1]})", false, false},
      {R"({"topics":["a"],"topics":["pull_request_updates"]})", false, false},
      {R"({"topic":["pull_request_updates"]})", false, false},
      {R"({"topics":["pull_request_updates"]} x)", false, false},
      {R"({"topics":["pull_request_updates"]}{})", false, false},
      {"pong", false, false},
      {"", false, false},
      {"null", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(signals::read_signal(c.frame).has_value(), c.readable) << c.frame;
    EXPECT_EQ(signals::names_pull_request_updates(c.frame), c.updates) << c.frame;
  }
}

}  // namespace
