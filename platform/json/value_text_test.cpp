#include "platform/json/value_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A namespace of its own: the unity build compiles this file with the other tests of the library.
namespace platform::json::value_text_cases {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string outcome(const Read<ValueText>& r) { return r ? "value " + r->written() : "error " + r.error().message; }

// The text written straight from the text read is the text of the tree read from it: keys in byte order (of the
// decoded keys), the last of a repeated key, the writer's escapes and number forms; where it can't decide, the tree
// reading answers, and what the tree refuses is refused.
TEST(JsonValueText, IsTheTextOfTheTreeReadFromTheSameText) {
  struct Case {
    const char* name;
    std::string text;
    bool direct;  // whether Scanner::written decides (else the tree reads it)
  };
  const Case cases[] = {
      {"keys put in byte order", R"({"b":1,"a":2,"B":3,"aa":4,"":5})", true},
      {"keys in order inside arrays and objects", R"({"z":{"y":1,"x":[{"d":1,"c":2},[]]},"a":null})", true},
      {"white space dropped", " { \"a\" : [ 1 , 2 ] ,\n\t\"b\" : { } , \"c\" : [ ] }\r\n", true},
      {"a repeated key keeps its last value", R"({"k":1,"a":2,"k":{"x":[3]},"b":0,"k":[4]})", true},
      {"a repeated key in order", R"({"a":1,"a":2})", true},
      {"a repeated key inside", R"([{"k":{"k":1,"j":2,"k":3}},{"k":1}])", true},
      {"escaped keys ordered by their bytes", R"({"a#":1,"a\"":2,"z":3,"\u00e9":4,"\t":5})", true},
      {"the same key written two ways", R"({"a":1,"\u0061":2,"b":{"\u0062":1,"b":2}})", true},
      {"escapes written as the writer writes them",
       R"(["\/\u0041\u00e9\u00E9\ud83d\ude00\u2028","\u0008\u000A\u001f\u007f\u0000","\b\f\n\r\t\"\\"])", true},
      {"non-ASCII text as it is", R"({"é漢😀":"é漢😀 \u00e9"})", true},
      {"integers", "[0,-0,-5,18446744073709551615,-9223372036854775808]", true},
      {"fractions and exponents", "[1.5,1.0,-0.0,0.1,1e2,1E-2,5e-324,1e300,-1.25e+3,2e0]", true},
      {"literals", "[true,false,null]", true},
      {"a text alone", R"("x\u0079")", true},
      {"a number alone", "-12", true},
      {"empty", "{}", true},
      {"as deep as allowed", nested(128), true},
      {"too deep", nested(129), false},
      {"a number past 64 bits, left to the tree", "[18446744073709551616]", false},
      {"a number out of range", "[1e400]", false},
      {"a comma before the end", R"({"a":1,})", false},
      {"no colon", R"({"a" 1})", false},
      {"a key that isn't a text", R"({1:1})", false},
      {"cut short", R"({"a":[1)", false},
      {"invalid UTF-8", "[\"\xff\"]", false},
      {"a lone surrogate", R"(["\udc00"])", false},
      {"a control character", "[\"a\tb\"]", false},
      {"an unknown escape", R"(["\x"])", false},
      {"trailing characters", "{} x", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    const Read<Value> tree = parse_value(c.text);
    Scanner s(c.text);
    s.cursor().skip_space();
    std::optional<std::string> direct;
    if (auto w = s.written()) {
      s.cursor().skip_space();
      if (s.cursor().at_end()) direct = std::string(*w);
    }
    EXPECT_EQ(direct.has_value(), c.direct) << c.name;
    if (direct) {
      ASSERT_TRUE(tree) << c.name << ": written what the tree refuses: " << tree.error().message;
      EXPECT_EQ(*direct, dump(*tree)) << c.name;
    }
    // What callers get, through whichever reading decides, and through the tree's Node.
    const Read<ValueText> read = read_text_direct<ValueText>(c.text);
    EXPECT_EQ(outcome(read), tree ? "value " + dump(*tree) : "error " + tree.error().message) << c.name;
    EXPECT_EQ(outcome(read), outcome(read_text<ValueText>(c.text))) << c.name;
    if (tree) {
      EXPECT_EQ(ValueText(*tree).written(), dump(*tree)) << c.name;
      EXPECT_EQ(read->value(), *tree) << c.name;
    }
  }
}

// Many values read by one scanner, as the members of a list's records are: each text its own, out of order keys
// and repeated ones at every depth.
TEST(JsonValueText, EachValueOfAListIsWrittenOnItsOwn) {
  const std::string text =
      R"([{"b":1,"a":{"d":[{"f":1,"e":2}],"c":0}},{"k":1,"k":2},"\u0041",[{"y":{},"x":[]}],{"a":1}])";
  const auto list = scan_text<std::vector<ValueText>>(text);
  ASSERT_TRUE(list);
  const auto tree = parse_value(text);
  ASSERT_TRUE(tree);
  ASSERT_EQ(list->size(), tree->size());
  for (std::size_t i = 0; i < list->size(); ++i) EXPECT_EQ((*list)[i].written(), dump((*tree)[i])) << i;
  // A document holding the watched key is left to the tree, as value() leaves it.
  Scanner watched(R"({"b":1,"error":2})", "error");
  EXPECT_FALSE(watched.written());
}

}  // namespace
}  // namespace platform::json::value_text_cases
