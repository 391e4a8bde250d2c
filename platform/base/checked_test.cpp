/*
 * Checks the checked-text template with three small rules that accept the same words but differ in
 * how they refuse. That way a difference in the refusal type or message can come only from which
 * of refuse or failure a rule offers. The other tests use the fixed-sentence rule for parsing,
 * validity, comparison, hashing and printing.
 */
#include "platform/base/checked.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace platform::base {
namespace {

// Empty text needs its own test, since the loop would let it through.
bool lower_word(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// The three ways a rule can refuse.
struct FixedRule {
  // Only this rule has a name, which debug() needs; the others compile without one because a
  // template's member is built only when used.
  static constexpr std::string_view name = "Fixed";
  static constexpr std::string_view failure = "Invalid word";
  static bool accepts(std::string_view t) { return lower_word(t); }
};
struct ViewRule {
  static bool accepts(std::string_view t) { return lower_word(t); }
  // Convertible to string_view, so the refusal is copied into a std::string.
  static std::string_view refuse(std::string_view) { return "No word"; }
};
struct Sentence {
  std::string message;
  friend bool operator==(const Sentence&, const Sentence&) = default;
};
struct SentenceRule {
  static bool accepts(std::string_view t) { return lower_word(t); }
  // Not convertible to a string_view, so the Sentence itself becomes the refusal type.
  static Sentence refuse(std::string_view t) { return Sentence{short_form(t) + " isn't a word."}; }
};

using Fixed = Checked<FixedRule>;
using View = Checked<ViewRule>;
using Said = Checked<SentenceRule>;

TEST(Checked, TheRuleDecidesTheRefusal) {
  static_assert(std::is_same_v<Fixed::Refusal, std::string>);
  static_assert(std::is_same_v<View::Refusal, std::string>);  // a view answer is owned, never left dangling
  static_assert(std::is_same_v<Said::Refusal, Sentence>);

  EXPECT_EQ(Fixed::parse("Word").error(), "Invalid word");
  EXPECT_EQ(View::parse("Word").error(), "No word");
  EXPECT_EQ(Said::parse("two words").error(), Sentence{"\"two words\" isn't a word."});
  // The refusal sees the text as given, control characters included.
  EXPECT_EQ(Said::parse(std::string("a\nb")).error(), Sentence{"\"a\\nb\" isn't a word."});
}

TEST(Checked, ParseKeepsTheTextAsGivenFromAnyStringForm) {
  const std::string owned = "alpha";
  const std::string_view view = "beta";
  std::string moved = "gamma";
  // An lvalue is copied and the std::move below hands its string over; both end with the same
  // text.
  EXPECT_EQ(Fixed::parse(owned)->text(), "alpha");
  EXPECT_EQ(Fixed::parse(view)->text(), "beta");
  EXPECT_EQ(Fixed::parse(std::move(moved))->view(), "gamma");
  EXPECT_EQ(Fixed::parse("delta")->text(), "delta");
  // Nothing trimmed: a space around a word is refused, not dropped.
  EXPECT_FALSE(Fixed::parse(" alpha"));
  EXPECT_FALSE(Fixed::parse(""));
}

TEST(Checked, FixedAndIsValidFollowTheRule) {
  EXPECT_TRUE(Fixed::is_valid("word"));
  EXPECT_FALSE(Fixed::is_valid("Word"));
  ASSERT_TRUE(Fixed::fixed("word"));
  EXPECT_EQ(Fixed::fixed("word")->text(), "word");
  EXPECT_EQ(Fixed::fixed("Word"), std::nullopt);
}

TEST(Checked, ComparesHashesAndPrintsAsItsText) {
  auto a = *Fixed::parse("abc");
  auto b = *Fixed::parse("abc");
  auto c = *Fixed::parse("abd");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // The texts first differ at the third letter, and c comes before d.
  EXPECT_LT(a, c);
  EXPECT_EQ(std::hash<Fixed>{}(a), std::hash<std::string_view>{}("abc"));
  std::unordered_set<Fixed> set{a, b, c};
  // a and b have equal text and so share one entry, leaving "abc" and "abd".
  EXPECT_EQ(set.size(), 2u);
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "abc");
  EXPECT_EQ(a.debug(), "Fixed(\"abc\")");
}

}  // namespace
}  // namespace platform::base
