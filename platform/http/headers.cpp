/*
 * Checks the bytes of header values and turns the text of dates and waits into `chrono` values.
 * `retry_after_delay` first refuses unprintable text, then tries a plain count of seconds and
 * falls back to `http_date`. That one runs a fresh `Reader` over the whole text for each date form
 * in turn, and hands the parts of the form that fits to `civil`, which rejects impossible times.
 * Bad input comes back as an empty optional, and nothing here keeps state between calls.
 */
#include "platform/http/headers.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace platform::http {

bool valid_header_value(std::string_view text) noexcept {
  // The bytes are taken as unsigned: where `char` is signed, 0xC3 would be negative, fall below
  // 0x20 and make UTF-8 text unsendable.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool printable_header_value(std::string_view text) noexcept {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads a date's parts left to right. A number or a word skips the white space before it; a literal character
// doesn't. A failed step leaves the reader failed, so a form is one chain of steps checked once at its end.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Matches an empty run too, so it never fails the chain, and it ignores `ok_` because skipping
  // more on a failed reader changes nothing.
  Reader& space() {
    while (!rest_.empty() && is_space(rest_.front())) rest_.remove_prefix(1);
    return *this;
  }
  Reader& literal(char c) {
    if (ok_ && !rest_.empty() && rest_.front() == c) {
      rest_.remove_prefix(1);
    } else {
      ok_ = false;
    }
    return *this;
  }
  // An optional sign and digits, `width` characters at most in all.
  Reader& number(std::size_t width, int& out) {
    // After a failure `out` stays untouched, so a part may still hold its earlier value until
    // `whole()` has been checked.
    if (!ok_) return *this;
    space();
    std::size_t n = 0;
    // The sign counts toward `width`: with a width of 2, "+12" gives 1 and leaves the "2" for the
    // next step.
    const bool signed_ = !rest_.empty() && (rest_.front() == '+' || rest_.front() == '-');
    if (signed_) ++n;
    const std::size_t first = n;
    while (n < width && n < rest_.size() && is_digit(rest_[n])) ++n;
    // A sign without digits fails as well, since `first` already stands past it.
    if (n == first) return fail();
    int value = 0;
    // Parsing starts after the sign because `from_chars` takes no '+'.
    std::from_chars(rest_.data() + first, rest_.data() + n, value);  // at most 4 digits: always fits
    // The sign is read from the front of `rest_`, so this has to come before the prefix is
    // removed.
    out = signed_ && rest_.front() == '-' ? -value : value;
    rest_.remove_prefix(n);
    return *this;
  }
  // 1 to `width` characters other than white space.
  Reader& word(std::size_t width, std::string_view& out) {
    if (!ok_) return *this;
    space();
    std::size_t n = 0;
    while (n < width && n < rest_.size() && !is_space(rest_[n])) ++n;
    return take(n, out);
  }
  // 1 to `width` ASCII letters, right here.
  Reader& letters(std::size_t width, std::string_view& out) {
    // Unlike `word`, this stops at punctuation: on "Sunday, 06" it takes "Sunday" and leaves the
    // comma for `literal`, where `word(9)` would take the comma too.
    if (!ok_) return *this;
    std::size_t n = 0;
    while (n < width && n < rest_.size() && is_letter(rest_[n])) ++n;
    return take(n, out);
  }
  // Every step matched and nothing is left.
  bool whole() const noexcept { return ok_ && rest_.empty(); }

 private:
  Reader& fail() {
    ok_ = false;
    return *this;
  }
  Reader& take(std::size_t n, std::string_view& out) {
    if (n == 0) return fail();
    // `out` is a view into the text given to the constructor, not a copy, so it's valid only as
    // long as that text.
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return *this;
  }

  std::string_view rest_;
  bool ok_ = true;
};

std::optional<int> month_of(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The match is exact, case included: "Nov" is found at index 10 and gives 11, while "nov" gives
  // none.
  for (int i = 0; i < 12; ++i)
    if (kMonths[i] == name) return i + 1;
  return std::nullopt;
}

// Only the spelling is looked up; the name isn't compared with the weekday the date falls on.
bool known_day(std::string_view name, bool long_form) {
  static constexpr std::string_view kShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kLong[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i)
    if ((long_form ? kLong[i] : kShort[i]) == name) return true;
  return false;
}

std::optional<std::chrono::system_clock::time_point> civil(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // `number` accepts a minus sign, hence the checks below zero. A second of 60 is let through for
  // leap seconds, and the sum then rolls over: 23:59:60 on 6 November becomes 00:00:00 on the 7th.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
}

std::optional<std::chrono::system_clock::time_point> civil(int y, std::string_view mon, int d, int h, int mi, int s) {
  if (auto m = month_of(mon)) return civil(y, *m, d, h, mi, s);
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  std::string_view day, mon, tz;
  // The three forms share these variables. What a failed form left in them does no harm, because a
  // form that matches whole has written every part it uses.
  int d = 0, y = 0, h = 0, mi = 0, s = 0;

  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
  Reader fixdate(text);
  // `word(3, day)` stops before the comma by its width alone, so "Sunday," leaves "day," and fails
  // at the comma. `literal` skips no white space, so "Sun ," fails too.
  fixdate.word(3, day).literal(',').space().number(2, d).space().word(3, mon).space().number(4, y).space();
  fixdate.number(2, h).literal(':').number(2, mi).literal(':').number(2, s).space().word(3, tz);
  if (fixdate.whole() && tz == "GMT" && known_day(day, false)) return civil(y, mon, d, h, mi, s);

  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
  Reader rfc850(text);
  // The width of 9 fits the longest name, "Wednesday".
  rfc850.letters(9, day).literal(',').space().number(2, d).literal('-').word(3, mon).literal('-').number(2, y);
  rfc850.space().number(2, h).literal(':').number(2, mi).literal(':').number(2, s).space().word(3, tz);
  if (rfc850.whole() && tz == "GMT" && known_day(day, true)) {
    // Two-digit years: a year more than 50 years in the future is taken as the past century (RFC 9110).
    y += y < 70 ? 2000 : 1900;
    return civil(y, mon, d, h, mi, s);
  }

  // asctime: "Sun Nov  6 08:49:37 1994".
  Reader asctime(text);
  asctime.word(3, day).space().word(3, mon).space().number(2, d).space().number(2, h).literal(':').number(2, mi);
  asctime.literal(':').number(2, s).space().number(4, y);
  // This form carries no zone; its time goes to `civil` as it stands, like the GMT ones.
  if (asctime.whole() && known_day(day, false)) return civil(y, mon, d, h, mi, s);
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> retry_after_delay(std::string_view value,
                                                          std::chrono::system_clock::time_point now) {
  if (!printable_header_value(value)) return std::nullopt;
  std::string_view v = value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string_view digits = v;
  // Only one plus is dropped. A minus stays, makes `from_chars` fail, and "-1" ends up refused as
  // a date.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit unsigned maximum of
  // 18446744073709551615, so the parse can't overflow.
  if (!digits.empty() && digits.size() <= 19) {
    std::uint64_t seconds = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The number must use up the text: "1.5" stops at the point and goes on to the date reader,
    // which refuses it.
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      // Beyond what a duration in nanoseconds holds the wait is capped.
      constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX / 1000000000);
      if (seconds > kMax) seconds = kMax;
      // Converting to nanoseconds multiplies by 1000000000, which is why the cap of 9223372036
      // seconds has to come first.
      return std::chrono::seconds(static_cast<std::int64_t>(seconds));
    }
  }
  auto when = http_date(v);
  if (!when) return std::nullopt;
  // Tested before the subtraction so that a past date gives a zero wait, never a negative one.
  if (*when <= now) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*when - now);
}

}  // namespace platform::http
