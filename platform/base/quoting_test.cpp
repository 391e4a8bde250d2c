#include "platform/base/quoting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace platform::base {
namespace {

std::string rep(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Quoting, ShortFormEscapesWhatCannotBeShown) {
  struct Escape {
    std::string text;
    std::string shown;
  };
  const Escape cases[] = {
      {"a\\b", R"("a\\b")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},              // C1 control
      {"\xc2\xa0", R"("\u{a0}")"},              // no-break space (Zs other than space)
      {"a b", R"("a b")"},                      // the space stands as itself
      {"\xe2\x80\x8b", R"("\u{200b}")"},        // zero width space (Cf)
      {"\xe2\x80\xa8", R"("\u{2028}")"},        // line separator (Zl)
      {"\xe2\x80\xa9", R"("\u{2029}")"},        // paragraph separator (Zp)
      {"\xee\x80\x80", R"("\u{e000}")"},        // private use (Co)
      {"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},  // unassigned (Cn)
      {"e\xcc\x81", R"("e\u{301}")"},           // combining acute (Grapheme_Extend)
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x99\x82\""},  // printable stays
      {"a\xff", "\"a\xef\xbf\xbd\""},  // not UTF-8: the replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(short_form(c.text), c.shown) << c.text;
  // Escapes do not count against the 40 characters; characters do.
  EXPECT_EQ(short_form(rep(39, "a") + "\n\n"), "\"" + rep(39, "a") + "\\n\"");
}

TEST(Quoting, QuotedKeepsTheWholeText) {
  EXPECT_EQ(platform::base::quoted(rep(50, "a")), "\"" + rep(50, "a") + "\"");
  EXPECT_EQ(platform::base::quoted(""), "\"\"");
  // The cut counts characters, so a multi-byte character is never split.
  EXPECT_EQ(short_form(rep(41, "\xc3\xa9")), "\"" + rep(40, "\xc3\xa9") + "\"");
}

}  // namespace
}  // namespace platform::base
