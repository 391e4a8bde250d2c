/*
 * Feeds hand-written replies to the readers and compares the results, mostly as JSON text, so the
 * wording, key order and numbers of the answers are held too. Nothing here connects or runs a
 * script. The tests follow the code's order: list records, the count line, the size line, the
 * answer by kind, encoding during arrival, and recorded attachments. Replies with NUL bytes are
 * std::string literals with the s suffix, because a plain literal would end at the first NUL.
 */
#include "src/explorer/explorer_commands.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"
#include "src/explorer/content_hash.hpp"

namespace remote::explorer_commands {
namespace {

namespace json = platform::json;
using std::string_literals::operator""s;

// One list record as sized_files expects it, with a NUL after each of the three pieces, the last
// included.
std::string triple(std::string_view type, std::string_view size, std::string_view path) {
  std::string out;
  for (auto piece : {type, size, path}) {
    out += piece;
    out += '\0';
  }
  return out;
}

// Plain pairs, so that the expected lists can be written as literals and a mismatch prints
// readable values.
std::vector<std::pair<std::string, std::uint64_t>> listed(const std::vector<CheckoutFile>& files) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& f : files) out.emplace_back(f.path.text(), f.size_bytes);
  return out;
}

TEST(SizedFiles, KeepsReadableRegularFilesSortedByBytesOnceEach) {
  using List = std::vector<std::pair<std::string, std::uint64_t>>;
  // The byte order case rests on "B" (0x42) before "a" (0x61), then "." (0x2E) before "/" (0x2F)
  // before "0" (0x30), so a.txt precedes a/b.txt and a0.txt. Of the two long sizes,
  // 18446744073709551615 is the largest 64-bit value and is kept, while the next number overflows
  // and drops its record. In both cut cases the whole record before the cut must survive.
  struct Case {
    std::string name, bytes;
    List files;
  } cases[] = {
      {"nothing", "", {}},
      {"byte order, prefix first",
       triple("regular file", "1", "a0.txt") + triple("regular file", "2", "a/b.txt") +
           triple("regular empty file", "0", "a.txt") + triple("regular file", "4", "B.txt"),
       {{"B.txt", 4}, {"a.txt", 0}, {"a/b.txt", 2}, {"a0.txt", 1}}},
      {"bytes compare unsigned: a letter past ASCII sorts after z",
       triple("regular file", "1", "\xC3\xA9.txt") + triple("regular file", "2", "z.txt"),
       {{"z.txt", 2}, {"\xC3\xA9.txt", 1}}},
      {"the first of equal paths stays",
       triple("regular file", "7", "m.txt") + triple("regular file", "8", "m.txt") +
           triple("regular file", "9", "m.txt"),
       {{"m.txt", 7}}},
      {"folders, fifos and links to folders are left out",
       triple("directory", "4096", "d") + triple("fifo", "0", "f") + triple("symbolic link", "3", "l") +
           triple("regular file", "5", "r"),
       {{"r", 5}}},
      {"sizes: no blanks, signs, hex or overflow; one plus is fine",
       triple("regular file", " 1", "a") + triple("regular file", "1 ", "b") + triple("regular file", "-1", "c") +
           triple("regular file", "0x10", "d") + triple("regular file", "18446744073709551616", "e") +
           triple("regular file", "", "f") + triple("regular file", "+3", "g") +
           triple("regular file", "18446744073709551615", "h"),
       {{"g", 3}, {"h", 18446744073709551615u}}},
      {"paths git can list but the explorer can't take",
       triple("regular file", "1", "back\\slash") + triple("regular file", "1", "tab\there") +
           triple("regular file", "1", "bad\xFF") + triple("regular file", "1", ".git/config") +
           triple("regular file", "1", "ok"),
       {{"ok", 1}}},
      {"a cut triple is not used",
       triple("regular file", "1", "whole") + "regular file\0"s + "2\0"s + "cut",
       {{"whole", 1}}},
      {"a triple without its last NUL is not used",
       triple("regular file", "1", "a") + "regular file\0"s + "2\0"s + "b",
       {{"a", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(sized_files(c.bytes)), c.files) << c.name;
}

TEST(ReadFiles, TheCountLineIsTrimmedAndDecidesTruncation) {
  // Each reply with data carries this one record, so the truncation expected below can come only
  // from the count line.
  const std::string one = triple("regular file", "3", "a");
  struct Case {
    std::string out;
    std::optional<bool> truncated;  // none: the reply failure below
    // "12" without a line feed counts as missing, not as twelve, because a cut reply may have lost
    // digits. An empty line, a minus sign, a lone plus, hexadecimal, two numbers and a value past
    // 64 bits are present but no number.
    std::string failure;
  } cases[] = {
      {"1\n" + one, false, ""},
      {"  1 \t\n" + one, false, ""},
      {"+1\n" + one, false, ""},
      {"20000\n" + one, false, ""},
      {"20001\n" + one, true, ""},
      {"0\n", false, ""},
      {"", std::nullopt, "The workstation couldn't answer: the file count is missing from the reply"},
      {"12", std::nullopt, "The workstation couldn't answer: the file count is missing from the reply"},
      {"\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
      {"-1\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
      {"+\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
      {"0x5\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
      {"1 2\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
      {"99999999999999999999\n", std::nullopt, "The workstation couldn't answer: the file count isn't a number"},
  };
  for (const auto& c : cases) {
    auto read = read_files(c.out);
    if (c.truncated) {
      ASSERT_TRUE(read) << c.out << read.error().message;
      EXPECT_EQ(read->is_truncated, *c.truncated) << c.out;
    } else {
      ASSERT_FALSE(read) << c.out;
      // The whole failure is compared, so the code has to be command_failed as well as the text
      // being right.
      EXPECT_EQ(read.error(), (ExplorerFailure{explorer_failure::Code::command_failed, c.failure})) << c.out;
    }
  }
  // The records go in as a, B and come out as B, a, which shows that the answer is sorted by
  // bytes.
  EXPECT_EQ(json::dump(to_json(*read_files("2\n" + one + triple("regular file", "0", "B")))),
            R"({"files":[{"path":"B","sizeBytes":0},{"path":"a","sizeBytes":3}],"isTruncated":false})");
}

TEST(SizedBody, TheSizeLineThenEveryByteAfterIt) {
  // Six bytes follow a size line that says 5, and all six are returned, inner and last line feeds
  // included: the reader reports the size without cutting the body to it.
  auto body = sized_body(" 5 \nab\ncd\n");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size, 5u);
  EXPECT_EQ(body->data, "ab\ncd\n");
  // The form of a file over its limit, a size line with nothing behind it, which is an empty body
  // and no failure.
  auto over = sized_body("2000000\n");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->data, "");
  EXPECT_EQ(sized_body("5").error().message,
            "The workstation couldn't answer: the file size is missing from the reply");
  EXPECT_EQ(sized_body("five\nx").error().message, "The workstation couldn't answer: the file size isn't a number");
  EXPECT_EQ(sized_body("-5\nx").error().message, "The workstation couldn't answer: the file size isn't a number");
}

TEST(FileContent, TheKindComesFromTheExtensionAndTheLimitFromTheKind) {
  // Bodies are left empty at and above the limits, since the reported size alone decides: 10485760
  // is still an image and 10485761 is too large, as is 1048577 for a text. The names pdf, a.pdfx
  // and v1.png/readme must stay texts, because only the last name's full extension counts.
  // mixed.txt has one CRLF and one LF; its content comes back unchanged, with a reason for being
  // read-only.
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string data;
    std::string json;
  } cases[] = {
      {"photo.JPG", 3, "abc", R"({"kind":"image","mimeType":"image/jpeg","dataBase64":"YWJj","sizeBytes":3})"},
      {"a/icon.ico", 1, "a", R"({"kind":"image","mimeType":"image/x-icon","dataBase64":"YQ==","sizeBytes":1})"},
      {"x.jpeg", 1, "a", R"({"kind":"image","mimeType":"image/jpeg","dataBase64":"YQ==","sizeBytes":1})"},
      {"x.avif", 1, "a", R"({"kind":"image","mimeType":"image/avif","dataBase64":"YQ==","sizeBytes":1})"},
      {"clip.ogv", 2, "ab", R"({"kind":"video","mimeType":"video/ogg","dataBase64":"YWI=","sizeBytes":2})"},
      {"clip.ogg", 2, "ab", R"({"kind":"video","mimeType":"video/ogg","dataBase64":"YWI=","sizeBytes":2})"},
      {"clip.WebM", 0, "", R"({"kind":"video","mimeType":"video/webm","dataBase64":"","sizeBytes":0})"},
      {"report.PDF", 1, "%", R"({"kind":"pdf","dataBase64":"JQ==","sizeBytes":1})"},
      {"big.png", 10485760, "", R"({"kind":"image","mimeType":"image/png","dataBase64":"","sizeBytes":10485760})"},
      {"big.png", 10485761, "", R"({"kind":"too_large","sizeBytes":10485761,"limitBytes":10485760})"},
      {"big.mp4", 10485761, "", R"({"kind":"too_large","sizeBytes":10485761,"limitBytes":10485760})"},
      {"big.pdf", 10485761, "", R"({"kind":"too_large","sizeBytes":10485761,"limitBytes":10485760})"},
      {"big.txt", 1048577, "", R"({"kind":"too_large","sizeBytes":1048577,"limitBytes":1048576})"},
      {"pdf", 1, "x",
       R"({"kind":"text","content":"x","contentHash":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","sizeBytes":1,"lineEnding":"lf","hasByteOrderMark":false,"readOnly":null})"},
      {"a.pdfx", 1, "x",
       R"({"kind":"text","content":"x","contentHash":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","sizeBytes":1,"lineEnding":"lf","hasByteOrderMark":false,"readOnly":null})"},
      {"v1.png/readme", 1, "x",
       R"({"kind":"text","content":"x","contentHash":"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881","sizeBytes":1,"lineEnding":"lf","hasByteOrderMark":false,"readOnly":null})"},
      {"empty", 0, "",
       R"({"kind":"text","content":"","contentHash":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","sizeBytes":0,"lineEnding":"lf","hasByteOrderMark":false,"readOnly":null})"},
      {"nul.bin", 2, "a\0"s, R"({"kind":"binary","sizeBytes":2})"},
      {"mixed.txt", 4, "a\r\nb\n"s,
       R"({"kind":"text","content":"a\r\nb\n","contentHash":"953bba9ac9726eaea07e844abcf144a0afe998039257c7a88b6665819597f39d","sizeBytes":4,"lineEnding":"lf","hasByteOrderMark":false,"readOnly":"mixed_line_endings"})"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text also fixes the order of the keys, which the comparison of parsed
    // values below need not do.
    EXPECT_EQ(json::dump(to_json(content_of(c.path, c.size, c.data))), c.json) << c.path;
    // The dispatcher's form holds the same keys and values.
    EXPECT_EQ(to_value(content_of(c.path, c.size, c.data)), *json::read_text<json::Value>(c.json)) << c.path;
  }
}

TEST(FileContent, TheBinaryProbeLooksAtTheFirst8192BytesOnly) {
  // Index 8191 is the last byte probed and 8192 the first one left out. Both strings are longer
  // than the probe, so the NUL's place is their only difference.
  std::string at_8191(9000, 'a'), at_8192(9000, 'a');
  at_8191[8191] = '\0';
  at_8192[8192] = '\0';
  EXPECT_TRUE(std::holds_alternative<FileContent::Binary>(content_of("f", 9000, at_8191).value));
  const auto text = content_of("f", 9000, at_8192);
  ASSERT_TRUE(std::holds_alternative<FileContent::Text>(text.value));
  // The unnoticed NUL stays in the text; nothing is cut off at it.
  EXPECT_EQ(std::get<FileContent::Text>(text.value).content, at_8192);
}

// The encoding made while the reply arrives, in bursts cut anywhere, is the encoding of the whole body.
TEST(FileContent, AMediaFileEncodedWhileItArrivesIsTheSameAnswer) {
  struct Case {
    const char* path;
    // The whole output, size line included, as the callback and encoded both see it.
    std::string out;
  };
  // The body lengths leave different remainders for the last step: 7 bytes leave one, 8 leave two,
  // 6 leave none. The size line is also wrong on purpose, too small in grew.png and too large in
  // shrank.gif, and 52428801 is over the limit. The literal is split before "ftyp" because f is a
  // hexadecimal digit and would otherwise join the escape \x18.
  const std::vector<Case> cases = {
      {"a.png", "7\n\x89PNG\0\xff\n"s},
      {"clip.mp4", "8\n\0\0\0\x18" "ftyp"s},
      {"doc.pdf", "5\n%PDF-"},
      {"grew.png", "2\nabcdef"},
      {"shrank.gif", "9\nab"},
      {"nothing.png", "0\n"},
      {"big.png", "52428801\n"},
      {"odd.png", " 4 \r\nabcd"},
      {"notes.txt", "3\nabc"},
  };
  for (const auto& c : cases) {
    const auto body = sized_body(c.out);
    ASSERT_TRUE(body) << c.path;
    // The plain overload, which encodes the body in one go, is the measure for both ways below.
    const std::string want = json::dump(to_json(content_of(c.path, body->size, body->data)));
    // Every cut is tried, from nothing seen to everything seen, so some fall inside the size line
    // and some inside a group of three.
    for (std::size_t cut = 0; cut <= c.out.size(); ++cut) {
      // One object sees a single burst up to the cut, the other each byte on its own; whatever
      // lies behind the cut is left for encoded to add.
      ArrivingMedia bursts(c.path), bytewise(c.path);
      // Each call gets a temporary string that is gone afterwards, so an object that kept a view
      // in place of offsets would read freed memory here.
      bursts.seen(std::string(c.out.substr(0, cut)));
      for (std::size_t n = 1; n <= cut; ++n) bytewise.seen(std::string(c.out.substr(0, n)));
      EXPECT_EQ(json::dump(to_json(content_of(c.path, body->size, body->data, c.out, bursts))), want)
          << c.path << " cut at " << cut;
      EXPECT_EQ(json::dump(to_json(content_of(c.path, body->size, body->data, c.out, bytewise))), want)
          << c.path << " a byte at a time to " << cut;
    }
  }
}

TEST(AttachmentContent, ARecordedAttachmentMustBeItsSizeAndHashToItsSnapshot) {
  // Six bytes, two whole groups, so the expected base64 is eight characters without padding.
  const std::string bytes = "\x89PNG\0\xff"s;
  const std::string right = content_hash::sha256_hex(bytes);
  // A well-formed digest of other bytes, so that case fails by the comparison and not by the
  // snapshot's form.
  const std::string other = content_hash::sha256_hex("other");
  const auto png = *image_type::ImageType::of_file_name("a.png");
  const std::string image = R"({"kind":"image","mimeType":"image/png","dataBase64":"iVBORwD/","sizeBytes":6})";
  const std::string mismatch =
      R"({"code":"command_failed","message":"The workstation couldn't answer: the recorded attachment did not match its ID"})";
  struct Case {
    std::string name, out;
    // For the short body the snapshot is the hash of the seven bytes the size line promises, of
    // which only six arrive. For the size line of 5 the hash is right, so only the size comparison
    // can refuse it.
    std::optional<std::string> snapshot;
    std::string json;  // the image, or the failure
  } cases[] = {
      {"the uploaded file as read", "6\n" + bytes, std::nullopt, image},
      {"an uploaded file over the limit", "10485761\n", std::nullopt,
       R"({"kind":"too_large","sizeBytes":10485761,"limitBytes":10485760})"},
      {"the right bytes", "6\n" + bytes, right, image},
      {"bytes of another attachment", "6\n" + bytes, other, mismatch},
      {"a body shorter than its size line", "7\n" + bytes, content_hash::sha256_hex(bytes + "x"), mismatch},
      {"the right bytes under a smaller size line", "5\n" + bytes, right, mismatch},
      {"no size line", bytes, right,
       R"({"code":"command_failed","message":"The workstation couldn't answer: the file size is missing from the reply"})"},
  };
  for (const auto& c : cases) {
    const auto content = attachment_content(png, c.out, c.snapshot);
    // Image and failure both become JSON text, which lets one expected string serve either
    // outcome.
    const std::string got =
        content ? json::dump(to_json(*content)) : json::dump(explorer_failure::to_json(content.error()));
    EXPECT_EQ(got, c.json) << c.name;
  }
}

}  // namespace
}  // namespace remote::explorer_commands
