/*
 * Checks Result through a small fallible parser: reading either side, falling back, moving a
 * move-only value out, the void form, and the fatal end when the wrong side is read.
 */
#include "platform/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace platform::base {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("not a digit"));
  return c - '0';
}

TEST(Result, HoldsValueOrError) {
  auto ok = parse_digit('7');
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, MoveOnlyValuesAndVoid) {
  // unique_ptr can't be copied, so this compiles only while construction and the rvalue value()
  // both move.
  Result<std::unique_ptr<int>, std::string> p = std::make_unique<int>(3);
  auto owned = std::move(p).value();
  EXPECT_EQ(*owned, 3);
  Result<void, std::string> done;
  EXPECT_TRUE(done);
  Result<void, std::string> failed = unexpected(std::string("no"));
  EXPECT_EQ(failed.error(), "no");
  EXPECT_NE(done, failed);
}

TEST(ResultDeathTest, WrongSideIsFatal) {
  // The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((void)parse_digit('x').value(), "value\\(\\) called on an error");
}

}  // namespace
}  // namespace platform::base
