/*
 * Compares names and script text with exact expected strings; no shell runs here, so what the
 * scripts do on a workstation isn't covered.
 */
#include "src/agent/attachments.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ra = remote::attachments;
namespace ids = remote::ids;

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(StoredName, KeepsWhatIsSafeAndNamesEveryUploadByItsIdentifier) {
  // Two different halves show which end survives the cut: 120 times "b" means the tail was kept.
  const std::string letters300 = std::string(150, 'a') + std::string(150, 'b');
  // The case that cuts among separators has 1 + 3 + 118 = 122 characters. Dropping the first two
  // leaves "--" and 118 times "q", and the second trim removes those dashes. With a single trim
  // before the cut, they would stay.
  struct Case {
    std::string name;
    std::string file;
    std::string stored;  // after the identifier and "-"
  } cases[] = {
      {"a plain name", "report.pdf", "report.pdf"},
      {"empty", "", "file"},
      {"separators and non-ASCII only", "--..__\xc3\xa9\xe2\x82\xac", "file"},
      {"a leading dot", ".profile", "profile"},
      {"a space inside stays, a trailing one goes", "my notes.txt  ", "my notes.txt"},
      {"an accented letter is one dash", "caf\xc3\xa9 menu.txt", "caf- menu.txt"},
      {"a four-byte character is one dash",
       "a\xf0\x9f\x98\x80"
       "b",
       "a-b"},
      {"slashes and backslashes", "../etc/pass\\wd", "etc-pass-wd"},
      {"control characters", "a\tb\nc", "a-b-c"},
      {"300 letters keep the last 120", letters300, std::string(120, 'b')},
      {"the cut starts among separators", "z" + std::string(3, '-') + std::string(118, 'q'), std::string(118, 'q')},
      {"a letter and 200 dashes", "a" + std::string(200, '-'), "file"},
      {"quotes and a dollar", "it's $HOME.txt", "it-s -HOME.txt"},
  };
  const auto id = *ids::AttachmentUploadId::parse(kId);
  for (const auto& c : cases) {
    const auto stored = ra::stored_name(id, c.file);
    EXPECT_EQ(stored.view(), kId + "-" + c.stored) << c.name;
    // 157 is the 36-character identifier, the dash and at most 120 kept characters.
    EXPECT_LE(stored.view().size(), 157u) << c.name;
  }
}

TEST(AttachmentScripts, QuoteTheDiscussionAndName) {
  const auto discussion = *ids::DiscussionId::parse("d-42");
  EXPECT_EQ(ra::folder(discussion), "\"$HOME/.quarn/attachments/\"'d-42'");
  const auto id = *ids::AttachmentUploadId::parse(kId);
  EXPECT_EQ(ra::removal_script(discussion, id), "rm -f \"$HOME/.quarn/attachments/\"'d-42'/" + kId + "-*");
  // The space survives cleaning, so the path printed at the end of the script stays one word only
  // because the name is quoted.
  const auto name = ra::stored_name(id, "a b.txt");
  const std::string script = ra::upload_script(discussion, name, 7);
  EXPECT_TRUE(script.starts_with("umask 077 && mkdir -p \"$HOME/.quarn/attachments/\"'d-42' && ")) << script;
  EXPECT_TRUE(script.ends_with("printf '%s' \"$HOME/.quarn/attachments/\"'d-42'/'" + kId + "-a b.txt'")) << script;
  // The size passed in, 7, has to reach the byte count comparison as plain digits.
  EXPECT_NE(script.find("-eq 7 ]"), std::string::npos) << script;
}

}  // namespace
