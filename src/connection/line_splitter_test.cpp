/*
 * Drives the splitter with chunks cut at awkward places and compares the lines, the bytes left
 * waiting and the count of dropped lines. Tables carry most cases: ordinary splitting under the
 * default limit, then over-long lines and the end of the output under a limit of 8 bytes, small
 * enough to cross with short literals.
 */
#include "src/connection/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Each case: the chunks pushed one after another, the lines each push returns, and what stays buffered.
struct Chunking {
  const char* name;
  std::vector<std::string> chunks;
  // One entry per chunk, so an empty list states that this push completed nothing.
  std::vector<Lines> lines;
  // Counted after the last chunk, in raw bytes: a leftover of "partial" gives 7.
  std::size_t pending;
};

TEST(LineSplitter, SplitsChunksIntoLines) {
  const std::string euro = "\xE2\x82\xAC";  // U+20AC, three bytes
  const std::vector<Chunking> cases = {
      {"CRLF ends a line, the rest waits", {"a\r\nb", "\n"}, {{"a"}, {"b"}}, 0},
      {"every trailing CR goes", {"x\r\r\n"}, {{"x"}}, 0},
      {"a lone CRLF is an empty line", {"\r\n"}, {{""}}, 0},
      {"a CR inside the line stays", {"a\rb\n"}, {{"a\rb"}}, 0},
      {"empty lines are kept", {"\n\n"}, {{"", ""}}, 0},
      {"a line split across chunks", {"hel", "lo wor", "ld\nnext"}, {{}, {}, {"hello world"}}, 4},
      {"several lines in one chunk", {"one\ntwo\nthree\n"}, {{"one", "two", "three"}}, 0},
      {"no final line feed stays buffered", {"done\npartial"}, {{"done"}}, 7},
      {"a character split across pushes", {"\xE2\x82", "\xAC!\n"}, {{}, {euro + "!"}}, 0},
      {"CR and LF in separate chunks", {"a\r", "\n"}, {{}, {"a"}}, 0},
      {"invalid bytes become U+FFFD",
       {"a\xFF\xFE"
        "b\n"},
       {{"a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"}},
       0},
      {"a character cut by the line feed", {"\xE2\x82\n"}, {{"\xEF\xBF\xBD"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh splitter per case, since a leftover would join the next case's first line.
    ssh::LineSplitter splitter;
    ASSERT_EQ(c.chunks.size(), c.lines.size());
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(splitter.push(c.chunks[i]), c.lines[i]) << i;
    EXPECT_EQ(splitter.pending(), c.pending);
    EXPECT_EQ(splitter.dropped(), 0u);
  }
}

TEST(LineSplitter, LongLinesComeWholeUpToTheLimit) {
  const std::string long_line(1 << 20, 'q');
  ssh::LineSplitter splitter;
  // 256 pushes of 4096 bytes without a line feed: the buffer grows to 1 MiB, well under the
  // default 64 MiB, and the single line feed then releases it as one line.
  for (std::size_t at = 0; at < long_line.size(); at += 4096)
    EXPECT_TRUE(splitter.push(std::string_view(long_line).substr(at, 4096)).empty());
  EXPECT_EQ(splitter.push("\n"), Lines{long_line});
  EXPECT_EQ(splitter.pending(), 0u);
}

// A line longer than the limit is dropped as a whole, however it arrives, and the lines around it survive.
TEST(LineSplitter, DropsALineOverTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines lines;
    std::size_t dropped;
  };
  // In the second case 0123 waits with 4 bytes, and the 5 of 45678 would make 9, over the limit of
  // 8, so the line is dropped there. The remaining pieces are skipped until the line feed and
  // don't raise the count again.
  const std::vector<Case> cases = {
      {"in one chunk", {"ok\n0123456789\nafter\n"}, {"ok", "after"}, 1},
      {"grown over chunks", {"ok\n0123", "45678", "9xyz", "\nafter\n"}, {"ok", "after"}, 1},
      {"exactly at the limit passes", {"01234567\n"}, {"01234567"}, 0},
      {"skipped until its line feed, which comes later", {"0123456789", "more", "tail\nafter\n"}, {"after"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ssh::LineSplitter splitter(8);
    Lines got;
    for (const auto& chunk : c.chunks)
      for (auto& line : splitter.push(chunk)) got.push_back(std::move(line));
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(splitter.dropped(), c.dropped);
    EXPECT_LE(splitter.pending(), 8u);
  }
}

}  // namespace

namespace {

// What the end of the output makes of the text after the last line feed.
TEST(LineSplitter, TheEndHandsOnTheUnterminatedLine) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<std::string> last;
  };
  // The last case is 10 bytes against a limit of 8: the splitter is skipping when the output ends,
  // so there is no text to hand on.
  const std::vector<Case> cases = {
      {"text after the last line feed", {"one\ntw", "o"}, "two"},
      {"decoded and without trailing CRs", {"a\xFF\r\r"}, "a\xEF\xBF\xBD"},
      {"nothing after the last line feed", {"one\n"}, std::nullopt},
      {"no output at all", {}, std::nullopt},
      {"a line being skipped for its length", {"0123456789"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ssh::LineSplitter splitter(8);
    for (const auto& chunk : c.chunks) (void)splitter.push(chunk);
    EXPECT_EQ(splitter.finish(), c.last);
    EXPECT_EQ(splitter.pending(), 0u);
    EXPECT_EQ(splitter.finish(), std::nullopt) << "handed on twice";
  }
}

}  // namespace
