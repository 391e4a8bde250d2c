/*
 * Checks the embedded table linked into the test against the files it was generated from, then the
 * failure paths of decompress and the extension lookup. The table tests share
 * quarn_embedded_assets() and compare unpacked bytes with what source_file reads from disk, so
 * they need the source tree at run time.
 */
#include "platform/framework/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace platform::framework {
namespace {

std::string source_file(const std::string& rel) {
  // Without the variable the path starts at the working directory. A file that can't be opened
  // reads as empty text, so the byte comparison fails instead of the helper.
  const char* root = std::getenv("QUARN_SOURCE_DIR");
  std::ifstream f(std::string(root ? root : ".") + "/platform/framework/testdata" + rel, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The generated table of testdata/: what embedgen wrote must come back byte for byte, with its type and hashes.
TEST(EmbeddedAssets, GeneratedTableServesEveryFileUnchanged) {
  const AssetTable& t = quarn_embedded_assets();
  ASSERT_EQ(t.all().size(), 3u);
  for (const char* path : {"/index.html", "/assets/main.js", "/assets/style.css"}) {
    const Asset* a = t.find(path);
    ASSERT_NE(a, nullptr) << path;
    auto bytes = decompress(*a);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(*bytes, source_file(path)) << path;
    // Compression can make a tiny file larger, so up to 15 bytes of growth are accepted.
    EXPECT_LT(a->size, a->original_size + 16) << path;
  }
  EXPECT_EQ(t.find("/")->path, "/index.html");
  EXPECT_EQ(t.find("/missing.js"), nullptr);
  // A directory prefix of existing paths is not an entry itself.
  EXPECT_EQ(t.find("/assets"), nullptr);
  EXPECT_EQ(t.find("/index.html")->content_type, "text/html");
  EXPECT_EQ(t.find("/assets/main.js")->content_type, "text/javascript");
}

TEST(EmbeddedAssets, ScriptHashesCoverScriptFilesAndTheInlineScriptOfThePage) {
  const AssetTable& t = quarn_embedded_assets();
  // sha256 of `window.started = 1;` (as `openssl dgst -sha256 -binary | base64` gives it).
  const std::string inline_hash = "'sha256-i8MC6Erq2r3i7j0YUVnS+Xlb6nMGjm+lkFaBNOLjifQ='";
  const Asset* page = t.find("/index.html");
  EXPECT_EQ(page->csp_hashes, inline_hash);
  std::string hashes = t.script_hashes(*page);
  // The script file's source is looked for inside the joined list, because the order follows the
  // table.
  EXPECT_NE(hashes.find(std::string(t.find("/assets/main.js")->csp_hashes)), std::string::npos);
  EXPECT_NE(hashes.find(inline_hash), std::string::npos);
  EXPECT_TRUE(t.find("/assets/style.css")->csp_hashes.empty());
}

TEST(EmbeddedAssets, DamagedStreamIsAFailure) {
  const Asset* real = quarn_embedded_assets().find("/assets/main.js");
  Asset wrong_size = *real;
  // The stream itself is intact here: it decodes, but leaves the count one below the claimed size,
  // which exercises the size comparison. The junk bytes below exercise the decoder's own refusal.
  wrong_size.original_size += 1;
  EXPECT_FALSE(decompress(wrong_size));
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  Asset junk_asset{"/x.js", "text/javascript", junk, sizeof junk, 10, ""};
  EXPECT_FALSE(decompress(junk_asset));
}

TEST(EmbeddedAssets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"}, {"/a/b.mjs", "text/javascript"},        {"/f.woff2", "font/woff2"},
      {"/x.webp", "image/webp"},    {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/s.css", "text/css"}};
  // "/dir.d/file" has a dot only in its directory, and "/noext" has none; both must get the
  // fallback type.
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace platform::framework
