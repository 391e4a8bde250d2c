/*
 * Runs the Retry-After reader, the date reader and the two byte checks over tables of texts with
 * their expected results. The time tests build their reference instant from calendar parts and
 * pass it in or compare with it, so the system clock plays no part.
 */
#include "platform/http/headers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform::http {
namespace {

using namespace std::chrono;

// `at` stands in for the present moment, so each date's wait is its distance from 08:49:37:
// 08:49:47 gives 10 seconds and 08:50:37 gives 60.
TEST(RetryAfter, SecondsDatesAndNonsense) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const system_clock::time_point at = sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(37);
  struct Case {
    std::string value;
    std::optional<nanoseconds> want;
  };
  // "31 Feb" reads well as a form and is refused only as a calendar date. The last two rows start
  // with digits but fail the printable check before any number is read.
  const Case cases[] = {
      {"120", seconds(120)},
      {"+5", seconds(5)},
      {" \t7 ", seconds(7)},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47 GMT", seconds(10)},
      {"Sunday, 06-Nov-94 08:50:37 GMT", seconds(60)},
      {"Sun Nov  6 08:49:38 1994", seconds(1)},
      {"Sat, 05 Nov 1994 08:49:37 GMT", nanoseconds(0)},  // a date in the past
      {"Sun, 06 Nov 1994 08:49:47 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:49:47 GMT", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_delay(c.value, at), c.want) << c.value;
}

TEST(HttpDate, TheThreeFormsAndWhatBreaksThem) {
  const system_clock::time_point at = sys_days(year(1994) / November / 6) + hours(8) + minutes(49) + seconds(37);
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> want;
  };
  // Refusals come from different stages. "24:00:00" and day "00" match a form and fail in `civil`.
  // In "006" the day takes "00", the month takes "6", and the year then meets "Nov". "Sun,
  // 06-Nov-94" fits the RFC 850 layout, but its short day name isn't in the long list.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", at},
      {"Sunday, 06-Nov-94 08:49:37 GMT", at},
      {"Sun Nov  6 08:49:37 1994", at},
      {"Sun Nov 6 08:49:37 1994", at},
      {"Sun,  6 Nov 1994 8:49:37 GMT", at},  // loose white space and one-digit numbers
      {"Thursday, 01-Jan-70 00:00:00 GMT", sys_days(year(1970) / January / 1)},
      {"Thursday, 01-Jan-69 00:00:00 GMT", sys_days(year(2069) / January / 1)},  // below 70: this century
      {"Wednesday, 01-Jan-99 00:00:00 GMT", sys_days(year(1999) / January / 1)},
      {"Sun, 06 Nov 1994 23:59:60 GMT", sys_days(year(1994) / November / 7) + seconds(0)},  // a leap second
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},                                     // nothing may follow
      {"Sun, 06 Nov 1994 08:49:37 GMTX", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun , 06 Nov 1994 08:49:37 GMT", std::nullopt},    // the comma right after the day
      {"Sun, 06 Nov 1994 08 :49:37 GMT", std::nullopt},    // the colon right after the hour
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // the long day name only in the RFC 850 form
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
      {"Abc, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 006 Nov 1994 08:49:37 GMT", std::nullopt},  // two digits at most
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"", std::nullopt},
  };
  // A refused text must give an empty optional; the text is streamed out to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(http_date(c.text), c.want) << c.text;
}

// In this table, whatever is printable is also sendable; the UTF-8 row shows the reverse doesn't
// hold.
TEST(HeaderValue, SentAndReadRules) {
  struct Case {
    std::string text;
    bool sendable;
    bool printable;
  };
  // The row with a NUL passes its length of 3, because a string built from the bare literal would
  // end at "a" and pass both checks.
  const Case cases[] = {
      {"Bearer abc", true, true},
      {"a\tb", true, true},
      {"", true, true},
      {"a\r\nx: y", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\x7f", false, false},
      {"caf\xc3\xa9", true, false},  // UTF-8 may be sent, but isn't read as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_header_value(c.text), c.sendable) << c.text;
    EXPECT_EQ(printable_header_value(c.text), c.printable) << c.text;
  }
}

}  // namespace
}  // namespace platform::http
