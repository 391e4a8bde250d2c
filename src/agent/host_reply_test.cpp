/*
 * Checks the agent's records from raw text to the JSON the interface receives, and the failures
 * made without an agent reply. Most tests are tables: a loop runs each row through the code and
 * compares the whole result, so a change in key order, a default or an omitted field shows up as a
 * difference. Reply rows go through reply_from_line and reply_text together, while failure rows
 * compare HostFailure values with its own equality. One further test holds the streaming writer to
 * the text of the tree writer.
 */
#include "src/agent/host_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace remote::host_reply {
// GoogleTest finds this by argument-dependent lookup, so it must stay in HostFailure's own
// namespace; inside the unnamed namespace below it would not be found and a mismatch would print
// less readably. session_absent prints as 0 or 1, as in {x, m, 1}.
void PrintTo(const HostFailure& f, std::ostream* os) {
  *os << "{" << f.code << ", " << f.message << ", " << f.session_absent << "}";
}

namespace {

// A reply line as the interface receives it, or "unreadable".
std::string through(const std::string& line) {
  // Reading and writing are tested as one step, so an expected text shows both what was accepted
  // and how it is written again.
  auto r = reply_from_line(line);
  // The reason for a refusal is dropped here. An "unreadable" row therefore proves that the line
  // is refused, not which rule refused it, so such a row should break just one rule.
  if (!r) return "unreadable";
  return reply_text(*r);
}

// The four keys that are written even for an empty reply. The closing brace is left off so that
// written() can add more keys after them.
constexpr const char* kEmpty = R"({"discussion":null,"state":null,"action":null,"cancelled":[])";

// rest is either empty or starts with its own comma: written("") closes the bare form, and
// written(R"(,"projects":[])") gives the four keys followed by an empty projects list.
std::string written(const std::string& rest) { return std::string(kEmpty) + rest + "}"; }

// The rows fix how each field treats null and empty. Null is refused for the plain lists
// cancelled, approvals and memories, but means absent for the optional fields such as versions,
// memory, projects and commands. An empty approvals or memories list is left out of the output,
// while an empty projects, prompts or commands list is written, because there an empty list and no
// list are different answers.
TEST(HostReply, LinesToTheInterface) {
  struct Case {
    const char* name;
    // A std::string rather than a literal pointer, since some rows are put together at run time
    // from the samples below or from 201 repeated letters.
    std::string line;
    // The complete output text, or "unreadable" when the line must be refused.
    std::string want;
  };
  // Leaves out tool, saved_at and approved_in and carries an unknown key x. The row using it
  // expects "" for tool, null for the other two, no x, and the spaces around the pattern kept.
  const std::string approval = R"({"id":"apr_1","pattern":" git * ","saved_at_sequence":4,"x":[1]})";
  // In a raw string \t stays a backslash and a t, so it is JSON's escape for a tab. The expected
  // text has the same escape, which shows that the tab survives being decoded and encoded again.
  const std::string memory = R"({"id":"mem_1","scope":"project","project":"web","text":"use\ttabs","author":"agent",)"
                             R"("created_at":1,"last_used_at":2})";
  // Several rows sit on a boundary. A memory time of 18446744073709551615, the largest unsigned
  // 64-bit value, passes and one more is refused. The positional form follows the field table,
  // which has 13 entries: a short array leaves the rest at their defaults, and the row with 14
  // elements is refused. A known key given twice is refused, but an unknown key may repeat. The
  // "all keys" row lists its keys backwards, so its expected text proves that output follows the
  // table and not the input.
  const Case cases[] = {
      {"empty object", "{}", written("")},
      {"white space around", " \t{}  ", written("")},
      {"the three texts pass unchecked",
       R"({"discussion":"not an id!","state":"running","action":null,"later":{"a":1}})",
       R"({"discussion":"not an id!","state":"running","action":null,"cancelled":[]})"},
      {"an error key is unknown to a reply", R"({"error":null})", written("")},
      {"cancelled messages", R"({"cancelled":[{"text":"a"},{"text":"b","attachments":[{"name":"../x","y":1}]}]})",
       R"({"discussion":null,"state":null,"action":null,"cancelled":[{"text":"a"},)"
       R"({"text":"b","attachments":[{"name":"../x"}]}]})"},
      {"cancelled null", R"({"cancelled":null})", "unreadable"},
      {"cancelled message without text", R"({"cancelled":[{}]})", "unreadable"},
      {"empty lists of approvals and memories are left out", R"({"approvals":[],"memories":[]})", written("")},
      {"approvals null", R"({"approvals":null})", "unreadable"},
      {"memories null", R"({"memories":null})", "unreadable"},
      {"an approval, absent optionals", R"({"approvals":[)" + approval + "]}",
       written(R"(,"approvals":[{"id":"apr_1","tool":"","pattern":" git * ","saved_at":null,)"
               R"("saved_at_sequence":4,"approved_in":null}])")},
      {"an approval, everything",
       R"({"approvals":[{"id":"apr_2","tool":"Bash","pattern":"ls","saved_at":"yesterday","saved_at_sequence":0,)"
       R"("approved_in":{"title":" Other ","discussion":"d-2","z":0}}]})",
       written(R"(,"approvals":[{"id":"apr_2","tool":"Bash","pattern":"ls","saved_at":"yesterday",)"
               R"("saved_at_sequence":0,"approved_in":{"discussion":"d-2","title":" Other "}}])")},
      {"an approval, null optionals",
       R"({"approvals":[{"id":"apr_1","pattern":"p","saved_at":null,"approved_in":null,"saved_at_sequence":1}]})",
       written(R"(,"approvals":[{"id":"apr_1","tool":"","pattern":"p","saved_at":null,)"
               R"("saved_at_sequence":1,"approved_in":null}])")},
      {"approval tool null", R"({"approvals":[{"id":"apr_1","tool":null,"pattern":"p","saved_at_sequence":1}]})",
       "unreadable"},
      {"approval without sequence", R"({"approvals":[{"id":"apr_1","pattern":"x"}]})", "unreadable"},
      {"approval with a bad identifier", R"({"approvals":[{"id":"apr 1","pattern":"x","saved_at_sequence":1}]})",
       "unreadable"},
      {"approval pattern blank", R"({"approvals":[{"id":"apr_1","pattern":"  ","saved_at_sequence":1}]})",
       "unreadable"},
      {"approved_in without title",
       R"({"approvals":[{"id":"apr_1","pattern":"x","saved_at_sequence":1,"approved_in":{"discussion":"d"}}]})",
       "unreadable"},
      {"approved_in with a key twice",
       R"({"approvals":[{"id":"apr_1","pattern":"x","saved_at_sequence":1,)"
       R"("approved_in":{"discussion":"d","title":"t","title":"u"}}]})",
       "unreadable"},
      {"approved_in with a bad title",
       R"({"approvals":[{"id":"apr_1","pattern":"x","saved_at_sequence":1,"approved_in":{"discussion":"d","title":" "}}]})",
       "unreadable"},
      {"tool of 201 characters",
       R"({"approvals":[{"id":"apr_1","tool":")" + std::string(201, 't') +
           R"(","pattern":"x","saved_at_sequence":1}]})",
       "unreadable"},
      {"a project memory", R"({"memories":[)" + memory + "]}",
       written(R"(,"memories":[{"id":"mem_1","scope":"project","project":"web","text":"use\ttabs",)"
               R"("author":"agent","created_at":1,"last_used_at":2}])")},
      {"a member memory drops a stray project and a null discussion",
       R"({"memory":{"project":"x y","scope":"member","id":"mem_","text":"t","author":"member","discussion":null,)"
       R"("created_at":0,"last_used_at":18446744073709551615}})",
       written(R"(,"memory":{"id":"mem_","scope":"member","text":"t","author":"member","created_at":0,)"
               R"("last_used_at":18446744073709551615})")},
      {"a memory's discussion",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"member","discussion":"d-1",)"
       R"("created_at":0,"last_used_at":0}})",
       written(R"(,"memory":{"id":"mem_1","scope":"member","text":"t","author":"member","discussion":"d-1",)"
               R"("created_at":0,"last_used_at":0})")},
      {"memory without the prefix",
       R"({"memories":[{"id":"m1","scope":"member","text":"t","author":"agent","created_at":1,"last_used_at":2}]})",
       "unreadable"},
      {"project memory without project",
       R"({"memory":{"id":"mem_1","scope":"project","text":"t","author":"agent","created_at":1,"last_used_at":2}})",
       "unreadable"},
      {"project memory with project twice",
       R"({"memory":{"id":"mem_1","scope":"project","project":"a","project":"b","text":"t","author":"agent",)"
       R"("created_at":1,"last_used_at":2}})",
       "unreadable"},
      {"memory with scope twice",
       R"({"memory":{"id":"mem_1","scope":"member","scope":"member","text":"t","author":"agent","created_at":1,)"
       R"("last_used_at":2}})",
       "unreadable"},
      {"memory without scope",
       R"({"memory":{"id":"mem_1","text":"t","author":"agent","created_at":1,"last_used_at":2}})", "unreadable"},
      {"memory author in capitals",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"Agent","created_at":1,"last_used_at":2}})",
       "unreadable"},
      {"memory time negative",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":-1,"last_used_at":2}})",
       "unreadable"},
      {"memory time fractional",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":1.5,"last_used_at":2}})",
       "unreadable"},
      {"memory time with an exponent",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":1e3,"last_used_at":2}})",
       "unreadable"},
      {"memory time quoted",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":"1","last_used_at":2}})",
       "unreadable"},
      {"memory time above 64 bits",
       R"({"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":18446744073709551616,)"
       R"("last_used_at":2}})",
       "unreadable"},
      {"memory text with an escape character",
       R"({"memory":{"id":"mem_1","scope":"member","text":"a\u001b","author":"agent","created_at":1,"last_used_at":2}})",
       "unreadable"},
      {"memory null", R"({"memory":null})", written("")},
      {"versions, defaults", R"({"versions":{"installed":"2.9.0","update_staged":false}})",
       written(R"(,"versions":{"running":null,"running_before":null,"installed":"2.9.0","update_staged":false,)"
               R"("environment_update_staged":false,"capabilities":[]})")},
      {"versions, everything",
       R"({"versions":{"running":"2.8.0","running_before":"2.7.0","installed":"2.9.0","update_staged":true,)"
       R"("environment_update_staged":true,"capabilities":["lists_projects"]}})",
       written(R"(,"versions":{"running":"2.8.0","running_before":"2.7.0","installed":"2.9.0","update_staged":true,)"
               R"("environment_update_staged":true,"capabilities":["lists_projects"]})")},
      {"versions positional", R"({"versions":[null,null,"2.9.0",true]})",
       written(R"(,"versions":{"running":null,"running_before":null,"installed":"2.9.0","update_staged":true,)"
               R"("environment_update_staged":false,"capabilities":[]})")},
      {"versions without installed", R"({"versions":{"update_staged":false}})", "unreadable"},
      {"versions without update_staged", R"({"versions":{"installed":"1"}})", "unreadable"},
      {"versions null", R"({"versions":null})", written("")},
      {"engine intent without code and reason",
       R"({"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"wt-1","accepted":true,"state":"ok"}})",
       written(R"(,"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"wt-1","accepted":true,)"
               R"("state":"ok"})")},
      {"engine intent with a null code",
       R"({"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"wt-1","accepted":false,"state":"no",)"
       R"("code":null,"reason":"busy"}})",
       written(R"(,"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"wt-1","accepted":false,)"
               R"("state":"no","reason":"busy"})")},
      {"engine intent positional", R"({"engine_intent":["archive","session","s1",true,"done","c"]})",
       written(R"(,"engine_intent":{"intent":"archive","entity_kind":"session","entity":"s1","accepted":true,)"
               R"("state":"done","code":"c"})")},
      {"engine intent with an unknown word",
       R"({"engine_intent":{"intent":"explode","entity_kind":"worktree","entity":"w","accepted":true,"state":"x"}})",
       "unreadable"},
      {"engine intent with a capital in the entity",
       R"({"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"W","accepted":true,"state":"x"}})",
       "unreadable"},
      {"empty projects are written", R"({"projects":[]})", written(R"(,"projects":[])")},
      {"projects", R"({"projects":["~","web/app"]})", written(R"(,"projects":["~","web/app"])")},
      {"projects with a bad folder", R"({"projects":["~/x"]})", "unreadable"},
      {"projects null", R"({"projects":null})", written("")},
      {"a draft with only text", R"({"draft":{"text":""}})",
       written(R"(,"draft":{"text":"","context":[],"source":null,"files":[]})")},
      {"a draft with everything",
       R"({"draft":{"files":["../any"],"source":{"z":1,"a":{"y":2,"b":3}},"context":[{"k":"v","c":1},2],"text":"t"}})",
       written(R"(,"draft":{"text":"t","context":[{"c":1,"k":"v"},2],"source":{"a":{"b":3,"y":2},"z":1},)"
               R"("files":["../any"]})")},
      {"draft context null", R"({"draft":{"text":"","context":null}})", "unreadable"},
      {"draft files null", R"({"draft":{"text":"","files":null}})", "unreadable"},
      {"draft without text", R"({"draft":{}})", "unreadable"},
      {"draft source not an object", R"({"draft":{"text":"","source":"x"}})", "unreadable"},
      {"draft null", R"({"draft":null})", written("")},
      {"prompts", R"({"prompts":[{"text":"hi","sent_at":"2024-01-01","n":1}]})",
       written(R"(,"prompts":[{"text":"hi","sent_at":"2024-01-01"}])")},
      {"empty prompts are written", R"({"prompts":[]})", written(R"(,"prompts":[])")},
      {"prompt sent_at as a number", R"({"prompts":[{"text":"hi","sent_at":1}]})", "unreadable"},
      {"commands", R"({"commands":[{"name":"/x","kind":"skill","insert":"/x "}]})",
       written(R"(,"commands":[{"name":"/x","description":"","kind":"skill","insert":"/x "}])")},
      {"empty commands are written", R"({"commands":[]})", written(R"(,"commands":[])")},
      {"commands null carry no list", R"({"commands":null})", written("")},
      {"command without insert", R"({"commands":[{"name":"/x","kind":"skill"}]})", "unreadable"},
      {"all keys in their order",
       R"({"commands":[],"prompts":[],"draft":{"text":"d"},"projects":[],"engine_intent":["retry","worktree","w",)"
       R"(true,"s"],"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":1,)"
       R"("last_used_at":2},"memories":[],"versions":{"installed":"1","update_staged":false},"approvals":[],)"
       R"("cancelled":[],"action":"a","state":"s","discussion":"d"})",
       R"({"discussion":"d","state":"s","action":"a","cancelled":[],"versions":{"running":null,)"
       R"("running_before":null,"installed":"1","update_staged":false,"environment_update_staged":false,)"
       R"("capabilities":[]},"memory":{"id":"mem_1","scope":"member","text":"t","author":"agent","created_at":1,)"
       R"("last_used_at":2},"engine_intent":{"intent":"retry","entity_kind":"worktree","entity":"w",)"
       R"("accepted":true,"state":"s"},"projects":[],"draft":{"text":"d","context":[],"source":null,"files":[]},)"
       R"("prompts":[],"commands":[]})"},
      {"positional reply", R"(["d","s",null,[["gone",[["f.png"]]]]])",
       R"({"discussion":"d","state":"s","action":null,"cancelled":[{"text":"gone","attachments":[{"name":"f.png"}]}]})"},
      {"positional reply too long", R"([null,null,null,[],[],null,[],null,null,null,null,null,null,1])", "unreadable"},
      {"a known key twice", R"({"state":"a","state":"b"})", "unreadable"},
      {"an unknown key twice", R"({"z":1,"z":2})", written("")},
      {"keys are case-sensitive", R"({"State":1})", written("")},
      {"a state of the wrong type", R"({"state":1})", "unreadable"},
      {"trailing text", R"({} x)", "unreadable"},
      {"two documents", R"({}{})", "unreadable"},
      {"not JSON", "done", "unreadable"},
      {"a string", R"("x")", "unreadable"},
      {"nothing", "", "unreadable"},
  };
  // The row's name is added to a mismatch because many rows expect the same text, so the compared
  // values alone would not tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(through(c.line), c.want) << c.name;
}

// A verb's answer is streamed from its reply: the text of the reply's tree, in both key orders.
TEST(HostReply, AStreamedReplyIsTheTextOfItsTree) {
  // The samples cover the bare reply, then strings that need escaping (a quote, a backslash, a
  // line feed, U+0001) next to characters beyond ASCII with nested lists, and last the memory
  // records with the largest 64-bit number. The comparison is between two writers, so no expected
  // text is spelled out; a mistake made by both alike would have to be caught by the table above.
  const std::string lines[] = {
      "{}",
      R"({"discussion":"d-1","state":"q\"\\\n\u0001é😀","action":"","cancelled":[{"text":""},)"
      R"({"text":"b","attachments":[{"name":"ü"}]}],"approvals":[{"id":"apr_2","tool":"Bash","pattern":"ls",)"
      R"("saved_at":"y","saved_at_sequence":0,"approved_in":{"title":" Other ","discussion":"d-2"}}]})",
      R"({"memories":[{"id":"mem_1","scope":"project","project":"web","text":"use\ttabs","author":"agent",)"
      R"("created_at":1,"last_used_at":2}],"memory":{"id":"mem_","scope":"member","text":"t","author":"member",)"
      R"("discussion":"d-1","created_at":0,"last_used_at":18446744073709551615}})",
  };
  for (const auto& line : lines) {
    auto r = reply_from_line(line);
    // ASSERT rather than EXPECT, since *r below needs a value. A line that can't be read ends the
    // test, and the lines after it are not tried.
    ASSERT_TRUE(r) << line;
    std::string declared, bytes;
    // Both writers fill strings declared before them, which therefore outlive them. For "{}" the
    // first keeps the table's order, starting with discussion; the second sorts keys by their
    // bytes and starts with action.
    platform::json::Writer in_order(declared), sorted(bytes, platform::json::Order::bytes);
    write_json(in_order, *r);
    write_json(sorted, *r);
    // A Record keeps the order of the field table, so its text is the match for the writer with
    // the default order.
    EXPECT_EQ(declared, platform::json::dump(to_json(*r))) << line;
    // Wrapping the record in a Value gives a tree that is dumped in byte order of the keys, the
    // match for the sorted writer.
    EXPECT_EQ(bytes, platform::json::dump(platform::json::Value(to_json(*r)))) << line;
  }
}

// Runs the text overload of host_failure, which parses the line and passes the tree to the other
// overload, so both are covered.
TEST(HostReply, FailureLines) {
  struct Case {
    const char* line;
    std::optional<HostFailure> want;
  };
  // In [["x","m",true]] the outer array stands for the failure line with its one field and the
  // inner one for the failure, read as code, message and session_absent. Unknown keys are ignored
  // on both levels, as extra and id show. A repeated known key gives none even when both values
  // are equal. Text after the document already fails in the parser, and a wrong type inside the
  // error makes the line no failure at all instead of a partly filled one.
  const Case cases[] = {
      {R"({"error":{"code":"host_unavailable","message":"Down."}})", HostFailure{"host_unavailable", "Down.", false}},
      {R"({"error":{"code":"x","message":"m","session_absent":true,"extra":1},"id":3})", HostFailure{"x", "m", true}},
      {R"(  {"error":{"code":"x","message":"m","session_absent":false}} )", HostFailure{"x", "m", false}},
      {R"([["x","m",true]])", HostFailure{"x", "m", true}},
      {R"({"error":{"code":"x"}})", std::nullopt},
      {R"({"error":{"message":"m"}})", std::nullopt},
      {R"({"error":{"code":1,"message":"m"}})", std::nullopt},
      {R"({"error":{"code":"x","message":"m","session_absent":"yes"}})", std::nullopt},
      {R"({"error":{"code":"x","message":"m","code":"y"}})", std::nullopt},
      {R"({"error":{"code":"x","message":"m"},"error":{"code":"x","message":"m"}})", std::nullopt},
      {R"({"error":{"code":"x","message":"m"}} trailing)", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"error":"broken"})", std::nullopt},
      {R"({"state":"ok"})", std::nullopt},
      {"not json", std::nullopt},
  };
  // Compares optionals: none equals only none, and two failures must agree in code, message and
  // session_absent.
  for (const auto& c : cases) EXPECT_EQ(host_failure(c.line), c.want) << c.line;
}

TEST(HostReply, FailuresToTheInterface) {
  // session_absent is true here and false in the next check, and both times it is written: a
  // defaulted field without when_given appears in the output even at its default.
  EXPECT_EQ(platform::json::dump(to_json(HostFailure{"x", "Say \"hi\".", true})),
            R"({"code":"x","message":"Say \"hi\".","session_absent":true})");
  EXPECT_EQ(platform::json::dump(to_json(HostFailure::invalid("Bad."))),
            R"({"code":"invalid_input","message":"Bad.","session_absent":false})");
}

TEST(HostReply, TransportFailures) {
  // Spelled out instead of taken from kTimedOutText, so that changing the constant alone makes
  // this test fail.
  const std::string timed_out = "Your workstation took too long to answer. Try again.";
  // Pins the length in bytes, which would catch a stray or look-alike multi-byte character pasted
  // into the sentence.
  ASSERT_EQ(timed_out.size(), 52u);
  // The near misses rule out looser matching. The one with an added space begins with the whole
  // sentence, and the one ending in "!" has the same 52 bytes except the last. An empty text is
  // still a connection failure, with an empty message.
  const std::pair<std::string, const char*> cases[] = {
      {timed_out, "timed_out"},
      {timed_out + " ", "connection"},
      {"Your workstation took too long to answer. Try again!", "connection"},
      {"The call was cancelled.", "connection"},
      {"", "connection"},
  };
  for (const auto& [text, code] : cases) {
    auto f = HostFailure::connection(text);
    // The braces are wrapped in parentheses because the macro would otherwise take the commas
    // between them as separate arguments. The message must be the given text unchanged, whichever
    // code was chosen.
    EXPECT_EQ(f, (HostFailure{code, text, false})) << text;
  }
}

TEST(HostReply, ClientFailures) {
  struct Case {
    std::string stderr_bytes;
    // No value stands for a client that ended without an exit code, which is different from code 0
    // and has its own sentence.
    std::optional<std::uint32_t> exit;
    std::string message;
  };
  // Standard error wins over the exit code whenever it has a line that is not blank. The prefix
  // match is exact: "Error: kept" stays whole, and "error:  spaced" loses one space and keeps the
  // other. The row built from 301 letters swaps the first two for the two bytes of é, leaving 301
  // bytes but 300 characters. It comes back uncut, where a limit in bytes would drop the last e.
  // The row of 400 letters shows the cut itself.
  const Case cases[] = {
      {"\n  \n\t\n", 3, "The session client in your workstation exited with code 3."},
      {"", 0, "The session client in your workstation exited with code 0."},
      {"", 4294967295u, "The session client in your workstation exited with code 4294967295."},
      {" \r\n", std::nullopt, "The session client in your workstation stopped without an exit code."},
      {"error: error: broken pipe\nmore", 1, "broken pipe"},
      {"error:  spaced", 1, " spaced"},
      {"Error: kept", 1, "Error: kept"},
      {"\n\n  warning: x  \r\nnext", 1, "warning: x"},
      {std::string(400, 'e') + "\n", 1, std::string(300, 'e')},
      {std::string(301, 'e').replace(0, 2, "\xc3\xa9"), 1, "\xc3\xa9" + std::string(299, 'e')},
      {"bad \xff byte", std::nullopt, "bad \xef\xbf\xbd byte"},
      {"error: ", 1, "error:"},  // the line is trimmed before the prefix is looked for
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes of the input go into the mismatch text, which keeps the rows with
    // hundreds of letters readable.
    EXPECT_EQ(client_failure(c.stderr_bytes, c.exit), (HostFailure{"client_failed", c.message, false}))
        << c.stderr_bytes.substr(0, 40);
  }
}

TEST(HostReply, FirstLine) {
  // Blank lines are skipped whether they end in LF or CRLF, and output with nothing else gives
  // none, not an empty string. In "a\r\r\n" both carriage returns go, since trimming takes the
  // whole run. The space after \x83 in the Unicode row also ends the hex escape; without it the
  // following a would be read as another hex digit.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},
      {"\n \n\r\n", std::nullopt},
      {"  {}  \r\n{\"x\":1}\n", "{}"},
      {"\n\xe2\x80\x83 a \xe2\x80\x83\nb", "a"},  // Unicode white space trimmed
      {"a\r\r\n", "a"},
      {"\xff\n", "\xef\xbf\xbd"},
  };
  // The expected value is an optional too, so a row can tell no line from a line with text.
  for (const auto& [output, line] : cases) EXPECT_EQ(first_line(output), line) << output;
}

}  // namespace
}  // namespace remote::host_reply
