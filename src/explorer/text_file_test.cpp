/*
 * Checks the decoding of file bytes for the editor, then the words its enums use in JSON and the
 * content hash. Decoding is compared as a whole value, so each case fixes text, line ending, mark
 * and read-only reason together.
 */
#include "src/explorer/text_file.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "src/explorer/content_hash.hpp"

namespace remote::text_file {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kFffd = "\xEF\xBF\xBD";
using R = ReadOnlyReason;

// The cases follow the order of the decoder's steps: the mark comes off, the encoding is checked,
// and endings are looked at only in valid text. A read-only result reports lf whatever the bytes
// hold and keeps its CRs: "a\r\nb\n" has one pair and one lone LF, so its text comes back
// unchanged.
TEST(TextFile, LineEndingsAreCountedInOnePassAndOnlyPureCrlfIsConverted) {
  struct Case {
    std::string name, bytes;
    Decoded decoded;
  } cases[] = {
      {"empty", "", {"", LineEnding::lf, false, std::nullopt}},
      {"no ending", "abc", {"abc", LineEnding::lf, false, std::nullopt}},
      {"lf only", "a\nb\n", {"a\nb\n", LineEnding::lf, false, std::nullopt}},
      {"crlf only", "a\r\nb\r\n", {"a\nb\n", LineEnding::crlf, false, std::nullopt}},
      {"crlf without a final ending", "a\r\nb", {"a\nb", LineEnding::crlf, false, std::nullopt}},
      {"crlf and a lone lf", "a\r\nb\n", {"a\r\nb\n", LineEnding::lf, false, R::mixed_line_endings}},
      {"a lone cr", "a\rb", {"a\rb", LineEnding::lf, false, R::mixed_line_endings}},
      {"a final cr is lone", "a\r\nb\r", {"a\r\nb\r", LineEnding::lf, false, R::mixed_line_endings}},
      {"cr cr lf: one lone cr, one pair", "a\r\r\n", {"a\r\r\n", LineEnding::lf, false, R::mixed_line_endings}},
      {"lf cr: the cr is lone", "a\n\rb", {"a\n\rb", LineEnding::lf, false, R::mixed_line_endings}},
      {"bom comes off before validation", kBom + "x\r\n", {"x\n", LineEnding::crlf, true, std::nullopt}},
      {"bom alone", kBom, {"", LineEnding::lf, true, std::nullopt}},
      {"a second bom stays text", kBom + kBom, {kBom, LineEnding::lf, true, std::nullopt}},
      {"latin-1 with crlf: endings not examined",
       "caf\xE9\r\nna\xEFve\r\n",
       {"caf" + kFffd + "\r\nna" + kFffd + "ve\r\n", LineEnding::lf, false, R::unsupported_encoding}},
      {"bom then latin-1", kBom + "\xE9", {kFffd, LineEnding::lf, true, R::unsupported_encoding}},
      {"a cut bom is no bom", "\xEF\xBB", {kFffd, LineEnding::lf, false, R::unsupported_encoding}},
      {"a NUL is text here", std::string("a\0b\n", 4), {std::string("a\0b\n", 4), LineEnding::lf, false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.decoded) << c.name;
}

TEST(TextFile, WordsAndTheHash) {
  namespace json = platform::json;
  EXPECT_EQ(word(LineEnding::crlf), "crlf");
  EXPECT_EQ(word(ReadOnlyReason::mixed_line_endings), "mixed_line_endings");
  EXPECT_EQ(*json::read_text<LineEnding>(R"("lf")"), LineEnding::lf);
  // Words match exactly, so upper case is refused as much as an unknown word.
  EXPECT_FALSE(json::read_text<LineEnding>(R"("LF")"));
  EXPECT_FALSE(json::read_text<LineEnding>(R"("cr")"));
  EXPECT_EQ(content_hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest is written as 64 lower-case hex digits, so a change of letter case would fail here
  // too.
  EXPECT_EQ(content_hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace remote::text_file
