/*
 * Sends raw engine lines through engine_message and to_json and compares the dumped text with the
 * expected text, so key order, omitted keys and refusal wording all count. The helpers build the
 * expected refusals in layers: a bare message, then one with the unreadable prefix, then one for
 * the facts rule. The first test compares whole outputs from a table; the second checks only the
 * prefix and that some reader text follows it.
 */
#include "src/agent/engine_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace remote::engine_message {
namespace {

namespace json = platform::json;

// What the interface receives for one engine line.
std::string through(const std::string& line) { return json::dump(to_json(engine_message(line))); }

// The message goes through json::dump, not into a literal, because some texts hold quotes that
// must be escaped, such as "S" in the entity ID refusal.
std::string refused_with(const std::string& message) {
  json::Record r = json::Record::object();
  r["kind"] = "refused";
  r["message"] = message;
  return json::dump(r);
}
// Adds the fixed prefix, as engine_message does for a line that is neither a readable message nor
// an agent failure. A failure line is expected through refused_with alone, without the prefix.
std::string unreadable(const std::string& reader_text) {
  return refused_with(std::string(kUnreadableEngine) + reader_text);
}
// For "session" the text after the prefix is "A session view must carry the session facts and no
// others.", the refusal of EngineView::checked.
std::string facts_message(const std::string& kind) {
  return unreadable("A " + kind + " view must carry the " + kind + " facts and no others.");
}

// Covers both directions at once: accepted lines show what is normalized on the way out, and
// refused lines show which rule stopped them.
TEST(EngineMessage, LinesToTheInterface) {
  // Each of these three holds just the required keys of its record. They read without a fault on
  // their own, so a refusal in the rows that use them comes from the facts rule and not from a
  // missing field.
  const std::string worktree = R"({"project":"web","folder":"f","path":"/p","size_kib":3})";
  const std::string session = R"({"session":"s","project":"web"})";
  const std::string pr = R"({"branch":"main"})";
  struct Case {
    const char* name;
    std::string line;
    std::string want;
  };
  // Accepted rows give keys out of order, nulls or unknown keys and expect the fixed order with
  // those left out; a size of 0 must still be written, since that field is required. The facts
  // rows cover both ways to break the rule: two sets of facts although one is the view's own, and
  // a single set of another kind. In the snapshot row the first view is good, yet nothing of it is
  // passed on. A repeated sequence is refused, so neither 1 nor 2 wins.
  const Case cases[] = {
      {"resync with its message", R"({"kind":"resync_needed","message":"lost","sequence":4})",
       R"({"kind":"resync_needed","sequence":4,"message":"lost"})"},
      {"resync without a message", R"({"kind":"resync_needed","sequence":4})", unreadable("missing field `message`")},
      {"kind after the other keys", R"({"sequence":1,"views":[],"kind":"snapshot"})",
       R"({"kind":"snapshot","sequence":1,"views":[]})"},
      {"white space after the object", " {\"kind\":\"snapshot\",\"sequence\":0,\"views\":[]} \t",
       R"({"kind":"snapshot","sequence":0,"views":[]})"},
      {"a session view without facts",
       R"({"kind":"view_changed","sequence":2,"view":{"kind":"session","id":"s-1","state":"idle"}})",
       R"({"kind":"view_changed","sequence":2,"view":{"kind":"session","id":"s-1","state":"idle"}})"},
      {"reason null and an extra key are left out",
       R"({"kind":"view_changed","sequence":2,"view":{"x":1,"kind":"session","id":"s-1","state":"idle",)"
       R"("reason":null,"message":"m"}})",
       R"({"kind":"view_changed","sequence":2,"view":{"kind":"session","id":"s-1","state":"idle","message":"m"}})"},
      {"every fact in its order",
       R"({"kind":"snapshot","sequence":9,"views":[{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"size_unread":"u","size_kib":3,"branch":"b","path":"/p","folder":"f","worktree":"t","project":"web"}},)"
       R"({"kind":"session","id":"s","state":"ok","reason":"r","session":{"archive_unread":"a","archive_kib":2,)"
       R"("archived_at":"then","title":"T","pull_request_id":"p","worktree_id":"w","worktree":"t","project":"web",)"
       R"("session":"s"}},{"kind":"pull_request","id":"p","state":"ok","pull_request":{"checks":"c","url":"u",)"
       R"("number":7,"head_commit":"h","branch":"main"}}]})",
       R"({"kind":"snapshot","sequence":9,"views":[{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"project":"web","worktree":"t","folder":"f","path":"/p","branch":"b","size_kib":3,"size_unread":"u"}},)"
       R"({"kind":"session","id":"s","state":"ok","reason":"r","session":{"session":"s","project":"web",)"
       R"("worktree":"t","worktree_id":"w","pull_request_id":"p","title":"T","archived_at":"then","archive_kib":2,)"
       R"("archive_unread":"a"}},{"kind":"pull_request","id":"p","state":"ok","pull_request":{"branch":"main",)"
       R"("head_commit":"h","number":7,"url":"u","checks":"c"}}]})"},
      {"a worktree view with size 0 writes it",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"project":"web","folder":"f","path":"/p","size_kib":0}}})",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"project":"web","folder":"f","path":"/p","size_kib":0}}})"},
      {"a pull request with session facts too",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"pull_request","id":"p","state":"ok","pull_request":)" +
           pr + R"(,"session":)" + session + "}}",
       facts_message("pull_request")},
      {"a pull request with worktree facts alone",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"pull_request","id":"p","state":"ok","worktree":)" +
           worktree + "}}",
       facts_message("pull_request")},
      {"a session with worktree facts",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"session","id":"s","state":"ok","worktree":)" + worktree +
           "}}",
       facts_message("session")},
      {"one bad view fails the whole snapshot",
       R"({"kind":"snapshot","sequence":1,"views":[{"kind":"session","id":"s","state":"ok"},)"
       R"({"kind":"session","id":"s","state":"ok","pull_request":)" +
           pr + "}]}",
       facts_message("session")},
      {"worktree facts without size_kib",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"project":"web","folder":"f","path":"/p"}}})",
       unreadable("missing field `size_kib`")},
      {"a negative size_kib",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"worktree","id":"w","state":"ok","worktree":)"
       R"({"project":"web","folder":"f","path":"/p","size_kib":-1}}})",
       unreadable("invalid value: integer `-1`, expected u64")},
      {"an upper-case entity id",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"session","id":"S","state":"ok"}})",
       unreadable("\"S\" isn't a valid entity ID.")},
      {"an upper-case worktree_id",
       R"({"kind":"view_changed","sequence":1,"view":{"kind":"session","id":"s","state":"ok","session":)"
       R"({"session":"s","project":"web","worktree_id":"W"}}})",
       unreadable("\"W\" isn't a valid entity ID.")},
      {"refused is never read", R"({"kind":"refused","message":"x"})",
       unreadable("unknown variant `refused`, expected one of `snapshot`, `view_changed`, `resync_needed`")},
      {"no kind", R"({"sequence":1})", unreadable("missing field `kind`")},
      {"a sequence twice", R"({"kind":"resync_needed","sequence":1,"sequence":2,"message":"m"})",
       unreadable("duplicate field `sequence`")},
      {"an agent failure line",
       R"({"error":{"code":"host_unavailable","message":"The host is down.","session_absent":true}})",
       refused_with("The host is down.")},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(through(c.line), c.want) << c.name;
}

// The exact reader text is left open here, unlike in the table above, so a change in the JSON
// reader's wording for these lines doesn't break the test.
TEST(EngineMessage, ALineThatIsNotAnObjectIsRefusedWithTheReadersText) {
  // The first four are complete JSON values of the wrong type, and the last is an object cut
  // short, so both type errors and syntax errors are covered.
  for (const std::string line : {"\"snapshot\"", "7", "null", "[]", "{"}) {
    const std::string out = through(line);
    // The prefix is joined to the literal without escaping. This matches the dumped text only
    // while kUnreadableEngine holds no character that JSON must escape, such as a double quote or
    // a backslash.
    EXPECT_TRUE(out.starts_with(R"({"kind":"refused","message":")" + std::string(kUnreadableEngine))) << line << out;
    // unreadable("") is the complete refusal with nothing after the prefix, closing quote and
    // brace included, so even one byte of reader text makes the output longer.
    EXPECT_GT(out.size(), unreadable("").size()) << line << ": the reader's text is missing";
  }
}

}  // namespace
}  // namespace remote::engine_message
