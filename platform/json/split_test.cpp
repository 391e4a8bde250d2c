#include "platform/json/split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of its own: the unity build compiles this file with the other tests of the library.
namespace platform::json::split_cases {
namespace {

using State = ArraySplitter::State;

struct Split {
  std::vector<std::string> elements;
  State state = State::open;
  std::size_t end = 0;
  friend bool operator==(const Split&, const Split&) = default;
};

// `text` fed up to each of `sizes` in turn, then whole; each text fed in memory of its own.
Split split(const std::string& prefix, const std::string& text, const std::vector<std::size_t>& sizes) {
  ArraySplitter splitter(prefix);
  std::vector<ArraySplitter::Span> spans;
  Split out;
  auto feed = [&](const std::string& so_far) {
    spans.clear();
    out.state = splitter.feed(so_far, spans);
    for (const auto& s : spans) out.elements.push_back(so_far.substr(s.from, s.to - s.from));
  };
  for (const std::size_t size : sizes) feed(text.substr(0, size));
  feed(text);
  if (out.state == State::closed) out.end = splitter.end();
  return out;
}

TEST(JsonSplit, EachCompleteElementIsFoundWhereverTheTextWasCut) {
  const std::string p = R"({"l":[)";
  struct Case {
    std::string text;
    Split expected;
  } cases[] = {
      {p + "]}", {{}, State::closed, 7}},
      {p + " \t\r\n]", {{}, State::closed, 11}},
      {p + "1,true , null\t,-2.5e3]", {{"1", "true", "null", "-2.5e3"}, State::closed, 28}},
      {p + R"( {"a":[1,{"b":"]"}]} , [[],{}] ])", {{R"({"a":[1,{"b":"]"}]})", "[[],{}]"}, State::closed, 38}},
      // Quotes, backslashes and brackets inside strings, escaped or not.
      {p + R"("]","\"]","\\",",\\\"[","}{")", {{R"("]")", R"("\"]")", R"("\\")", R"(",\\\"[")"}, State::open, 0}},
      {p + "\"a\xC3\xA9\x01\xFF\"]", {{"\"a\xC3\xA9\x01\xFF\""}, State::closed, 14}},
      // Not its business: what an element holds is checked by whoever reads it.
      {p + "{[}] x, 1 2]", {{"{[}] x", "1 2"}, State::closed, 18}},
      // Nothing after the array's end is looked at.
      {p + "1]x,]", {{"1"}, State::closed, 8}},
      {p + "[1,2", {{}, State::open, 0}},
      {p + "1,{\"a\":", {{"1"}, State::open, 0}},
      {p + "1,", {{"1"}, State::open, 0}},
      {p, {{}, State::open, 0}},
      {"", {{}, State::open, 0}},
      {R"({"l":)", {{}, State::open, 0}},
      {R"({"l": [1])", {{}, State::refused, 0}},
      {R"({"m":[1])", {{}, State::refused, 0}},
      {" " + p + "1]", {{}, State::refused, 0}},
      {p + ",1]", {{}, State::refused, 0}},
      {p + "1,,2]", {{"1"}, State::refused, 0}},
      {p + "1,]", {{"1"}, State::refused, 0}},
      {p + "1}", {{}, State::refused, 0}},
      {p + "}", {{}, State::refused, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(p, c.text, {}), c.expected) << c.text << ", whole";
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
      EXPECT_EQ(split(p, c.text, {cut}), c.expected) << c.text << ", cut at " << cut;
    std::vector<std::size_t> each(c.text.size());
    for (std::size_t i = 0; i < each.size(); ++i) each[i] = i + 1;
    EXPECT_EQ(split(p, c.text, each), c.expected) << c.text << ", a byte at a time";
  }
}

}  // namespace
}  // namespace platform::json::split_cases
