/*
 * Checks how an ApiFailure reads as user text and as JSON, and when two failures count as equal. A
 * table sends each failure through text(), to_string() and to_json(), which holds both text forms
 * to the same string. Separate tests cover a message that isn't valid UTF-8 and comparison by kind
 * and message.
 */
#include "src/account/api/api.hpp"

#include <gtest/gtest.h>

#include <string>

namespace api {
namespace {

TEST(ApiFailure, TextAndJsonOfEachKind) {
  struct Case {
    ApiFailure failure;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {ApiFailure::signed_out(), "You're signed out. Sign in again.", R"({"kind":"signed_out"})"},
      {ApiFailure::offline("Can't reach QuarnOS. Check your connection."),
       "Can't reach QuarnOS. Check your connection.",
       R"({"kind":"offline","message":"Can't reach QuarnOS. Check your connection."})"},
      {ApiFailure::refused("This route isn't allowed."), "This route isn't allowed.",
       R"({"kind":"refused","message":"This route isn't allowed."})"},
      {ApiFailure::organization_changed(),
       "You switched organizations before this request finished. Check the current organization before trying "
       "again.",
       R"({"kind":"organization_changed"})"},
      // An empty message is still written.
      {ApiFailure::offline(""), "", R"({"kind":"offline","message":""})"},
      {ApiFailure::refused(""), "", R"({"kind":"refused","message":""})"},
      // "kind" stays first whatever the key order of a sorted object would be; quotes are escaped.
      {ApiFailure::refused("say \"no\"\n"), "say \"no\"\n", R"({"kind":"refused","message":"say \"no\"\n"})"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure report, since the checks below share their line numbers across
    // all rows.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.failure.text(), c.text);
    EXPECT_EQ(to_string(c.failure), c.text);
    // Compares the dumped string, not the parsed value, so key order and escaping count too.
    EXPECT_EQ(platform::json::dump(c.failure.to_json()), c.json);
  }
}

TEST(ApiFailure, InvalidUtf8InAMessageStillWrites) {
  // 0xFF can't occur in UTF-8, so the dump has to put U+FFFD (EF BF BD) in its place and keep the
  // bytes around it.
  const ApiFailure failure = ApiFailure::offline("bad \xFF byte");
  EXPECT_EQ(platform::json::dump(failure.to_json()), "{\"kind\":\"offline\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(ApiFailure, KindsCompareWithTheirMessages) {
  EXPECT_EQ(ApiFailure::offline("a"), ApiFailure::offline("a"));
  // The same message under another kind is a different failure.
  EXPECT_NE(ApiFailure::offline("a"), ApiFailure::refused("a"));
  EXPECT_NE(ApiFailure::offline("a"), ApiFailure::offline("b"));
  EXPECT_TRUE(ApiFailure::signed_out().is<ApiFailure::SignedOut>());
  EXPECT_FALSE(ApiFailure::signed_out().is<ApiFailure::OrganizationChanged>());
}

}  // namespace
}  // namespace api
