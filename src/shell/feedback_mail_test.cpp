/*
 * Checks the finished link for empty, reserved, multi-byte and overlong text.
 */
#include "src/shell/feedback_mail.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FeedbackMail, LinkAndEncoding) {
  const std::string prefix = "mailto:feedback@quarnos.dev?subject=QuarnOS%20feedback&body=";
  EXPECT_EQ(feedback_mail::feedback_mail_url(""), prefix);
  EXPECT_EQ(feedback_mail::feedback_mail_url("a b\n+&é~._-"), prefix + "a%20b%0A%2B%26%C3%A9~._-");
  // 1500 characters pass whole; the 1501st is cut, never inside a character.
  std::string body;
  for (int i = 0; i < 1500; ++i) body += "é";
  EXPECT_EQ(feedback_mail::feedback_mail_url(body), feedback_mail::feedback_mail_url(body + "x"));
  // Each "é" is two UTF-8 bytes and becomes "%C3%A9", six characters, so the body adds 9000.
  EXPECT_EQ(feedback_mail::feedback_mail_url(body).size(), prefix.size() + 1500 * 6);
  // "é" is the 1500th character and stays whole; "!" is dropped.
  EXPECT_EQ(feedback_mail::feedback_mail_url(std::string(1499, 'a') + "é!"),
            prefix + std::string(1499, 'a') + "%C3%A9");
}

}  // namespace
