#include "src/agent/host_files.hpp"

#include <gtest/gtest.h>

#include "platform/base/text.hpp"
#include "platform/json/fields.hpp"

namespace {

namespace json = platform::json;
namespace hf = remote::host_files;
using remote::host_reply::HostFailure;

// The six required keys; each case adds to them or leaves one out.
const std::string kRequired =
    R"("discussion":"d-1","agent":"claude","project":"~","title":"Fix the build","mode":"ask_first","state":"idle")";

std::string entry(const std::string& extra) { return "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}"; }

json::Node node(const std::string& text) {
  auto n = json::parse_document(text);
  EXPECT_TRUE(n) << text << ": " << (n ? "" : n.error().message);
  return n ? *n : json::Node();
}

std::vector<json::Node> with_neighbours(const std::string& middle) {
  return {node(entry("").replace(15, 3, "d-0")), node(middle), node(entry("").replace(15, 3, "d-9"))};
}

using Listed = platform::base::Result<std::vector<hf::HostDiscussion>, HostFailure>;

std::string shown(const Listed& listed) {
  if (!listed) return "refused " + json::dump(remote::host_reply::to_json(listed.error()));
  json::Record list = json::Record::array();
  for (const auto& d : *listed) list.push_back(hf::to_json(d));
  return json::dump(list);
}

// The list as the document's tree reads it, step by step: what discussions_of answers.
Listed through_the_tree(const std::string& out, const std::string& err, std::optional<std::uint32_t> exit) {
  auto document = hf::document_of(out, err, exit);
  if (!document) return platform::base::unexpected(document.error());
  if (!*document) return platform::base::unexpected(hf::unreadable_discussions());
  auto reply = hf::DiscussionsReply::from(std::move(**document));
  if (!reply) return platform::base::unexpected(hf::unreadable_discussions());
  return hf::discussions_from(reply->discussions());
}

// `out` as relayed; the tree reads it decoded.
void expect_listed_as_the_tree(const std::string& out, const std::string& err, std::optional<std::uint32_t> exit,
                               const std::string& name) {
  EXPECT_EQ(shown(hf::discussions_of(out, err, exit)),
            shown(through_the_tree(platform::base::utf8_lossy(out), err, exit)))
      << name;
}

TEST(HostFiles, EachDiscussionIsReadOnItsOwnAndAnUnreadableOneIsLeftOut) {
  const std::string tokens =
      R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4,"reasoning_tokens":5)";
  struct Case {
    std::string name;
    std::string element;
    bool kept;
  } cases[] = {
      {"the required keys alone", entry(""), true},
      {"keys the record doesn't know", entry(R"("colour":"red","archived_by":{"x":1})"), true},
      {"every optional key null", entry(R"("worktree":null,"session":null,"agent_session":null,"parent":null,
          "branch":null,"pull_request_url":null,"checkout":null,"ports":null,"settled_at":null,"archived_at":null,
          "model":null,"effort":null,"fast":null,"context_window":null,"context_usage":null,"token_usage":null,
          "delegate":null)"),
       true},
      {"archived absent", entry(R"("updated_at_ms":5)"), true},
      {"archived null", entry(R"("archived":null)"), false},
      {"queue null", entry(R"("queue":null)"), false},
      {"forwards null", entry(R"("forwards":null)"), false},
      {"updated_at_ms null", entry(R"("updated_at_ms":null)"), false},
      {"a repeated known key", entry(R"("state":"busy")"), false},
      {"a repeated key inside the parent", entry(R"("parent":{"discussion":"d-2","title":"P","discussion":"d-3"})"),
       false},
      {"a float for an integer", entry(R"("updated_at_ms":1.0)"), false},
      {"a negative integer", entry(R"("updated_at_ms":-1)"), false},
      {"an integer over 64 bits", entry(R"("updated_at_ms":18446744073709551616)"), false},
      {"the largest 64-bit integer", entry(R"("updated_at_ms":18446744073709551615)"), true},
      {"a float in the context usage", entry(R"("context_usage":{"used_tokens":1.5,"window_tokens":2})"), false},
      {"token usage without reasoning_tokens",
       entry(R"("token_usage":{"input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4})"),
       false},
      {"token usage whole", entry(R"("token_usage":{)" + tokens + "}"), true},
      {"a blank title", R"({"discussion":"d-1","agent":"claude","project":"~","title":"  ","mode":"ask_first",
          "state":"idle"})",
       false},
      {"no state", R"({"discussion":"d-1","agent":"claude","project":"~","title":"T","mode":"ask_first"})", false},
      {"an unknown agent", R"({"discussion":"d-1","agent":"robot","project":"~","title":"T","mode":"ask_first",
          "state":"idle"})",
       false},
      {"an unknown mode", R"({"discussion":"d-1","agent":"codex","project":"~","title":"T","mode":"yolo",
          "state":"idle"})",
       false},
      {"a project outside the home folder", R"({"discussion":"d-1","agent":"codex","project":"../x","title":"T",
          "mode":"supervised","state":"idle"})",
       false},
      {"an invalid worktree", entry(R"("worktree":"a b")"), false},
      {"an invalid branch", entry(R"("branch":"-x")"), false},
      {"an unknown effort", entry(R"("effort":"extreme")"), false},
      {"fast as text", entry(R"("fast":"yes")"), false},
      {"a queue entry without text", entry(R"("queue":[{"attachments":[]}])"), false},
      {"a forward without its message", entry(R"("forwards":[{"turn":1,"to":"d-2","title":"P"}])"), false},
      {"a parent without a title", entry(R"("parent":{"discussion":"d-2"})"), false},
      {"a parent relation that isn't text", entry(R"("parent":{"discussion":"d-2","title":"P","relation":3})"), false},
      {"checkout of any JSON", entry(R"("checkout":[1,"two",{"b":1,"a":2}],"ports":7,"delegate":"x")"), true},
      {"not an object", "[\"d-1\",\"claude\"]", false},
  };
  for (const auto& c : cases) {
    const auto read = hf::discussions_from(with_neighbours(c.element));
    ASSERT_EQ(read.size(), c.kept ? 3u : 2u) << c.name;
    EXPECT_EQ(read.front().discussion.text(), "d-0") << c.name;
    EXPECT_EQ(read.back().discussion.text(), "d-9") << c.name;
    // Read straight from the agent's output, the list is the same.
    const std::string reply = "{\"discussions\":[" + entry("").replace(15, 3, "d-0") + "," + c.element + "," +
                              entry("").replace(15, 3, "d-9") + "]}\n";
    expect_listed_as_the_tree(reply, "", 0, c.name);
    EXPECT_EQ(shown(hf::discussions_of(reply, "", 0)), shown(read)) << c.name;
  }
}

TEST(HostFiles, ADiscussionIsWrittenWithAll28KeysInOrder) {
  struct Case {
    std::string name;
    std::string element;
    std::string written;
  } cases[] = {
      {"the required keys alone", entry(""),
       R"({"discussion":"d-1","agent":"claude","project":"~","worktree":null,"session":null,"title":"Fix the build",)"
       R"("mode":"ask_first","agent_session":null,"state":"idle","queue":[],"parent":null,"forwards":[],)"
       R"("branch":null,"pull_request_url":null,"checkout":null,"ports":null,"settled_at":null,"archived":false,)"
       R"("archived_at":null,"model":null,"effort":null,"fast":null,"context_window":null,"context_usage":null,)"
       R"("token_usage":null,"delegate":null,"updated_at_ms":0,"chosen_status":null})"},
      {"every key, in another order",
       R"({"chosen_status":"review","updated_at_ms":17,"delegate":{"z":1,"a":{"y":2,"b":3}},"token_usage":{"reasoning_tokens":5,)"
       R"("input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4},)"
       R"("context_usage":{"window_tokens":200,"used_tokens":100},"context_window":"1m","fast":true,)"
       R"("effort":"xhigh","model":"gpt-5.1","archived_at":"2026-01-02","archived":true,"settled_at":"s",)"
       R"("ports":[{"port":3000,"host":"h"}],"checkout":{"dirty":true,"ahead":2},"pull_request_url":"https://x/1",)"
       R"("branch":"feat/x","forwards":[{"message":"m-1","title":"Other","to":"d-2","turn":4}],)"
       R"("parent":{"relation":"review","title":"Parent","discussion":"d-0"},)"
       R"("queue":[{"text":"next","attachments":[]},{"attachments":[{"name":"a.png"}],"text":"then"}],)"
       R"("state":"working","agent_session":"as-1","mode":"skip_permissions","title":"T","session":"s-1",)"
       R"("worktree":"wt-1","project":"team/app","agent":"opencode","discussion":"d-1","extra":1})",
       R"({"discussion":"d-1","agent":"opencode","project":"team/app","worktree":"wt-1","session":"s-1","title":"T",)"
       R"("mode":"skip_permissions","agent_session":"as-1","state":"working",)"
       R"("queue":[{"text":"next"},{"text":"then","attachments":[{"name":"a.png"}]}],)"
       R"("parent":{"discussion":"d-0","title":"Parent","relation":"review"},)"
       R"("forwards":[{"turn":4,"to":"d-2","title":"Other","message":"m-1"}],"branch":"feat/x",)"
       R"("pull_request_url":"https://x/1","checkout":{"ahead":2,"dirty":true},"ports":[{"host":"h","port":3000}],)"
       R"("settled_at":"s","archived":true,"archived_at":"2026-01-02","model":"gpt-5.1","effort":"xhigh","fast":true,)"
       R"("context_window":"1m","context_usage":{"used_tokens":100,"window_tokens":200},)"
       R"("token_usage":{"input_tokens":1,"output_tokens":2,"cache_read_tokens":3,"cache_write_tokens":4,)"
       R"("reasoning_tokens":5},"delegate":{"a":{"b":3,"y":2},"z":1},"updated_at_ms":17,"chosen_status":"review"})"},
  };
  for (const auto& c : cases) {
    const auto read = hf::discussions_from({node(c.element)});
    ASSERT_EQ(read.size(), 1u) << c.name;
    EXPECT_EQ(json::dump(hf::to_json(read[0])), c.written) << c.name;
    // As a free-form value: the same keys and values, and so the same text once sorted.
    const json::Value value = hf::to_value(read[0]);
    EXPECT_EQ(value, json::Value(hf::to_json(read[0]))) << c.name;
    EXPECT_EQ(json::dump(value), json::dump(json::Value(json::Value::parse(c.written)))) << c.name;
  }
}

// The page's list is streamed from the records: the same text as the trees, in both key orders, item by item and
// as a list.
TEST(HostFiles, AStreamedDiscussionIsTheTextOfItsTree) {
  const std::string cases[] = {
      entry(""),
      entry(R"("pull_request_url":"","branch":"b","queue":[],"forwards":[],"ports":[],)"
            R"("checkout":{},"delegate":null,"settled_at":"","archived_at":"","chosen_status":"done")"),
      entry(R"("title_x":1,"pull_request_url":"q\"\\\/\b\f\n\r\t\u0000\u001f\u007f","settled_at":"é漢😀\u2028",)"
            R"("queue":[{"text":"line\none","attachments":[{"name":"ä.png"},{"name":"b c"}]}],)"
            R"("parent":{"discussion":"d-0","title":"\"q\""},"forwards":[{"turn":18446744073709551615,"to":"d-2",)"
            R"("title":"Ünder \"q\"","message":"m"}],"checkout":{"z":[1.5,-2,1e300,null,true],"a":{"é":"x"}},)"
            R"("token_usage":{"input_tokens":0,"output_tokens":0,"cache_read_tokens":0,"cache_write_tokens":0,)"
            R"("reasoning_tokens":0},"context_usage":{"used_tokens":0,"window_tokens":0},"fast":false,)"
            R"("effort":"low","context_window":"default","updated_at_ms":18446744073709551615)"),
  };
  std::vector<hf::HostDiscussion> all;
  for (const auto& element : cases) {
    auto read = hf::discussions_from({node(element)});
    ASSERT_EQ(read.size(), 1u) << element;
    std::string declared, bytes;
    json::Writer in_order(declared), sorted(bytes, json::Order::bytes);
    hf::write_json(in_order, read[0]);
    hf::write_json(sorted, read[0]);
    EXPECT_EQ(declared, json::dump(hf::to_json(read[0]))) << element;
    EXPECT_EQ(bytes, json::dump(hf::to_value(read[0]))) << element;
    all.push_back(std::move(read[0]));
  }
  for (std::size_t n : {0u, 1u, 3u}) {
    const std::vector<hf::HostDiscussion> some(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    json::Value tree = json::Value::array();
    for (const auto& d : some) tree.push_back(hf::to_value(d));
    std::string text;
    json::Writer w(text, json::Order::bytes);
    json::write_list_to(w, some);
    EXPECT_EQ(text, json::dump(tree)) << n << " discussions";
  }
}

TEST(HostFiles, AChosenStatusIsOneOfThreePlacementsAndAnyOtherValueKeepsTheEntry) {
  struct Case {
    std::string given;  // the key's text in the entry; empty: absent
    std::optional<std::string> read;
  } cases[] = {
      {R"("chosen_status":"review")", "review"},     {R"("chosen_status":"done")", "done"},
      {R"("chosen_status":"unread")", "unread"},     {"", std::nullopt},
      {R"("chosen_status":null)", std::nullopt},     {R"("chosen_status":"automatic")", std::nullopt},
      {R"("chosen_status":"Review")", std::nullopt}, {R"("chosen_status":3)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = hf::discussions_from({node(entry(c.given))});
    ASSERT_EQ(read.size(), 1u) << c.given;
    EXPECT_EQ(read[0].chosen_status, c.read) << c.given;
  }
}

TEST(HostFiles, AParentRelationIsAForkWhenAbsentAndUnknownWhenNew) {
  struct Case {
    std::string parent;
    std::string written;
  } cases[] = {
      {R"({"discussion":"d-2","title":"P"})", R"({"discussion":"d-2","title":"P","relation":"fork"})"},
      {R"({"discussion":"d-2","title":"P","relation":"delegate"})",
       R"({"discussion":"d-2","title":"P","relation":"delegate"})"},
      {R"({"discussion":"d-2","title":"P","relation":"merge"})",
       R"({"discussion":"d-2","title":"P","relation":"unknown"})"},
  };
  for (const auto& c : cases) {
    auto read = json::read<hf::LinkedParent>(node(c.parent));
    ASSERT_TRUE(read) << c.parent << ": " << read.error().message;
    EXPECT_EQ(json::dump(hf::to_json(*read)), c.written);
  }
}

TEST(HostFiles, TheReplyIsOneObjectWithADiscussionsArray) {
  struct Case {
    std::string text;
    std::optional<std::size_t> elements;  // none: unreadable
  } cases[] = {
      {R"({"discussions":[]})", 0},
      {"\n\n  {\"discussions\":[1,{\"a\":1}],\"next\":\"x\"}  \n\n", 2},
      {"", std::nullopt},
      {R"({"discussions":[]} {"discussions":[]})", std::nullopt},
      {R"({"discussions":[]}x)", std::nullopt},
      {R"([[]])", std::nullopt},
      {R"({"sessions":[]})", std::nullopt},
      {R"({"discussions":null})", std::nullopt},
      {R"({"discussions":{}})", std::nullopt},
      {R"({"discussions":[],"discussions":[]})", std::nullopt},
  };
  for (const auto& c : cases) {
    expect_listed_as_the_tree(c.text, "", 0, c.text);
    auto reply = hf::DiscussionsReply::read(c.text);
    if (c.elements) {
      ASSERT_TRUE(reply) << c.text << ": " << reply.error().message;
      EXPECT_EQ(reply->discussions().size(), *c.elements) << c.text;
    } else {
      EXPECT_FALSE(reply) << c.text;
    }
  }
}

std::string failure_line(const std::string& code, const std::string& message, bool absent) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"(","session_absent":)" +
         (absent ? "true" : "false") + "}}";
}

TEST(HostFiles, ARefusalIsReadInItsOrder) {
  const HostFailure outdated = hf::outdated_workstation();
  const HostFailure denied{"forbidden", "Not yours.", true};
  const std::string denied_line = failure_line("forbidden", "Not yours.", true);
  const std::string not_a_verb = failure_line("invalid_input", "'transcript' isn't a session verb.", false);
  struct Case {
    std::string name;
    std::string out;
    std::string err;
    std::optional<std::uint32_t> exit;
    std::optional<HostFailure> refusal;
  } cases[] = {
      {"exit 0 with output", "{\"discussions\":[]}\n", "", 0, std::nullopt},
      {"exit 0 with nothing", "", "", 0, std::nullopt},
      {"exit 0, a failure document on the last line", "line one\n" + denied_line + "\n\n  \n", "", 0, denied},
      {"exit 0, a failure document ending in CR LF", denied_line + "\r\n", "", 0, denied},
      {"exit 0, a failure document before the last line", denied_line + "\nmore\n", "", 0, std::nullopt},
      {"exit 0, the agent doesn't know the verb", not_a_verb + "\n", "", 0, outdated},
      {"exit 0, other invalid input", failure_line("invalid_input", "Bad.", false), "", 0,
       HostFailure{"invalid_input", "Bad.", false}},
      {"exit 1, the verb unknown on standard error", "", "session: 'x' isn't a session verb\n", 1, outdated},
      {"no exit, the verb unknown on standard error", denied_line, "it isn't a session verb", std::nullopt, outdated},
      {"exit 0 ignores standard error", "ok\n", "isn't a session verb", 0, std::nullopt},
      {"exit 2 with nothing", "", "", 2,
       HostFailure{"client_failed", "The session client in your workstation exited with code 2.", false}},
      {"no exit with nothing", "", "", std::nullopt,
       HostFailure{"client_failed", "The session client in your workstation stopped without an exit code.", false}},
      {"exit 3 with lines and standard error", "a\nb\n", "\nerror: error: broke\nmore", 3,
       HostFailure{"client_failed", "broke", false}},
      {"exit 1 with a failure document", denied_line, "error: other", 1, denied},
      {"exit 0, a failure document padded with JSON's white space", " \t" + denied_line + " \r\n", "", 0, denied},
      {"exit 0, a failure document after a form feed", "\f" + denied_line + "\n", "", 0, std::nullopt},
      {"exit 0, a failure document after a no-break space", "\u00a0" + denied_line + "\n", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hf::refusal_of(c.out, c.err, c.exit), c.refusal) << c.name;
    // Reading the output as one document refuses it exactly as the line reader does.
    auto document = hf::document_of(c.out, c.err, c.exit);
    EXPECT_EQ(document ? std::nullopt : std::optional<HostFailure>(document.error()), c.refusal)
        << c.name << " (as a document)";
    expect_listed_as_the_tree(c.out, c.err, c.exit, c.name + " (as a list)");
  }
}

TEST(HostFiles, AnOutputNotRefusedIsReadAsOneDocument) {
  struct Case {
    std::string out;
    std::optional<std::size_t> members;  // none: not one document
  } cases[] = {
      {"{\"discussions\":[]}\n", 1},
      {" \n{\"discussions\":[1],\"next\":2}\r\n\n", 2},
      {"\u00a0{\"discussions\":[]}\u00a0\n", 1},  // trimmed as text, as the list always was
      {"{\"discussions\":[]}\nmore\n", std::nullopt},
      {"ok\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    expect_listed_as_the_tree(c.out, "", 0, c.out);
    auto document = hf::document_of(c.out, "", 0);
    ASSERT_TRUE(document) << c.out;
    if (c.members) {
      ASSERT_TRUE(*document) << c.out << ": " << document->error().message;
      EXPECT_EQ((*document)->members().size(), *c.members) << c.out;
    } else {
      EXPECT_FALSE(*document) << c.out;
    }
  }
}

TEST(HostFiles, TheListReadStraightFromTheOutputIsTheTreesReading) {
  const std::string one = entry(R"("queue":[{"text":"q","attachments":[{"name":"a.png"}]}],"checkout":{"b":1,"a":2},)"
                                R"("parent":{"discussion":"d-0","title":"P"},"chosen_status":"later")");
  const std::string failure = R"("error":{"code":"forbidden","message":"Not yours.","session_absent":false})";
  struct Case {
    std::string name;
    std::string out;
    std::optional<std::uint32_t> exit;
  } cases[] = {
      {"one line", "{\"discussions\":[" + one + "," + one + "]}\n", 0},
      {"other keys before and after the list", "{\"n\":[1,{}],\"discussions\":[" + one + "],\"m\":null}", 0},
      {"a failure key beside the list", "{\"discussions\":[" + one + "]," + failure + "}\n", 0},
      {"a failure key inside an entry", "{\"discussions\":[" + entry(failure) + "]}\n", 0},
      {"a failure key that is no failure", "{\"discussions\":[],\"error\":1}", 0},
      {"the list twice", "{\"discussions\":[],\"discussions\":[" + one + "]}", 0},
      {"two lines", "{\"discussions\":[" + one + "]}\n{\"discussions\":[]}\n", 0},
      {"a failure document after the list", "{\"discussions\":[" + one + "]}\n{" + failure + "}\n", 0},
      {"no-break spaces around it", "\u00a0{\"discussions\":[" + one + "]}\u00a0\n", 0},
      {"a failed exit", "{\"discussions\":[" + one + "]}\n", 1},
      {"no exit", "{\"discussions\":[" + one + "]}\n", std::nullopt},
      {"an entry cut short", "{\"discussions\":[" + one + "," + one.substr(0, 40) + "]}\n", 0},
      // Invalid UTF-8 is read as its replacement, wherever it stands.
      {"invalid UTF-8 in an entry's text",
       "{\"discussions\":[" + one + "," + entry(R"("queue":[{"text":"q)" + std::string("\xC3\x28") + R"("}])") + "]}\n",
       0},
      {"invalid UTF-8 in a key", "{\"n\xFF\":1,\"discussions\":[" + one + "]}\n", 0},
      {"an invalid byte after the list", "{\"discussions\":[" + one + "]}\xFF\n", 0},
      {"invalid UTF-8 in a failure document", "{\"error\":{\"code\":\"x\",\"message\":\"n\xFFo\"}}\n", 0},
  };
  for (const auto& c : cases) expect_listed_as_the_tree(c.out, "", c.exit, c.name);
}

TEST(HostFiles, TheListReadWhileItArrivesIsTheWholeOutputsReading) {
  const std::string a = entry(R"("queue":[{"text":"q]},\"[{\\","attachments":[]}],"k]}\"":"\u005d")");
  const std::string b = entry(R"("checkout":{"b":[1,{"c":"}"}],"a":2},"note":"\\\\")").replace(15, 3, "d-2");
  const std::string c = entry(R"("chosen_status":"done")").replace(15, 3, "d-3");
  const std::string abc = a + "," + b + "," + c;
  const std::string failure = R"("error":{"code":"forbidden","message":"Not yours.","session_absent":false})";
  // An element nested as deep as the document allows there, and one level deeper.
  auto nested = [](std::size_t levels) {
    return entry(R"("delegate":)" + std::string(levels, '[') + std::string(levels, ']'));
  };
  const std::size_t deepest = platform::json::lex::max_depth - 3;  // the object, its list, the element
  struct Case {
    std::string name;
    std::string out;
    std::string err;
    std::optional<std::uint32_t> exit;
    std::size_t read;  // discussions read on the way: none when the output left the usual form
  } cases[] = {
      {"the usual list", "{\"discussions\":[" + abc + "]}\n", "", 0, 3},
      {"an empty list", "{\"discussions\":[]}\n", "", 0, 0},
      {"white space inside the line", "{\"discussions\":[ " + a + " ,\t" + b + "  ] \t}  \r\n\n", "", 0, 2},
      {"an empty list with white space", "{\"discussions\":[ \t ]}", "", 0, 0},
      {"entries that don't read left out",
       "{\"discussions\":[" + a + ",{\"discussion\":\"d-5\"},7,\"x\",null," + c + "]}\n", "", 0, 2},
      {"a failure document", "{" + failure + "}\n", "", 0, 0},
      {"a failure key beside the list", "{\"discussions\":[" + a + "]," + failure + "}\n", "", 0, 1},
      {"another key after the list", "{\"discussions\":[" + abc + "],\"next\":[1]}\n", "", 0, 3},
      {"another key before the list", "{\"n\":1,\"discussions\":[" + a + "]}\n", "", 0, 0},
      {"white space before the list", "{\"discussions\": [" + a + "]}\n", "", 0, 0},
      {"the list twice", "{\"discussions\":[" + a + "],\"discussions\":[]}\n", "", 0, 1},
      {"invalid UTF-8 in an entry", "{\"discussions\":[" + a + "," + entry("\"n\":\"\xC3\x28\"") + "]}\n", "", 0, 0},
      {"an invalid byte after the list", "{\"discussions\":[" + a + "]}\xFF\n", "", 0, 1},
      {"an entry as deep as it may be", "{\"discussions\":[" + a + "," + nested(deepest) + "]}\n", "", 0, 2},
      {"an entry too deep", "{\"discussions\":[" + a + "," + nested(deepest + 1) + "]}\n", "", 0, 0},
      {"an entry cut short", "{\"discussions\":[" + a + ",{\"discussion\":\"d]}\n", "", 0, 1},
      {"a trailing comma", "{\"discussions\":[" + a + ",]}\n", "", 0, 0},
      {"two values in one place", "{\"discussions\":[" + a + " 1]}\n", "", 0, 0},
      {"the object left open", "{\"discussions\":[" + a + "]\n", "", 0, 1},
      {"text after the document", "{\"discussions\":[" + a + "]}x\n", "", 0, 1},
      {"a second document on the line", "{\"discussions\":[" + a + "]}{\"discussions\":[]}", "", 0, 1},
      {"a second line", "{\"discussions\":[" + a + "]}\n{\"discussions\":[]}\n", "", 0, 1},
      {"a line break between entries", "{\"discussions\":[" + a + ",\n" + b + "]}\n", "", 0, 2},
      {"no-break spaces after it", "{\"discussions\":[" + a + "]}\u00a0\n", "", 0, 1},
      {"a failed exit", "{\"discussions\":[" + abc + "]}\n", "error: broke", 1, 3},
      {"no exit", "{\"discussions\":[" + abc + "]}\n", "", std::nullopt, 3},
      {"the verb unknown", "{\"discussions\":[]}\n", "session: 'discussions' isn't a session verb", 2, 0},
  };
  for (const auto& k : cases) {
    const std::string whole = shown(hf::discussions_of(k.out, k.err, k.exit));
    // In two pieces cut at every byte, and a byte at a time; each text fed lives in memory of its own.
    for (std::size_t cut = 0; cut <= k.out.size(); ++cut) {
      hf::DiscussionsReading reading;
      reading.feed(std::string(k.out, 0, cut));
      EXPECT_EQ(shown(reading.finish(k.out, k.err, k.exit)), whole) << k.name << ", cut at " << cut;
    }
    hf::DiscussionsReading reading;
    for (std::size_t size = 1; size <= k.out.size(); ++size) reading.feed(std::string(k.out, 0, size));
    EXPECT_EQ(reading.read_so_far(), k.read) << k.name;
    EXPECT_EQ(shown(reading.finish(k.out, k.err, k.exit)), whole) << k.name << ", a byte at a time";
  }
  // Each discussion is read as soon as the one after it begins, not at the end.
  const std::string usual = "{\"discussions\":[" + abc + "]}\n";
  hf::DiscussionsReading reading;
  reading.feed(usual.substr(0, usual.find(c) + 1));
  EXPECT_EQ(reading.read_so_far(), 2u);
}

TEST(HostFiles, TranscriptLinesLoseTheirEndsAndTheBlankOnesGo) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n\n \n", {}},
      {"one\r\ntwo\n\n   \nthree\r\n", {"one", "two", "three"}},
      {"  padded  \n\tlead\n", {"  padded  ", "\tlead"}},
      {"first\nlast without LF\r", {"first", "last without LF\r"}},
      {"two CRs\r\r\n", {"two CRs\r"}},
      {"a lone CR\n\r\n", {"a lone CR"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hf::transcript_lines(c.output), c.lines) << c.output;
}

TEST(HostFiles, ASessionVerbLineQuotesEveryWord) {
  EXPECT_EQ(hf::session_client("discussions", {}), "'/usr/local/bin/quarn-workstation-agent' 'session' 'discussions'");
  EXPECT_EQ(hf::session_client("transcript", {"--discussion", "it's"}),
            "'/usr/local/bin/quarn-workstation-agent' 'session' 'transcript' '--discussion' 'it'\\''s'");
}

}  // namespace
