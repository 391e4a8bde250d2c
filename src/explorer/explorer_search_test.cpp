/*
 * Checks how raw search output becomes matches, and the JSON forms of the options going in and the
 * result coming out. Output is built by hand from NUL-joined pieces, so no git and no workstation
 * is needed. The first test reads single pieces, the second whole outputs with their line limit,
 * the last the options. Most checks run over tables or lists, and a failing case prints its name
 * or its text.
 */
#include "src/explorer/explorer_search.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace remote::explorer_search {
namespace {

namespace json = platform::json;
using std::string_literals::operator""s;

// The separators are added as single characters because a C string literal of one NUL would append
// nothing. The text goes in by its full length, so a NUL inside it survives too.
std::string piece(std::string_view path, std::string_view line, std::string_view text) {
  return std::string(path) + '\0' + std::string(line) + '\0' + std::string(text);
}

// Three rules meet here: the first two NULs split the piece and later ones belong to the text, the
// number must fit 32 bits, and a path is refused rather than repaired. Invalid bytes are replaced
// in the text only, since a changed path would name another file.
TEST(MatchedLine, PathNumberAndTextBetweenTwoNuls) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string name, piece;
    std::optional<MatchedLine> line;  // none: dropped
    bool cut;
  } cases[] = {
      {"plain", piece("a/b.txt", "12", "hello"), MatchedLine{*ids::CheckoutFilePath::parse("a/b.txt"), 12, "hello"},
       false},
      {"a plus before the number", piece("a", "+3", "x"), MatchedLine{*ids::CheckoutFilePath::parse("a"), 3, "x"},
       false},
      {"a NUL in the text stays", piece("a", "1", "x\0y"s), MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, "x\0y"s},
       false},
      {"a CR at the end stays", piece("a", "1", "x\r"), MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, "x\r"},
       false},
      {"invalid text bytes become U+FFFD", piece("a", "1", "\xFF"),
       MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, fffd}, false},
      {"empty text", piece("a", "1", ""), MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, ""}, false},
      {"2,000 characters are whole", piece("a", "1", std::string(2000, 'x')),
       MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, std::string(2000, 'x')}, false},
      {"2,001 characters are cut", piece("a", "1", std::string(2001, 'x')),
       MatchedLine{*ids::CheckoutFilePath::parse("a"), 1, std::string(2000, 'x')}, true},
      {"the largest line number", piece("a", "4294967295", ""),
       MatchedLine{*ids::CheckoutFilePath::parse("a"), 4294967295u, ""}, false},
      {"a line number past 32 bits", piece("a", "4294967296", ""), std::nullopt, false},
      {"a blank in the number", piece("a", " 1", ""), std::nullopt, false},
      {"a negative number", piece("a", "-1", ""), std::nullopt, false},
      {"no NUL", "a:1:x", std::nullopt, false},
      {"one NUL", "a\0"s + "1", std::nullopt, false},
      {"a path with a backslash", piece("a\\b", "1", ""), std::nullopt, false},
      {"a path of invalid UTF-8", piece("a\xFF", "1", ""), std::nullopt, false},
      {"an empty path", piece("", "1", ""), std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto m = matched_line(c.piece);
    // Presence is asserted first because the lines below dereference both sides; a mismatch ends
    // the test instead of reading an empty optional.
    ASSERT_EQ(m.has_value(), c.line.has_value()) << c.name;
    if (!m) continue;
    EXPECT_EQ(m->line, *c.line) << c.name;
    EXPECT_EQ(m->cut, c.cut) << c.name;
  }
  // Characters, not bytes: 2,001 two-byte letters keep 2,000 of them.
  std::string wide;
  // Each letter is two bytes, so the input is 4,002 bytes and the 2,000 kept characters are its
  // first 4,000. A limit counted in bytes would keep only 1,000 letters.
  for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";
  auto m = matched_line(piece("a", "1", wide));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->line.text, wide.substr(0, 4000));
  EXPECT_TRUE(m->cut);
}

// The limit applies to non-empty pieces before they are read, so an unreadable piece uses up a
// place without giving a line. With one bad piece ahead of 2,000 good ones there are 2,001 pieces:
// the first 2,000 hold 1,999 good ones, and the piece left over sets the truncated flag. With
// 1,999 bad and one good the count is exactly 2,000, so nothing is truncated.
TEST(ReadMatches, DroppedPiecesCountTowardTheLimit) {
  const auto lines = [](int n, const std::string& one) {
    std::string out;
    for (int i = 0; i < n; ++i) out += one + "\n";
    return out;
  };
  // The bad piece must not be empty: an empty one is skipped without being counted and would test
  // another rule.
  const std::string good = piece("a", "1", "x"), bad = "no nul";
  struct Case {
    std::string name, out;
    std::size_t kept;
    bool truncated;
  } cases[] = {
      {"nothing", "", 0, false},
      {"empty pieces are no lines", "\n\n\n", 0, false},
      {"2,000 lines", lines(2000, good), 2000, false},
      {"2,001 lines", lines(2001, good), 2000, true},
      {"a bad piece among the first 2,000", bad + "\n" + lines(2000, good), 1999, true},
      {"bad pieces only count", lines(1999, bad) + lines(1, good), 1, false},
      {"empty pieces don't count", "\n\n" + lines(2000, good) + "\n", 2000, false},
      {"a cut text truncates a short answer", piece("a", "1", std::string(2001, 'y')) + "\n", 1, true},
      {"no final LF", good, 1, false},
  };
  // The flag has two sources, too many pieces or a single cut text, so it is compared apart from
  // the number of lines kept.
  for (const auto& c : cases) {
    auto r = read_matches(c.out);
    EXPECT_EQ(r.lines.size(), c.kept) << c.name;
    EXPECT_EQ(r.is_truncated, c.truncated) << c.name;
  }
  // The comparison is on the exact text, so it also holds the key order and the camel-case name of
  // the flag.
  EXPECT_EQ(json::dump(to_json(read_matches(piece("a", "2", "x") + "\n"))),
            R"({"lines":[{"path":"a","line":2,"text":"x"}],"isTruncated":false})");
}

TEST(SearchOptions, AllFourKeysAreRequiredAndUnknownOnesIgnored) {
  auto ok = json::read_text<SearchOptions>(
      R"({"pattern":"a.b","syntax":"perl","ignoresCase":true,"matchesWord":false,"other":1})");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->pattern.view(), "a.b");
  EXPECT_EQ(ok->syntax, PatternSyntax::perl);
  EXPECT_TRUE(ok->ignores_case);
  EXPECT_FALSE(ok->matches_word);
  // The first four each leave out one key. The rest have all four values but one that doesn't fit:
  // an unknown syntax word, a blank pattern, a tab in the pattern, a string for a boolean, and an
  // array in place of the object.
  const char* refused[] = {
      R"({"syntax":"fixed","ignoresCase":true,"matchesWord":false})",
      R"({"pattern":"a","ignoresCase":true,"matchesWord":false})",
      R"({"pattern":"a","syntax":"fixed","matchesWord":false})",
      R"({"pattern":"a","syntax":"fixed","ignoresCase":true})",
      R"({"pattern":"a","syntax":"regex","ignoresCase":true,"matchesWord":false})",
      R"({"pattern":"  ","syntax":"fixed","ignoresCase":true,"matchesWord":false})",
      R"({"pattern":"a\tb","syntax":"fixed","ignoresCase":true,"matchesWord":false})",
      R"({"pattern":"a","syntax":"fixed","ignoresCase":"yes","matchesWord":false})",
      R"(["a","fixed",true,false])",
  };
  for (const char* text : refused) EXPECT_FALSE(json::read_text<SearchOptions>(text)) << text;
  // The first refused text is the one without a pattern, so this line depends on the order of the
  // list above.
  EXPECT_EQ(json::read_text<SearchOptions>(refused[0]).error().message, "missing field `pattern`");
  // A pattern of 501 characters is refused while the options are read, before any script could be
  // built from it.
  EXPECT_FALSE(json::read_text<SearchOptions>(R"({"pattern":")" + std::string(501, 'p') +
                                              R"(","syntax":"fixed","ignoresCase":true,"matchesWord":false})"));
}

}  // namespace
}  // namespace remote::explorer_search
