/*
 * Pins the text rules of the agent's checked value types: which strings parse, and what a refusal
 * says. parser<T>() hides each type behind one callable that gives nothing on success and the
 * refusal message otherwise, so the first two tests can walk tables mixing unrelated types. The
 * later tests skip that wrapper and call parse, the JSON reader, the path component check and the
 * probe output reader directly. The tests share no changing state, so their order doesn't matter.
 */
#include "src/agent/ids.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "src/agent/attachments.hpp"
#include "src/agent/checkout_path.hpp"
#include "src/agent/host_vocabulary.hpp"

namespace remote::ids {
namespace {

namespace json = platform::json;

// Parses with T and answers the refusal message, or none when accepted (checking the text is kept as given).
using Parser = std::function<std::optional<std::string>(const std::string&)>;
// Makes a Parser for T. The lambda captures nothing, so the returned function stays valid after
// this call. T needs a static parse whose result tests as a bool, with error().message on failure
// and text() on success.
template <class T>
Parser parser() {
  // The result reads the other way round from parse: a held string means refused, an empty
  // optional means accepted.
  return [](const std::string& text) -> std::optional<std::string> {
    auto r = T::parse(text);
    if (!r) return r.error().message;
    // Runs inside the parser, so each accepted row also checks that nothing was trimmed or
    // rewritten: "  Fix login  " has to come back with its four outer spaces. A mismatch is
    // recorded as a failure, and the text still counts as accepted.
    EXPECT_EQ(r->text(), text);
    return std::nullopt;
  };
}

// One row of the acceptance table. `type` serves the failure output alone, because `parse` no
// longer shows which T it was made for; the two are kept in step by hand.
struct Case {
  const char* type;
  Parser parse;
  std::string text;
  bool accepted;
};

// Repeats `piece` n times, where n counts pieces and not bytes. rep(200, "\xc3\xa9") is 200
// characters in 400 bytes, which lets the tables tell a limit in characters from a limit in bytes.
// With n of 0 the result is empty.
std::string rep(std::size_t n, std::string_view piece) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Where a limit has two rows, one sits at the last accepted length and one just past it, so a
// limit moved by one either way fails. A prefix counts towards the length: "mem_" and 124 more
// make 128 and pass, 125 more make 129 and fail. 200 two-byte characters pass as a title though
// they take 400 bytes, while 4001 of them fail as a prompt because they take 8002 bytes, over the
// 8000 allowed.
TEST(Ids, AcceptsAndRefusesByRule) {
  // The longest workstation ID the table accepts; the row after it adds one byte and has to be
  // refused.
  const std::string a128 = rep(128, "a");
  // A hex escape in a literal takes in all hex digits that follow, so the row with \xc2\x85 is
  // split before its "b"; joined, \x85b would be read as one escape too large for a char. That row
  // and \xc2\x9f are control characters beyond ASCII, and \xe3\x80\x80 is a wide space, so a title
  // of Unicode white space alone counts as blank. The upload ID with its first hyphen one place
  // early keeps the right length, so it tests the hyphen positions and not the size.
  const Case cases[] = {
      // Slugs: bytes, ASCII only, length bounds per member.
      {"WorkstationId", parser<WorkstationId>(), a128, true},
      {"WorkstationId", parser<WorkstationId>(), a128 + "a", false},
      {"WorkstationId", parser<WorkstationId>(), "", false},
      {"WorkstationId", parser<WorkstationId>(), "\xc3\xa9", false},
      {"WorkstationId", parser<WorkstationId>(), "ws_A-9", true},
      {"WorkstationId", parser<WorkstationId>(), "ws 1", false},
      {"WorkstationId", parser<WorkstationId>(), "ws.1", false},
      {"CallId", parser<CallId>(), rep(64, "c"), true},
      {"CallId", parser<CallId>(), rep(65, "c"), false},
      {"TmuxName", parser<TmuxName>(), rep(40, "t"), true},
      {"TmuxName", parser<TmuxName>(), rep(41, "t"), false},
      {"ProcessId", parser<ProcessId>(), rep(240, "p"), true},
      {"ProcessId", parser<ProcessId>(), rep(241, "p"), false},
      {"ViewState", parser<ViewState>(), rep(65, "v"), false},
      // Prefixed slugs.
      {"MemoryId", parser<MemoryId>(), "mem_", true},
      {"MemoryId", parser<MemoryId>(), "mem", false},
      {"MemoryId", parser<MemoryId>(), "MEM_1", false},
      {"MemoryId", parser<MemoryId>(), "mem_" + rep(124, "x"), true},
      {"MemoryId", parser<MemoryId>(), "mem_" + rep(125, "x"), false},
      {"MemoryId", parser<MemoryId>(), "mem_a.b", false},
      {"ApprovalId", parser<ApprovalId>(), "apr_", true},
      {"ApprovalId", parser<ApprovalId>(), "mem_1", false},
      // Entity, model, attachment names.
      {"EntityId", parser<EntityId>(), "0abc_d-e", true},
      {"EntityId", parser<EntityId>(), "_abc", false},
      {"EntityId", parser<EntityId>(), "Abc", false},
      {"EntityId", parser<EntityId>(), rep(65, "e"), false},
      {"ModelId", parser<ModelId>(), "claude-3.5/x:y_z", true},
      {"ModelId", parser<ModelId>(), ".model", false},
      {"ModelId", parser<ModelId>(), "a b", false},
      {"AttachmentName", parser<AttachmentName>(), "Shot 1.png", true},
      {"AttachmentName", parser<AttachmentName>(), " shot.png", false},
      {"AttachmentName", parser<AttachmentName>(), ".env", false},
      {"AttachmentName", parser<AttachmentName>(), "-x", false},
      {"AttachmentName", parser<AttachmentName>(), "_x", false},
      {"AttachmentName", parser<AttachmentName>(), "a/b", false},
      {"AttachmentName", parser<AttachmentName>(), rep(160, "n"), true},
      {"AttachmentName", parser<AttachmentName>(), rep(161, "n"), false},
      {"AttachmentUploadId", parser<AttachmentUploadId>(), "0123abcd-EF45-6789-aBcD-0123456789ef", true},
      {"AttachmentUploadId", parser<AttachmentUploadId>(), "0123abcd-EF45-6789-aBcD-0123456789eg", false},
      {"AttachmentUploadId", parser<AttachmentUploadId>(), "0123abc-dEF45-6789-aBcD-0123456789ef", false},
      {"AttachmentUploadId", parser<AttachmentUploadId>(), "0123abcd-EF45-6789-aBcD-0123456789e", false},
      {"AttachmentUploadId", parser<AttachmentUploadId>(), "0123abcd-EF45-6789-aBcD-0123456789eff", false},
      // Project folders.
      {"ProjectPath", parser<ProjectPath>(), "~", true},
      {"ProjectPath", parser<ProjectPath>(), "~/web", false},
      {"ProjectPath", parser<ProjectPath>(), "web/~", false},
      {"ProjectPath", parser<ProjectPath>(), "web/app", true},
      {"ProjectPath", parser<ProjectPath>(), "web/.git", true},
      {"ProjectPath", parser<ProjectPath>(), "-x/y", true},
      {"ProjectPath", parser<ProjectPath>(), "/web", false},
      {"ProjectPath", parser<ProjectPath>(), "web/", false},
      {"ProjectPath", parser<ProjectPath>(), "web//app", false},
      {"ProjectPath", parser<ProjectPath>(), "web/./app", false},
      {"ProjectPath", parser<ProjectPath>(), "web/..", false},
      {"ProjectPath", parser<ProjectPath>(), "", false},
      {"ProjectPath", parser<ProjectPath>(), "my app", false},
      {"ProjectPath", parser<ProjectPath>(), rep(200, "p"), true},
      {"ProjectPath", parser<ProjectPath>(), rep(201, "p"), false},
      // Checkout file paths.
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "src/my file.txt", true},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), ".GIT/config", true},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), ".gitignore", true},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "/etc/passwd", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "src/", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "src/../x", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), ".git/config", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "a\\b", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "a\tb", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(),
       "a\xc2\x85"
       "b",
       false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "a//b", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), "./a", false},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), rep(4096, "f"), true},
      {"CheckoutFilePath", parser<CheckoutFilePath>(), rep(4097, "f"), false},
      // Checkout directories.
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home/me/web", true},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home/me\\x", true},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home/", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home//me", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home/.git", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/home/..", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "home", false},
      {"CheckoutDirectory", parser<CheckoutDirectory>(), "/a\nb", false},
      // Branch names.
      {"BranchName", parser<BranchName>(), "feature/login-2", true},
      {"BranchName", parser<BranchName>(), "@x", true},
      {"BranchName", parser<BranchName>(), "-x", false},
      {"BranchName", parser<BranchName>(), "x.", false},
      {"BranchName", parser<BranchName>(), "a..b", false},
      {"BranchName", parser<BranchName>(), "a@{b", false},
      {"BranchName", parser<BranchName>(), "@", false},
      {"BranchName", parser<BranchName>(), "a b", false},
      {"BranchName", parser<BranchName>(), "a:b", false},
      {"BranchName", parser<BranchName>(), "a*b", false},
      {"BranchName", parser<BranchName>(), "a?b", false},
      {"BranchName", parser<BranchName>(), "a[b", false},
      {"BranchName", parser<BranchName>(), "a\\b", false},
      {"BranchName", parser<BranchName>(), "a^b", false},
      {"BranchName", parser<BranchName>(), "a~b", false},
      {"BranchName", parser<BranchName>(), "a/.b", false},
      {"BranchName", parser<BranchName>(), "a/b.lock", false},
      {"BranchName", parser<BranchName>(), "a//b", false},
      {"BranchName", parser<BranchName>(), "a/", false},
      {"BranchName", parser<BranchName>(), "", false},
      {"BranchName", parser<BranchName>(), "a\x7f", false},
      {"BranchName", parser<BranchName>(), rep(255, "b"), true},
      {"BranchName", parser<BranchName>(), rep(256, "b"), false},
      // Database object names: anything without control characters.
      {"DatabaseObjectName", parser<DatabaseObjectName>(), " My Table ", true},
      {"DatabaseObjectName", parser<DatabaseObjectName>(), "", false},
      {"DatabaseObjectName", parser<DatabaseObjectName>(), "a\x1b", false},
      {"DatabaseObjectName", parser<DatabaseObjectName>(), rep(1024, "d"), true},
      {"DatabaseObjectName", parser<DatabaseObjectName>(), rep(1025, "d"), false},
      // Plain texts count characters and keep their surrounding white space.
      {"DiscussionTitle", parser<DiscussionTitle>(), "  Fix login  ", true},
      {"DiscussionTitle", parser<DiscussionTitle>(), "   ", false},
      {"DiscussionTitle", parser<DiscussionTitle>(), "\xe3\x80\x80", false},
      {"DiscussionTitle", parser<DiscussionTitle>(), "a\tb", false},
      {"DiscussionTitle", parser<DiscussionTitle>(), "a\nb", false},
      {"DiscussionTitle", parser<DiscussionTitle>(), "a\xc2\x9f", false},
      {"DiscussionTitle", parser<DiscussionTitle>(), rep(200, "\xc3\xa9"), true},
      {"DiscussionTitle", parser<DiscussionTitle>(), rep(201, "\xc3\xa9"), false},
      {"DiscussionTitle", parser<DiscussionTitle>(), "bad \xff byte", false},
      {"SearchPattern", parser<SearchPattern>(), rep(500, "s"), true},
      {"SearchPattern", parser<SearchPattern>(), rep(501, "s"), false},
      {"NoticeText", parser<NoticeText>(), rep(201, "n"), false},
      // Agent prompts count bytes; tab and line feed are allowed, carriage return is not.
      {"AgentPrompt", parser<AgentPrompt>(), "line one\n\tline two", true},
      {"AgentPrompt", parser<AgentPrompt>(), "line\r\n", false},
      {"AgentPrompt", parser<AgentPrompt>(), " \n\t", false},
      {"AgentPrompt", parser<AgentPrompt>(), rep(8000, "p"), true},
      {"AgentPrompt", parser<AgentPrompt>(), rep(4001, "\xc3\xa9"), false},
  };
  for (const auto& c : cases) {
    auto refusal = c.parse(c.text);
    // Accepted means no refusal, hence the negation. The output shows the first 60 bytes of the
    // text, since some rows hold thousands, and gives the full size after it. EXPECT lets the
    // remaining rows run after a failure.
    EXPECT_EQ(!refusal.has_value(), c.accepted) << c.type << " of \"" << c.text.substr(0, 60) << "\" (" << c.text.size()
                                                << " bytes): " << refusal.value_or("accepted");
  }
}

// The wording is compared whole. The noun can't be worked out from the type's name: TmuxName says
// "terminal name", ModelId says "model" and PermissionRequestId says "request ID", so each type
// listed has its own row.
TEST(Ids, RefusalNamesTheKindOfValue) {
  // Unlike a Case, this has no accepted flag: the rows here are all refusals, and `message` is the
  // complete sentence, not a part to search for.
  struct Message {
    Parser parse;
    std::string text;
    std::string message;
  };
  // In the quoting rows, 50 letters and "!" are cut to 40 letters, so the character that caused
  // the refusal isn't shown. 45 two-byte characters are cut to 40 of them, 80 bytes, so the cut
  // counts characters and doesn't split one. A double quote and a line feed come out escaped,
  // while a single quote is left as it is.
  const Message cases[] = {
      {parser<WorkstationId>(), "a b", "\"a b\" isn't a valid workstation ID."},
      {parser<DiscussionId>(), "", "\"\" isn't a valid discussion ID."},
      {parser<MessageId>(), "!", "\"!\" isn't a valid message ID."},
      {parser<WorktreeId>(), "!", "\"!\" isn't a valid worktree ID."},
      {parser<AgentSessionRef>(), "!", "\"!\" isn't a valid agent session ID."},
      {parser<WorkspaceId>(), "!", "\"!\" isn't a valid workspace ID."},
      {parser<PermissionRequestId>(), "!", "\"!\" isn't a valid request ID."},
      {parser<CallId>(), "!", "\"!\" isn't a valid call ID."},
      {parser<DatabaseId>(), "!", "\"!\" isn't a valid database ID."},
      {parser<SavedQueryId>(), "!", "\"!\" isn't a valid saved query ID."},
      {parser<ViewState>(), "!", "\"!\" isn't a valid view state."},
      {parser<TmuxName>(), "!", "\"!\" isn't a valid terminal name."},
      {parser<ProcessId>(), "!", "\"!\" isn't a valid process ID."},
      {parser<MemoryId>(), "m1", "\"m1\" isn't a valid memory ID."},
      {parser<ApprovalId>(), "a1", "\"a1\" isn't a valid approval ID."},
      {parser<EntityId>(), "!", "\"!\" isn't a valid entity ID."},
      {parser<ModelId>(), "!", "\"!\" isn't a valid model."},
      {parser<AttachmentName>(), "!", "\"!\" isn't a valid attachment name."},
      {parser<AttachmentUploadId>(), "!", "\"!\" isn't a valid attachment upload ID."},
      {parser<ProjectPath>(), "~/x", "\"~/x\" isn't a valid project folder."},
      {parser<CheckoutFilePath>(), "/x", "\"/x\" isn't a valid file path."},
      {parser<CheckoutDirectory>(), "x", "\"x\" isn't a valid checkout directory."},
      {parser<BranchName>(), "-x", "\"-x\" isn't a valid branch."},
      {parser<DatabaseObjectName>(), "", "\"\" isn't a valid database name."},
      {parser<DiscussionTitle>(), " ", "\" \" isn't a valid discussion title."},
      {parser<SearchPattern>(), "", "\"\" isn't a valid search pattern."},
      {parser<NoticeText>(), "", "\"\" isn't a valid notification text."},
      {parser<AgentPrompt>(), "", "\"\" isn't a valid agent prompt."},
      // The quoted form: the first 40 characters, escapes inside, nothing marking the cut.
      {parser<WorkstationId>(), rep(50, "x") + "!", "\"" + rep(40, "x") + "\" isn't a valid workstation ID."},
      {parser<WorkstationId>(), rep(45, "\xc3\xa9"), "\"" + rep(40, "\xc3\xa9") + "\" isn't a valid workstation ID."},
      {parser<WorkstationId>(), "say \"hi\"\n", "\"say \\\"hi\\\"\\n\" isn't a valid workstation ID."},
      {parser<WorkstationId>(), "it's", "\"it's\" isn't a valid workstation ID."},
  };
  for (const auto& c : cases) {
    // A text accepted by mistake is compared as the word "accepted", which equals no expected
    // message, so the row fails with a readable difference instead of reading an empty optional.
    EXPECT_EQ(c.parse(c.text).value_or("accepted"), c.message);
  }
}

// The results are dereferenced without a check, which relies on "d-1" and "d-2" being valid
// discussion IDs. `a` and `b` are parsed separately, so their equality comes from the text and not
// from a shared object.
TEST(Ids, ValuesCompareAndPrintAsTheirText) {
  auto a = *DiscussionId::parse("d-1");
  auto b = *DiscussionId::parse("d-1");
  auto c = *DiscussionId::parse("d-2");
  EXPECT_EQ(a, b);
  EXPECT_LT(a, c);
  // Asks for more than equal hashes for equal values: the hash must be that of the bare text, so
  // mixing in a type name or a seed would fail here.
  EXPECT_EQ(std::hash<DiscussionId>{}(a), std::hash<std::string_view>{}("d-1"));
  // The debug form carries the type's name and quotes, unlike text(), so IDs of different kinds
  // with the same text can be told apart in output.
  EXPECT_EQ(a.debug(), "DiscussionId(\"d-1\")");
}

// A JSON string goes through the same rule as parse and is refused with the same message. A value
// of another JSON type is refused with the JSON reader's own type error.
TEST(Ids, ReadFromJsonStringsOnly) {
  // The outer quotes belong to the raw literal and the inner ones to the JSON, so the document
  // read is six characters long, quotes included.
  auto ok = json::read_text<WorkstationId>(R"("ws-1")");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), "ws-1");

  auto bad = json::read_text<WorkstationId>(R"("ws 1")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "\"ws 1\" isn't a valid workstation ID.");

  // The number isn't turned into the text "12" and checked as an ID; its JSON type alone gets it
  // refused.
  auto number = json::read_text<WorkstationId>("12");
  ASSERT_FALSE(number);
  // The expected message is built with the JSON library's own function, so this checks which error
  // is given without fixing its wording here.
  EXPECT_EQ(number.error().message, json::invalid_type(json::Node::unsigned_integer(12), "a string").message);

  // An optional member: null reads as absent and is not checked.
  auto none = json::read_text<std::optional<MemoryId>>("null");
  // There are two layers to look through: this one says the read succeeded, the next line says the
  // value it gave is absent.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// The refused names are matched whole and with their case: ".git" is refused, while ".Git",
// ".github" and "..." are ordinary names. The checkout file path rows agree, refusing
// ".git/config" and accepting ".GIT/config". Project folders are looser, as "web/.git" passes
// there.
TEST(Ids, CheckoutPathComponents) {
  EXPECT_FALSE(checkout_path::is_plain_component(""));
  EXPECT_FALSE(checkout_path::is_plain_component("."));
  EXPECT_FALSE(checkout_path::is_plain_component(".."));
  EXPECT_FALSE(checkout_path::is_plain_component(".git"));
  EXPECT_TRUE(checkout_path::is_plain_component(".Git"));
  EXPECT_TRUE(checkout_path::is_plain_component(".github"));
  EXPECT_TRUE(checkout_path::is_plain_component("..."));
}

// A list can be wrong in two ways at once, and this fixes which one is reported. It matters to
// whoever reads the message: a bad name is named even when the list is also too long.
TEST(Ids, AttachmentNamesReportTheBadNameBeforeTheCount) {
  // Writes a JSON array of `valid` good names, then `last` if it isn't null. `last` is raw JSON
  // and brings its own quotes. names(2, nullptr) gives ["f0.png","f1.png"].
  auto names = [](int valid, const char* last) {
    std::string text = "[";
    // The comma is part of what precedes each item except the first, so no trailing comma has to
    // be removed.
    for (int i = 0; i < valid; ++i) text += (i ? ",\"f" : "\"f") + std::to_string(i) + ".png\"";
    // With no valid names before it, `last` is the first item and gets no comma, which keeps the
    // array well formed.
    if (last) text += std::string(valid ? "," : "") + last;
    return text + "]";
  };
  using attachments::AttachmentNames;
  // Ten is the largest count accepted. Item 9 being "f9.png" shows that the order of the list is
  // kept.
  auto ten = json::read_text<AttachmentNames>(names(10, nullptr));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->items().size(), 10u);
  EXPECT_EQ(ten->items()[9].text(), "f9.png");
  EXPECT_TRUE(json::read_text<AttachmentNames>("[]"));

  // The eleven names are all valid, so the count is the one thing wrong here.
  auto eleven = json::read_text<AttachmentNames>(names(11, nullptr));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message, "A message can carry at most 10 files.");

  // The bad name is the twelfth item, after the limit has already been passed. A reader that gave
  // up at the eleventh item would report the count and fail this check.
  auto twelfth_bad = json::read_text<AttachmentNames>(names(11, "\".hidden\""));
  ASSERT_FALSE(twelfth_bad);
  EXPECT_EQ(twelfth_bad.error().message, "\".hidden\" isn't a valid attachment name.");

  // A lone string isn't taken as a list of one, even though "a.png" would be a valid name.
  EXPECT_FALSE(json::read_text<AttachmentNames>(R"("a.png")"));
}

// An agent is found when a whole line of the output equals its name, and the result has a fixed
// order whatever the order of the lines.
TEST(Ids, InstalledAgentsFromProbeLines) {
  using V = std::vector<Agent>;
  // `output` is the raw text of the probe, line ends included; `agents` is the exact list
  // expected, so order and repeats count.
  struct Probe {
    std::string output;
    V agents;
  };
  // "claude-code" and " codex" find nothing, so neither a prefix nor a padded name is enough. One
  // CR before the LF is dropped: "claude\r\n" matches, while "codex\r\r\n" leaves "codex\r" and
  // doesn't. A last line without a line feed still counts. In the final row codex is printed twice
  // and claude after it, yet the result is claude, codex, opencode, once each.
  const Probe cases[] = {
      {"opencode\nclaude\r\n", {Agent::claude, Agent::opencode}},
      {"claude-code\n", {}},
      {" codex\n", {}},
      {"codex\r", {}},  // a CR not followed by an LF stays part of the line
      {"codex\r\r\n", {}},
      {"codex", {Agent::codex}},
      {"", {}},
      {"codex\nclaude\nopencode\ncodex\n", {Agent::claude, Agent::codex, Agent::opencode}},
  };
  for (const auto& c : cases) EXPECT_EQ(installed_agents(c.output), c.agents) << c.output;
}

}  // namespace
}  // namespace remote::ids
