/*
 * Tests the bridge's text functions without a window or web view, mostly as inputs with exact
 * expected outputs. Scripts are checked by searching the generated JavaScript for fragments, not
 * by running it, so a change of spacing or quoting in the templates can fail a test while the
 * behaviour stays the same. The last test covers the window and command matching of Capability.
 */
#include "platform/framework/bridge.hpp"

#include <gtest/gtest.h>

#include "platform/framework/framework.hpp"

namespace platform::framework::bridge {
namespace {

// The refused cases each differ from the origin in one way, such as a longer host, a port, another
// host or another scheme. The upper-case scheme is refused because the comparison is by bytes.
TEST(Bridge, OnlyPagesOfTheEmbeddedOriginCount) {
  struct Case {
    const char* uri;
    bool ok;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"app://localhost?view=panel", true},
      {"app://localhost.evil/", false},
      {"app://localhost:8080/", false},
      {"app://other/index.html", false},
      {"https://localhost/", false},
      {"ipc://localhost/x", false},
      {"", false},
      {"APP://localhost/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(on_app_origin(c.uri), c.ok) << c.uri;
}

TEST(Bridge, WindowUrls) {
  EXPECT_EQ(window_url("index.html?view=panel"), "app://localhost/index.html?view=panel");
  EXPECT_EQ(window_url("/index.html"), "app://localhost/index.html");
  EXPECT_EQ(window_url("https://example.com/a"), "https://example.com/a");
  EXPECT_EQ(window_url("dir/page.html"), "app://localhost/dir/page.html");
  // The colon follows a slash, so it belongs to the path and not to a scheme.
  EXPECT_EQ(window_url("a/b:c"), "app://localhost/a/b:c");
  EXPECT_EQ(window_url(""), std::nullopt);
}

TEST(Bridge, IpcCommandNames) {
  EXPECT_EQ(ipc_command("/api_upload"), "api_upload");
  EXPECT_EQ(ipc_command("/a%20b"), "a b");
  EXPECT_EQ(ipc_command("/window.show"), "window.show");
  EXPECT_EQ(ipc_command("/"), std::nullopt);
  EXPECT_EQ(ipc_command("/a/b"), std::nullopt);
  // Cut short after one digit, while the next case has two characters that are not hex; both give
  // nothing rather than a partial name.
  EXPECT_EQ(ipc_command("/a%2"), std::nullopt);
  EXPECT_EQ(ipc_command("/a%zz"), std::nullopt);
  EXPECT_EQ(ipc_command("x"), std::nullopt);
}

TEST(Bridge, EnvelopeKeepsFailureValuesUnchanged) {
  EXPECT_EQ(envelope(true, json::Value()), R"({"ok":true,"v":null})");
  EXPECT_EQ(envelope(false, json::Value("Command x not found")), R"({"ok":false,"v":"Command x not found"})");
  // An object must arrive as an object under v, not as a string holding JSON, because the page
  // rejects with it as it stands.
  json::Value host = {{"code", "timed_out"}, {"message", "m"}, {"session_absent", false}};
  EXPECT_EQ(envelope(false, host), R"({"ok":false,"v":{"code":"timed_out","message":"m","session_absent":false}})");
  // Invalid UTF-8 from outside never breaks the answer.
  EXPECT_EQ(envelope(true, json::Value(std::string("a\xff"))), "{\"ok\":true,\"v\":\"a\xEF\xBF\xBD\"}");
  // A value already written goes in as it is, with or without room before it.
  std::string roomy;
  // The value is 17 characters and its envelope adds 16, so 33 fit within the 64 reserved. The
  // "[]" case below starts without that reservation.
  roomy.reserve(64);
  roomy = R"([{"b":1,"a":"x"}])";
  EXPECT_EQ(envelope(true, std::move(roomy)), R"({"ok":true,"v":[{"b":1,"a":"x"}]})");
  EXPECT_EQ(envelope(true, std::string("[]")), R"({"ok":true,"v":[]})");
}

TEST(Bridge, EventBatchesAreSplitAtTheCapInOrder) {
  // The second entry needs an escape in its name and a replacement character for an invalid byte,
  // so its written length differs from its input: 14 bytes, against 13 for the first and 10 for
  // the third.
  const std::string a = deliver_entry("a", json::Value{{"n", 1}}), b = deliver_entry("b\"", json::Value("x\xff")),
                    c = deliver_entry("c", json::Value());
  EXPECT_EQ(a, R"(["a",{"n":1}])");
  EXPECT_EQ(b, "[\"b\\\"\",\"x\xEF\xBF\xBD\"]");
  const std::string prefix = "window.__core&&window.__core.__deliver([";
  // 40 for the prefix, 2 for the closing "])" and 13 for the entry make 55. Adding 1 + 14 gives
  // the cap of 70 in the second case, where the third entry would need 81.
  const std::size_t one = prefix.size() + 2 + a.size();  // a script holding `a` alone
  struct Case {
    std::size_t cap;
    std::vector<std::string> scripts;
  } cases[] = {
      {kDeliverCap, {prefix + a + "," + b + "," + c + "])"}},
      {one + 1 + b.size(), {prefix + a + "," + b + "])", prefix + c + "])"}},
      {one, {prefix + a + "])", prefix + b + "])", prefix + c + "])"}},
      {1, {prefix + a + "])", prefix + b + "])", prefix + c + "])"}},  // an entry larger than the cap goes alone
  };
  // The pointers refer to the strings above, which must outlive the calls.
  const std::vector<const std::string*> entries{&a, &b, &c};
  for (const Case& k : cases) EXPECT_EQ(deliver_scripts(entries, k.cap), k.scripts) << k.cap;
  // No entries means no script at all, not one with an empty batch.
  EXPECT_TRUE(deliver_scripts({}).empty());
}

TEST(Bridge, PageScriptCarriesTheLabelAsAJsonString) {
  std::string js = page_script("popout-\"x\"");
  EXPECT_NE(js.find(R"(const label = "popout-\"x\"";)"), std::string::npos);
  EXPECT_NE(js.find(R"("ipc://localhost" + '/')"), std::string::npos);
  // A placeholder left behind would be an undefined name when the page runs the script.
  EXPECT_EQ(js.find("__LABEL__"), std::string::npos);
}

// The two scripts meet only through the call and answer events: each must name both, and the same ones.
TEST(Bridge, PageAndBridgeScriptsShareTheirEvents) {
  std::string page = page_script("main");
  std::string bridge = bridge_script();
  EXPECT_NE(page.find(R"(new CustomEvent("__quarn_call")"), std::string::npos);
  EXPECT_NE(bridge.find(R"(addEventListener("__quarn_call")"), std::string::npos);
  EXPECT_NE(bridge.find(R"(new CustomEvent("__quarn_answer")"), std::string::npos);
  EXPECT_NE(page.find(R"(addEventListener("__quarn_answer")"), std::string::npos);
  // The handler is reached from the bridge world only.
  EXPECT_EQ(page.find("messageHandlers"), std::string::npos);
  EXPECT_NE(bridge.find("messageHandlers.__quarn_ipc"), std::string::npos);
}

TEST(Bridge, PagePolicyAddsHashesToScriptSrc) {
  EXPECT_EQ(page_policy("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'", "'sha256-A'"),
            "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self' 'unsafe-inline'");
  // The empty piece after the final semicolon is dropped, so no doubled separator appears before
  // the added directive.
  EXPECT_EQ(page_policy("default-src 'self';", "'sha256-A'"), "default-src 'self'; script-src 'self' 'sha256-A'");
  EXPECT_EQ(page_policy("script-src-elem 'self'; script-src 'self'", "'h'"),
            "script-src-elem 'self'; script-src 'self' 'h'");
  // With no hashes the directive is left alone, without a trailing blank.
  EXPECT_EQ(page_policy("script-src 'self'", ""), "script-src 'self'");
}

TEST(Capability, WindowPatternsAndCommands) {
  // The star stands for any ending, including none: "popout-" matches but "popout" lacks the dash.
  // Labels compare with case, and a window must match as well as the command.
  Capability c{{"main", "popout-*"}, {"window.show", "event.emit"}};
  EXPECT_TRUE(c.allows("main", "window.show"));
  EXPECT_TRUE(c.allows("popout-1", "event.emit"));
  EXPECT_TRUE(c.allows("popout-", "event.emit"));
  EXPECT_FALSE(c.allows("popout", "event.emit"));
  EXPECT_FALSE(c.allows("web-1", "window.show"));
  EXPECT_FALSE(c.allows("Main", "window.show"));
  EXPECT_FALSE(c.allows("main", "window.destroy"));
}

}  // namespace
}  // namespace platform::framework::bridge
