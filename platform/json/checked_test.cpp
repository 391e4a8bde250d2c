#include "platform/json/checked.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {
namespace {

struct Sentence {
  std::string message;
};
// One rule refusing with a sentence in `message`, one with a fixed text.
struct DigitsRule {
  static bool accepts(std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == t.npos; }
  static Sentence refuse(std::string_view t) { return Sentence{base::quoted(t) + " isn't a number."}; }
};
struct NonEmptyRule {
  static constexpr std::string_view failure = "Empty text";
  static bool accepts(std::string_view t) { return !t.empty(); }
};
using Digits = base::Checked<DigitsRule>;
using NonEmpty = base::Checked<NonEmptyRule>;

TEST(JsonChecked, ReadsStringsAndRefusesWithTheRulesSentence) {
  auto ok = read_text<Digits>(R"("042")");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), "042");

  EXPECT_EQ(read_text<Digits>(R"("4 2")").error().message, "\"4 2\" isn't a number.");
  EXPECT_EQ(read_text<NonEmpty>(R"("")").error().message, "Empty text");
  // A number is not the text of one: the reader's type error, not the rule's.
  EXPECT_EQ(read_text<Digits>("42").error().message, invalid_type(Node::unsigned_integer(42), "a string").message);
}

TEST(JsonChecked, InsideOptionalsAndArrays) {
  auto none = read_text<std::optional<Digits>>("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto list = read_text<std::vector<NonEmpty>>(R"(["a", "b"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // One bad element fails the whole array with that element's refusal.
  EXPECT_EQ(read_text<std::vector<NonEmpty>>(R"(["a", ""])").error().message, "Empty text");
}

}  // namespace
}  // namespace platform::json
