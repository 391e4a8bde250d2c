/*
 * Pins the stored JSON form of a desktop session: the exact text written, and which texts the
 * reader takes or refuses.
 */
#include "src/account/auth/credential.hpp"

#include <gtest/gtest.h>

namespace auth::credential {
namespace {

TEST(StoredDesktopSession, WritesCompactJsonInDeclaredOrder) {
  // The quote inside the token shows that values are escaped.
  EXPECT_EQ((StoredDesktopSession{"sess_1", "rt\"1", true}.to_json()),
            R"({"session_id":"sess_1","refresh_token":"rt\"1","bound_to_key":true})");
}

TEST(StoredDesktopSession, ReaderRequiresIdAndTokenAndDefaultsBinding) {
  struct Case {
    std::string text;
    std::optional<StoredDesktopSession> read;
    std::string error;
  };
  // Key order doesn't matter and unknown keys are skipped, but a known key of the wrong type fails
  // even when it is the optional one.
  const Case cases[] = {
      {R"({"session_id":"s","refresh_token":"r","bound_to_key":true})", StoredDesktopSession{"s", "r", true}, ""},
      {R"({"session_id":"s","refresh_token":"r"})", StoredDesktopSession{"s", "r", false}, ""},
      {R"({"refresh_token":"r","session_id":"s","access_token":"old","extra":[1]})",
       StoredDesktopSession{"s", "r", false}, ""},
      {R"({"refresh_token":"r"})", std::nullopt, "missing field `session_id`"},
      {R"({"session_id":"s"})", std::nullopt, "missing field `refresh_token`"},
      {R"({"session_id":"s","refresh_token":"r","bound_to_key":"yes"})", std::nullopt, "invalid type"},
      {R"({"session_id":1,"refresh_token":"r"})", std::nullopt, "invalid type"},
      {"not json", std::nullopt, "expected value"},
      {"[]", std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = StoredDesktopSession::parse(c.text);
    // Stops here on a mismatch, because the branches below dereference either the value or the
    // error.
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (c.read) {
      EXPECT_EQ(*read, *c.read);
    } else {
      // Only a fragment is compared, so other text in the message may vary.
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

}  // namespace
}  // namespace auth::credential
