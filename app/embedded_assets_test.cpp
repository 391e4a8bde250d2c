// The embedded interface table against the build output it was made from: every emitted file is in the index and
// comes back unchanged, and every script hash in the index (and so in the policy) matches the bytes it stands for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "platform/base/encoding.hpp"
#include "platform/crypto/hash.hpp"
#include "platform/framework/assets.hpp"
#include "platform/framework/bridge.hpp"

namespace {

namespace fs = std::filesystem;
namespace fw = platform::framework;

// Binary mode keeps the bytes exactly as they are on disk, since they are compared and hashed
// below. A file that can't be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The single quotes are part of the CSP source syntax, so the result can be compared with an
// asset's `csp_hashes` and searched for in a policy as it stands.
std::string hash_source(const std::string& bytes) {
  return "'sha256-" + platform::base::base64_encode(platform::crypto::sha256(bytes)) + "'";
}

// Keys take the form the index is looked up by: a leading slash, then the path below the build
// folder with forward slashes, so `assets/a.js` becomes `/assets/a.js`. Directories are skipped.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(QUARN_UI_DIST))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), QUARN_UI_DIST).generic_string()] = read(e.path());
  return out;
}

TEST(EmbeddedInterface, EveryBuiltFileIsInTheIndexUnchanged) {
  const fw::AssetTable& table = quarn_embedded_assets();
  auto files = built_files();
  // Without this, an empty build folder would let the loop below pass without checking anything.
  ASSERT_FALSE(files.empty());
  ASSERT_TRUE(files.contains("/index.html"));
  // Equal counts, together with the lookup of each built file below, also rule out entries in the
  // index that the build didn't emit.
  EXPECT_EQ(table.all().size(), files.size());
  for (const auto& [path, bytes] : files) {
    const fw::Asset* a = table.find(path);
    ASSERT_NE(a, nullptr) << path;
    auto plain = fw::decompress(*a);
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(*plain, bytes) << path;
    EXPECT_EQ(a->content_type, fw::content_type_for(path)) << path;
  }
}

TEST(EmbeddedInterface, ScriptHashesMatchTheScriptsAndTheInlineStartUpScript) {
  const fw::AssetTable& table = quarn_embedded_assets();
  auto files = built_files();
  std::set<std::string> script_hashes;
  std::size_t scripts = 0;
  for (const auto& [path, bytes] : files) {
    const fw::Asset* a = table.find(path);
    ASSERT_NE(a, nullptr) << path;
    // A script carries exactly its own hash. HTML is left out of both branches because the page's
    // hash belongs to its inline script and is checked further down; other file types must carry
    // none.
    if (path.ends_with(".js") || path.ends_with(".mjs")) {
      ++scripts;
      EXPECT_EQ(a->csp_hashes, hash_source(bytes)) << path;
      script_hashes.insert(hash_source(bytes));
    } else if (!path.ends_with(".html")) {
      EXPECT_TRUE(a->csp_hashes.empty()) << path;
    }
  }
  EXPECT_GT(scripts, 0u);

  // The page has exactly one inline script (the start-up script), besides its module script file.
  const std::string page = files.at("/index.html");
  // Found by plain search: g++ 12 warns inside <regex> in the sanitizer build.
  std::vector<std::string> inline_bodies;
  // The bare tag matches only scripts without attributes, so a tag with `type` or `src` isn't
  // counted as inline.
  const std::string open = "<script>", close = "</script>";
  for (auto at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    const auto body = at + open.size();
    const auto end = page.find(close, body);
    // Stops before `end - body` is computed from a missing closing tag.
    ASSERT_NE(end, std::string::npos) << "an unclosed inline script";
    inline_bodies.push_back(page.substr(body, end - body));
    // Resumes after the closing tag. With `<script>` at 100 and `</script>` at 150, the body is
    // the 42 characters from 108 and the search goes on at 159.
    at = end + close.size();
  }
  ASSERT_EQ(inline_bodies.size(), 1u);
  // Not null here: the loop above has already asserted a lookup for each built file, this page
  // included.
  const fw::Asset* index = table.find("/index.html");
  EXPECT_EQ(index->csp_hashes, hash_source(inline_bodies[0]));

  // The policy sent with the page: every script hash and the inline one in script-src, styles left alone.
  std::string policy = fw::bridge::page_policy(app::production_policy("https://tools.test https://api.test"),
                                               table.script_hashes(*index));
  // Cuts one directive out of the policy, name included and semicolon excluded. It uses EXPECT
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  auto directive = [&](std::string_view name) {
    auto at = policy.find(std::string(name) + " ");
    EXPECT_NE(at, std::string::npos) << name;
    auto end = policy.find(';', at);
    return policy.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  std::string script_src = directive("script-src");
  for (const std::string& h : script_hashes) EXPECT_NE(script_src.find(h), std::string::npos) << h;
  EXPECT_NE(script_src.find(hash_source(inline_bodies[0])), std::string::npos);
  EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos);
  // An exact match, because browsers ignore 'unsafe-inline' once a directive holds a hash: one
  // added here would block the page's inline styles.
  EXPECT_EQ(directive("style-src"), "style-src 'self' 'unsafe-inline'");
}

TEST(EmbeddedInterface, PoliciesAndCapability) {
  std::string prod = app::production_policy("https://tools.test https://api.test");
  EXPECT_EQ(prod,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://tools.test https://api.test; font-src 'self' data:; "
            "media-src 'self' blob:; connect-src ipc: http://ipc.localhost; frame-src 'none'; object-src 'none'; base-uri 'none'; "
            "form-action 'none'");
  std::string dev = app::development_policy("https://tools.test");
  // The semicolon inside the searched text pins the end of the directive, so an extra source after
  // these would fail too.
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(dev.find("connect-src ipc: http://ipc.localhost 'self' ws://localhost:1420;"), std::string::npos);
  EXPECT_NE(dev.find("media-src 'self' blob:;"), std::string::npos);

  auto cap = app::capability();
  // `main` must match whole, while `popout-*` needs the hyphen: `mainx` and `popout` are both
  // refused.
  struct Case {
    const char* label;
    bool allowed;
  } cases[] = {{"main", true},    {"popout-1", true},           {"popout-x", true},
               {"popout", false}, {"web-1700000000000", false}, {"mainx", false},
               {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(cap.allows(c.label, "window.show"), c.allowed) << c.label;
    EXPECT_EQ(cap.allows_window(c.label), c.allowed) << c.label;
  }
  // An admitted window is still held to the command list.
  EXPECT_FALSE(cap.allows("main", "opener.open_url"));

  auto ctx = app::context("https://tools.test/", "https://api.test", &quarn_embedded_assets());
  ASSERT_EQ(ctx.windows.size(), 1u);
  EXPECT_FALSE(ctx.windows[0].visible);
  EXPECT_EQ(ctx.windows[0].url, "index.html");
  EXPECT_EQ(ctx.updater.endpoint, "https://tools.test/download/latest.json");
  EXPECT_NE(ctx.csp.find("img-src 'self' data: https://tools.test https://api.test;"), std::string::npos);
}

}  // namespace
