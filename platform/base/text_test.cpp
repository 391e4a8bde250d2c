#include "platform/base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace platform::base {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string r(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(Utf8Lossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF\xFE"
       "b",
       "a" + r(2) + "b"},          // two bytes that can never start a sequence
      {"\x80", r(1)},              // lone continuation byte
      {"\xC0\xAF", r(2)},          // overlong lead: each byte on its own
      {"\xE0\x80\xAF", r(3)},      // overlong three-byte form
      {"\xED\xA0\x80", r(3)},      // a surrogate
      {"\xF4\x90\x80\x80", r(4)},  // above U+10FFFF
      {"\xF5\x80", r(2)},          //
      {"\xE2\x82", r(1)},          // truncated three-byte character: one replacement
      {"\xF0\x9F\x98", r(1)},      // truncated four-byte character
      {"\xE2\x82"
       "A",
       r(1) + "A"},  // truncated then ASCII
      {"\xE2\x82\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80" + r(1)},
      // Unicode's own example (chapter 3, "U+FFFD substitution of maximal subparts").
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r(3) + "b" + r(1) + "c" + r(2) + "d"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    // Counting follows the decoding, so a limit checked before decoding still holds after it.
    EXPECT_EQ(char_count(c.bytes), char_count(c.text)) << testing::PrintToString(c.bytes);
  }
}

// Random bytes drawn mostly from the bytes that start or continue sequences, with a fixed seed.
TEST(Utf8Lossy, CutsAndDecodingAgreeOnRandomBytes) {
  std::mt19937 gen(20240611);
  const unsigned char pool[] = {'a', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(pool) - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int i = 0; i < 12; ++i) bytes += static_cast<char>(pool[pick(gen)]);
    const std::string text = utf8_lossy(bytes);
    ASSERT_TRUE(is_valid_utf8(text)) << testing::PrintToString(bytes);
    ASSERT_EQ(char_count(bytes), char_count(text)) << testing::PrintToString(bytes);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      // A cut on a boundary decodes to a prefix of the whole decoding, so no character is split or invented.
      const std::string head = utf8_lossy(take_bytes_on_boundary(bytes, n));
      ASSERT_EQ(text.compare(0, head.size(), head), 0) << testing::PrintToString(bytes) << " at " << n;
      ASSERT_EQ(utf8_lossy(take_chars(bytes, n)), std::string(take_chars(text, n))) << testing::PrintToString(bytes);
    }
  }
}

TEST(Utf8Lossy, ValidityAtTheEdgesOfEachRange) {
  const std::string valid[] = {"\x7F",         "\xC2\x80",     "\xDF\xBF",         "\xE0\xA0\x80",    "\xED\x9F\xBF",
                               "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
  const std::string invalid[] = {"\xC1\xBF",         "\xE0\x9F\xBF",     "\xED\xA0\x80",         "\xED\xBF\xBF",
                                 "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC2",
                                 "\xC2\xC2"};
  for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(s)) << testing::PrintToString(s);
  for (const auto& s : invalid) EXPECT_FALSE(is_valid_utf8(s)) << testing::PrintToString(s);
  // The same after and between runs of ASCII of every length, so that each sequence falls at every place of an
  // eight-byte word, and at the very end.
  for (std::size_t lead = 0; lead < 17; ++lead) {
    const std::string ascii(lead, 'a');
    for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(ascii + s + ascii)) << lead << testing::PrintToString(s);
    for (const auto& s : invalid) {
      EXPECT_FALSE(is_valid_utf8(ascii + s)) << lead << testing::PrintToString(s);
      EXPECT_FALSE(is_valid_utf8(ascii + s + ascii)) << lead << testing::PrintToString(s);
    }
  }
}

TEST(Utf8Step, DecodesAndEncodesScalarValues) {
  const char32_t values[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  for (const char32_t c : values) {
    std::string s;
    append_utf8(s, c);
    const Utf8Step step = next_utf8(s);
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.character, c);
    EXPECT_EQ(step.length, s.size());
  }
  for (const char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(s, kFffd);
  }
}

TEST(CharCount, CountsScalarValuesNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(char_count("e\xCC\x81"), 2u);  // e + combining acute: two scalar values
}

TEST(TakeChars, CutsAfterWholeCharacters) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  struct Case {
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9\xE2\x82\xAC"},
      {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {5, text},
      {500, text},
  };
  for (const auto& c : cases) EXPECT_EQ(take_chars(text, c.n), c.want) << c.n;
}

TEST(TakeBytesOnBoundary, NeverEndsInsideACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 + 3 + 4 bytes
  struct Case {
    std::size_t max;
    std::size_t want_len;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const auto& c : cases) EXPECT_EQ(take_bytes_on_boundary(text, c.max), text.substr(0, c.want_len)) << c.max;
  // An invalid subpart is one unit, as in the decoded text.
  EXPECT_EQ(take_bytes_on_boundary("ab\xE2\x82"
                                   "c",
                                   3),
            "ab");
  EXPECT_EQ(take_bytes_on_boundary("ab\xE2\x82"
                                   "c",
                                   4),
            "ab\xE2\x82");
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", line_sep = "\xE2\x80\xA8", nel = "\xC2\x85";
  const std::string zwsp = "\xE2\x80\x8B";  // zero-width space is not White_Space
  struct Case {
    std::string text, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {nbsp + "x" + ideographic, "x", "x" + ideographic, nbsp + "x"},
      {line_sep + nel +
           "\xE2\x80\x80"
           "x"
           "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80",
       "x", "x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80", line_sep + nel + "\xE2\x80\x80x"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
      {"\x1C x \x1F", "\x1C x \x1F", "\x1C x \x1F", "\x1C x \x1F"},  // separators that are not White_Space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},                          // invalid bytes stop the trim
      {" \xC2", "\xC2", "\xC2", " \xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text), c.both);
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
  }
}

TEST(Trim, WhiteSpacePropertyIsExact) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t not_white[] = {0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF};
  for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
  for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
}

TEST(ParseDecimalU64, DigitsWithOneOptionalPlusOnly) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1f", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal_u64(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace platform::base
