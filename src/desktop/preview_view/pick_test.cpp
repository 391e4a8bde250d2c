/*
 * Checks the cleaning of texts by itself, then pick_message through whole addresses: which are
 * refused and with what words, where the limits fall, and how odd JSON is read. element()
 * percent-encodes the JSON into `d` and address() parses the result, so each case built with them
 * passes the same decoding as a picker's message.
 */
#include "src/desktop/preview_view/pick.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace preview_view::pick {
namespace {

TEST(PickCleaning, DropsPrivateUseAndControlsCutsByCharactersThenTrims) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  // These stand apart from the texts because a hex escape takes every hex digit after it: "\x7f"
  // written directly before "d" would be read as one number. U+0085 is a control character to
  // drop, while U+00A0 lies just past that range and goes only by trimming.
  const std::string e000 = "\xEE\x80\x80", e001 = "\xEE\x80\x81", c1 = "\xC2\x85", nbsp = "\xC2\xA0", del = "\x7f",
                    ff = "\xFF";
  const std::vector<Case> cases = {
      {"plain", 10, "plain"},
      {"a\tb\nc" + del + "d" + c1 + "e", 10, "abcde"},
      {e000 + "x" + e001 + "y", 10, "xy"},
      // The limit counts characters after removal, and trimming comes after it.
      {std::string(5, '\x01') + "abc", 3, "abc"},
      {"ab   cd", 4, "ab"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82", 2, "\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
      {nbsp + " \u2003x\u2003 " + nbsp, 20, "x"},
      {" \t\n\x01 ", 10, ""},
      // Bytes that are no UTF-8 count as one U+FFFD each maximal part.
      {"a" + ff + "b", 2, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleaned(c.text, c.limit), c.want) << c.text;
}

// EXPECT, not ASSERT, since ASSERT can only be used in a function that returns nothing; a text
// that doesn't parse gives an empty Url and the case goes on.
platform::url::Url address(const std::string& text) {
  auto url = platform::url::parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : platform::url::Url{};
}

std::string element(const std::string& json) {
  return "quarn-pick://element?d=" + platform::url::encode_component(json);
}

TEST(PickCleaning, MessagesAndTheirRefusals) {
  struct Case {
    std::string address;
    std::string refusal;  // empty: read
  };
  // The object has 26 characters, so 4070 blanks bring `d` to exactly 4096 decoded bytes. Blanks
  // after a JSON value are allowed, so that still reads; one more makes 4097 and is refused.
  const std::string fits(4096 - std::string(R"({"selector":"a","text":""})").size(), ' ');
  const std::vector<Case> cases = {
      {"quarn-pick://ended", ""},
      {"quarn-pick://ended?proof=1", ""},
      {"quarn-pick://elsewhere?d=%7B%7D", "unknown pick message"},
      {"quarn-pick:ended", "unknown pick message"},
      {"quarn-pick://element", "the pick has no element"},
      {"quarn-pick://element?e=1&dd=2", "the pick has no element"},
      {element(R"({"selector":"a","text":""})" + fits), ""},
      {element(R"({"selector":"a","text":""})" + fits + " "), "the pick is over 4096 bytes"},
      {element("{"), "the pick isn't valid: EOF while parsing an object at line 1 column 1"},
      {element(R"({"selector":"a","selector":"b","text":""})"), "the pick isn't valid: duplicate field `selector`"},
      {element(R"({"text":""})"), "the pick isn't valid: missing field `selector`"},
      {element(R"({"selector":"a","text":"","errors":null})"),
       "the pick isn't valid: invalid type: null, expected a sequence"},
      {element(R"({"selector":" \u0001\t ","text":"t"})"), "the pick has no selector"},
  };
  for (const Case& c : cases) {
    auto m = pick_message(address(c.address));
    // An unexpected success is compared as "read", so the failure shows it beside the refusal that
    // was wanted.
    if (c.refusal.empty())
      EXPECT_TRUE(m) << c.address << ": " << (m ? "" : m.error());
    else
      EXPECT_EQ(m ? std::string("read") : m.error(), c.refusal) << c.address;
  }
}

TEST(PickCleaning, AnElementKeepsTheLastFiveErrorsAndCutsItsTexts) {
  std::string json = R"({"selector":"ul#menu > li:nth-of-type(3) > button.btn.primary","text":")" +
                     std::string(250, 'x') + "\\ue000" + R"(","errors":["1","2","\u0007","4","5","6","7"],"more":1})";
  auto m = pick_message(address(element(json)));
  ASSERT_TRUE(m) << m.error();
  auto* e = std::get_if<PickedElement>(&*m);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->selector, "ul#menu > li:nth-of-type(3) > button.btn.primary");
  EXPECT_EQ(e->text, std::string(200, 'x'));
  // The last five are 3..7; the control-only one cleans to empty and goes.
  EXPECT_EQ(e->errors, (std::vector<std::string>{"4", "5", "6", "7"}));
  // Keys come out in the order to_json sets them, not sorted.
  EXPECT_EQ(json::dump(e->to_json()), R"({"selector":"ul#menu > li:nth-of-type(3) > button.btn.primary","text":")" +
                                          std::string(200, 'x') + R"(","errors":["4","5","6","7"]})");
}

TEST(PickCleaning, PositionalFormMissingErrorsAndLoneSurrogates) {
  struct Case {
    std::string json;
    PickedElement want;
  };
  // An array gives selector, text and errors by position, and missing errors leave an empty list.
  const std::vector<Case> cases = {
      {R"(["b", "t", ["e"]])", {"b", "t", {"e"}}},
      {R"({"selector":"b","text":"t"})", {"b", "t", {}}},
      // A script that cut a text inside a pair sends half of it; it arrives as U+FFFD, the rest intact.
      {R"({"selector":"b","text":"ok \ud83d","errors":["\ude00 x", "\ud83d\ude00"]})",
       {"b", "ok \xEF\xBF\xBD", {"\xEF\xBF\xBD x", "\xF0\x9F\x98\x80"}}},
      // An escaped backslash before "u" is no escape.
      {R"({"selector":"b","text":"\\ud83d"})", {"b", "\\ud83d", {}}},
  };
  for (const Case& c : cases) {
    auto m = pick_message(address(element(c.json)));
    ASSERT_TRUE(m) << c.json << ": " << m.error();
    auto* e = std::get_if<PickedElement>(&*m);
    ASSERT_NE(e, nullptr) << c.json;
    EXPECT_EQ(*e, c.want) << c.json;
  }
}

}  // namespace
}  // namespace preview_view::pick
