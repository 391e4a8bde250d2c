/*
 * Pins down, byte for byte, what the agent commands turn into: the argument words of the verbs,
 * their shell quoting, the JSON documents for standard input, and the texts with which bad values
 * are refused. Fixtures are built through the types' own parse functions, a typed HostCommand goes
 * through host_invocation, and the resulting args, command_line() and stdin_text are compared with
 * literals. The args hold plain words and quoting comes in only with command_line(), so the two
 * are tested apart. Two tests run a real shell through popen and so need a POSIX system with
 * printf.
 */
#include "src/agent/host_call.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/agent/agent_script.hpp"
#include "src/agent/quote.hpp"

namespace remote::host_call {
namespace {

namespace json = platform::json;
namespace hv = host_vocabulary;
using Words = std::vector<std::string>;

// Builds a checked value from a literal through the type's own parse, so a fixture obeys the
// type's rules. ADD_FAILURE is used because gtest's fatal assertions only work in functions that
// return void.
template <class T>
T id(std::string text) {
  auto r = T::parse(std::move(text));
  if (!r) ADD_FAILURE() << "bad fixture: " << r.error();
  return std::move(*r);
}
// The result is dereferenced unchecked, so n must be at least 1.
TurnSequence turn(std::uint64_t n) { return *TurnSequence::parse(n); }
// Unchecked as well: the text has to fit the input limit. An empty note is valid and stands for no
// note.
HostNote note(std::string text) { return *HostNote::parse(std::move(text)); }

// Skips the program, "session" and the verb. The caller must have made sure that there are at
// least three words, since stepping past the end is undefined.
Words words_after_verb(const HostInvocation& inv) { return Words(inv.args.begin() + 3, inv.args.end()); }

// Sets just the fields that a start can't do without; the tests add optional ones to a copy. The
// title holds a space and an apostrophe on purpose: in args it must stay one raw word, with no
// quoting yet.
HostCommand::Start minimal_start() {
  return HostCommand::Start{.discussion = id<ids::DiscussionId>("d-1"),
                            .agent = ids::Agent::codex,
                            .project = id<ids::ProjectPath>("web/app"),
                            .title = id<ids::DiscussionTitle>("Fix it's login"),
                            .mode = hv::Mode::ask_first};
}

// Plain words are quoted too, so no word depends on a judgement of whether it needs quotes. A verb
// without an input document leaves stdin_text unset, which is not the same as empty.
TEST(HostCall, InterruptIsFiveQuotedWords) {
  auto inv = host_invocation({HostCommand::Interrupt{id<ids::DiscussionId>("d-1")}});
  EXPECT_EQ(inv.command_line(), "'/usr/local/bin/quarn-workstation-agent' 'session' 'interrupt' '--discussion' 'd-1'");
  EXPECT_FALSE(inv.stdin_text);
}

// One row per verb or variant of a verb, each run through host_invocation and compared word by
// word. A new flag or a changed order has to be entered here, because the comparison is exact.
TEST(HostCall, WordsOfEveryVerb) {
  using C = HostCommand;
  auto d = [] { return id<ids::DiscussionId>("d-1"); };

  // Sets the optional fields together, so that this row fixes the order of the flags among each
  // other.
  auto full = minimal_start();
  full.worktree = id<ids::WorktreeId>("wt-1");
  full.branch = id<ids::BranchName>("feat/x");
  // Present but empty: the flag is still expected, followed by an empty word. Being set decides,
  // not having content.
  full.pull_request_url = "";
  full.session = id<ids::DiscussionId>("s-1");
  // A fork is written as a resume plus a marker: "--resume as-1 --fork". The resumed row below
  // expects the same pair without "--fork".
  full.origin = Origin{Origin::Kind::fork, id<ids::AgentSessionRef>("as-1")};
  full.choice = ModelChoice{id<ids::ModelId>("m-1"), hv::Effort::max, true, hv::ContextWindow::one_m};
  full.agent_style = hv::AgentStyle::explanatory;
  full.memories = hv::MemorySelection::member;
  // The first three become bare flags, while checkout_automatic becomes two words,
  // "--checkout-mode automatic".
  full.run = full.prepare_only = full.generate_title = full.checkout_automatic = true;
  full.link = DiscussionLink{id<ids::DiscussionId>("p-1"), hv::StartedRelation::review};

  auto resumed = minimal_start();
  resumed.origin = Origin{Origin::Kind::resume, id<ids::AgentSessionRef>("as-1")};
  // Sets one switch alone, to show that it doesn't bring the other switches with it.
  auto run_only = minimal_start();
  run_only.run = true;

  // The name only labels failures. The flags are the words after the verb, unquoted and in order.
  struct Case {
    const char* name;
    HostCommand command;
    std::string verb;
    Words flags;
  };
  // A false switch such as run or drop leaves no word, but a model choice's fast is optional and
  // writes "--fast=false" when set to false. Numbers are plain decimals up to the largest 64-bit
  // value, and zero is written out: a follow from the start is "--after 0". A rewind to the
  // beginning is "--through 0", a number no finished turn can have, so the two can't be confused.
  // Message texts never show up among the flags; they travel in the input document.
  Case cases[] = {
      {"start, required fields only",
       {minimal_start()},
       "start",
       {"--discussion", "d-1", "--agent", "codex", "--project", "web/app", "--title", "Fix it's login", "--mode",
        "ask_first"}},
      {"start, everything",
       {full},
       "start",
       {"--discussion",
        "d-1",
        "--agent",
        "codex",
        "--project",
        "web/app",
        "--title",
        "Fix it's login",
        "--mode",
        "ask_first",
        "--worktree",
        "wt-1",
        "--branch",
        "feat/x",
        "--pull-request-url",
        "",
        "--session",
        "s-1",
        "--resume",
        "as-1",
        "--fork",
        "--model",
        "m-1",
        "--effort",
        "max",
        "--fast",
        "--context-window",
        "1m",
        "--agent-style",
        "Explanatory",
        "--memories",
        "member",
        "--run",
        "--prepare-only",
        "--generate-title",
        "--checkout-mode",
        "automatic",
        "--parent",
        "p-1",
        "--relation",
        "review"}},
      {"start, resumed",
       {resumed},
       "start",
       {"--discussion", "d-1", "--agent", "codex", "--project", "web/app", "--title", "Fix it's login", "--mode",
        "ask_first", "--resume", "as-1"}},
      {"start, run only",
       {run_only},
       "start",
       {"--discussion", "d-1", "--agent", "codex", "--project", "web/app", "--title", "Fix it's login", "--mode",
        "ask_first", "--run"}},
      {"fork",
       {C::Fork{d(), id<ids::DiscussionId>("d-0"), turn(12), id<ids::DiscussionTitle>("T"), false}},
       "fork",
       {"--discussion", "d-1", "--from", "d-0", "--turn", "12", "--title", "T"}},
      {"fork, run",
       {C::Fork{d(), id<ids::DiscussionId>("d-0"), turn(1), id<ids::DiscussionTitle>("T"), true}},
       "fork",
       {"--discussion", "d-1", "--from", "d-0", "--turn", "1", "--title", "T", "--run"}},
      {"send",
       {C::Send{d(), *HostMessage::parse("hi"), {}, std::nullopt, {}, std::nullopt, hv::Delivery::queue}},
       "send",
       {"--discussion", "d-1", "--delivery", "queue"}},
      {"send, choice and forward",
       {C::Send{d(),
                *HostMessage::parse("hi"),
                {},
                std::nullopt,
                ModelChoice{std::nullopt, hv::Effort::low, false, hv::ContextWindow::default_},
                ForwardedAnswer{id<ids::DiscussionId>("d-9"), turn(18446744073709551615ull)},
                hv::Delivery::now}},
       "send",
       {"--discussion", "d-1", "--delivery", "now", "--effort", "low", "--fast=false", "--context-window", "default",
        "--from", "d-9", "--turn", "18446744073709551615"}},
      {"interrupt", {C::Interrupt{d()}}, "interrupt", {"--discussion", "d-1"}},
      {"answer",
       {C::Answer{d(), id<ids::PermissionRequestId>("r-1"), hv::Decision::allow_for_discussion, note(""), {}}},
       "answer",
       {"--discussion", "d-1", "--request", "r-1", "--decision", "allow_for_discussion"}},
      {"approvals", {C::Approvals{d()}}, "approvals", {"--discussion", "d-1"}},
      {"revoke",
       {C::Revoke{d(), id<ids::ApprovalId>("apr_1"), false}},
       "revoke",
       {"--discussion", "d-1", "--approval", "apr_1"}},
      {"revoke, stops turn",
       {C::Revoke{d(), id<ids::ApprovalId>("apr_1"), true}},
       "revoke",
       {"--discussion", "d-1", "--approval", "apr_1", "--stops-turn"}},
      {"follow", {C::Follow{d(), 0}}, "follow", {"--discussion", "d-1", "--after", "0"}},
      {"follow, after", {C::Follow{d(), 43}}, "follow", {"--discussion", "d-1", "--after", "43"}},
      {"watch", {C::Watch{}}, "watch", {}},
      {"engine_watch", {C::EngineWatch{}}, "engine_watch", {}},
      {"engine_intent, discussion",
       {C::EngineIntent{engine_intent::EngineIntent::archive,
                        engine_view::EntityKind::session,
                        {engine_intent::IntentSubject::Discussion{d()}},
                        false}},
       "engine_intent",
       {"--intent", "archive", "--entity-kind", "session", "--discussion", "d-1"}},
      {"engine_intent, entity",
       {C::EngineIntent{engine_intent::EngineIntent::remove_worktree,
                        engine_view::EntityKind::worktree,
                        {engine_intent::IntentSubject::Entity{id<ids::EntityId>("wt_1")}},
                        true}},
       "engine_intent",
       {"--intent", "remove_worktree", "--entity-kind", "worktree", "--entity", "wt_1", "--stops-turn"}},
      {"update_now", {C::UpdateNow{}}, "update_now", {}},
      {"projects", {C::Projects{}}, "projects", {}},
      {"version", {C::Version{}}, "version", {}},
      {"draft_save", {C::DraftSave{d(), {}}}, "draft_save", {"--discussion", "d-1"}},
      {"draft_read", {C::DraftRead{d()}}, "draft_read", {"--discussion", "d-1"}},
      {"prompts", {C::Prompts{}}, "prompts", {}},
      {"commands, discussion",
       {C::Commands{{host_drafts::CommandsTarget::Discussion{d()}}}},
       "commands",
       {"--discussion", "d-1"}},
      {"commands, agent in project",
       {C::Commands{{host_drafts::CommandsTarget::AgentProject{ids::Agent::claude, id<ids::ProjectPath>("~")}}}},
       "commands",
       {"--agent", "claude", "--project", "~"}},
      {"rename",
       {C::Rename{d(), id<ids::DiscussionTitle>(" New ")}},
       "rename",
       {"--discussion", "d-1", "--title", " New "}},
      {"unqueue",
       {C::Unqueue{d(), id<ids::MessageId>("m-1"), false}},
       "unqueue",
       {"--discussion", "d-1", "--message", "m-1"}},
      {"unqueue, drop",
       {C::Unqueue{d(), id<ids::MessageId>("m-1"), true}},
       "unqueue",
       {"--discussion", "d-1", "--message", "m-1", "--drop"}},
      {"rewind, through",
       {C::Rewind{d(), {host_chat_edits::RewindTarget::Through{turn(7)}}, false}},
       "rewind",
       {"--discussion", "d-1", "--through", "7"}},
      {"rewind, beginning",
       {C::Rewind{d(), {host_chat_edits::RewindTarget::Beginning{}}, true}},
       "rewind",
       {"--discussion", "d-1", "--through", "0", "--stops-turn"}},
      {"rewind, undo",
       {C::Rewind{d(), {host_chat_edits::RewindTarget::Undo{}}, false}},
       "rewind",
       {"--discussion", "d-1", "--undo"}},
      {"set_status",
       {C::SetStatus{d(), host_chat_edits::ChosenStatus::unread}},
       "set_status",
       {"--discussion", "d-1", "--status", "unread"}},
  };
  // Not const, because each command is moved out of its row.
  for (auto& c : cases) {
    // Taken from the command before it is moved away below. These three verbs carry a document
    // even when it is empty, as with the answer row, whose note and answers are both empty.
    bool has_input = std::holds_alternative<C::Send>(c.command.verb) ||
                     std::holds_alternative<C::Answer>(c.command.verb) ||
                     std::holds_alternative<C::DraftSave>(c.command.verb);
    auto inv = host_invocation(std::move(c.command));
    // Fatal, unlike the checks after it: the indexing below and words_after_verb both need three
    // words. A verb without flags, such as watch, has exactly three.
    ASSERT_GE(inv.args.size(), 3u) << c.name;
    EXPECT_EQ(inv.args[0], "/usr/local/bin/quarn-workstation-agent") << c.name;
    EXPECT_EQ(inv.args[1], "session") << c.name;
    EXPECT_EQ(inv.args[2], c.verb) << c.name;
    // Compares number, order and content at once, so a surplus word fails as surely as a missing
    // one.
    EXPECT_EQ(words_after_verb(inv), c.flags) << c.name;
    // Checks only whether there is a document; InputDocumentsByteForByte checks what such
    // documents hold.
    EXPECT_EQ(inv.stdin_text.has_value(), has_input) << c.name;
  }
}

// The braces fill a ModelChoice in the order model, effort, fast, context window.
TEST(HostCall, ChoiceFlagsOnlyForWhatIsSet) {
  EXPECT_EQ(choice_flags({}), Words{});
  // An explicit false must reach the command line, or it would look the same as no choice at all.
  EXPECT_EQ(choice_flags({std::nullopt, std::nullopt, false, std::nullopt}), Words{"--fast=false"});
  // The slash and the colon stay inside one word; nothing splits or escapes the model here.
  EXPECT_EQ(choice_flags({id<ids::ModelId>("a/b:c"), std::nullopt, true, std::nullopt}),
            (Words{"--model", "a/b:c", "--fast"}));
  EXPECT_EQ(stops_turn_flag(false), Words{});
  EXPECT_EQ(stops_turn_flag(true), Words{"--stops-turn"});
  // The name is given without its dashes. A value that itself begins with a dash stays a separate
  // word after the flag.
  EXPECT_EQ(flag("title", "-x"), (Words{"--title", "-x"}));
}

// A single-quoted shell string can't contain a single quote, so each one closes the string, adds
// an escaped quote and opens it again: it's becomes 'it', \' and 's' joined together. Everything
// else stays as it is, since the shell expands nothing between single quotes.
TEST(Quote, SingleQuotesEveryWord) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$HOME `id` \"x\" \\", "'$HOME `id` \"x\" \\'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(quote::sh_quote(word), quoted);
}

// The shell must hand every word back unchanged, whatever it holds.
TEST(Quote, WordsSurviveARealShell) {
  // Covers splitting (spaces, tab, line feed), expansion ($, backticks, *, ~), operators, quotes,
  // backslashes, an empty word and multi-byte UTF-8. If ";exit 3;" got out of its quotes it would
  // end the shell with status 3. No word holds a NUL, which an argument can't carry.
  const Words words = {"it's",        "",
                       "two  spaces", "line\nfeed",
                       "tab\there",   "$HOME",
                       "`id`",        "$(id)",
                       "\\back",      "\"dq\"",
                       "-x",          "'",
                       "''",          "*",
                       "~",           ";exit 3;",
                       "a'b'c",       "\xc3\xa9\xe6\x97\xa5",
                       "trail\\",     "!$#&|<>(){}",
                       "\r"};
  // printf repeats its format for each argument left, so every word comes back followed by a NUL
  // byte. A line feed wouldn't do as the separator, because one of the words contains it. The
  // doubled backslash leaves \000 for printf itself to turn into the byte.
  HostInvocation inv{{"printf", "%s\\000"}, std::nullopt};
  inv.args.insert(inv.args.end(), words.begin(), words.end());
  FILE* pipe = ::popen(inv.command_line().c_str(), "r");  // runs the line with /bin/sh -c
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  // Appends by count, since the output is full of NUL bytes and a C-string append would stop at
  // the first.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // Zero means that the shell and printf ended normally with status 0.
  ASSERT_EQ(::pclose(pipe), 0);
  Words got;
  // Each NUL ends a word, so an empty word shows as two NULs in a row. With "it's" first, the NUL
  // at 4 gives that word; the search then starts at 5, finds a NUL right there and gives "", and
  // goes on from 6.
  for (std::size_t start = 0, nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 1) {
    got.push_back(out.substr(start, nul - start));
  }
  EXPECT_EQ(got, words);
}

// $HOME stands in double quotes so that the shell expands it without splitting the result, and the
// rest in single quotes so that it stays literal. The project "~" is the home folder itself in
// project_dir, but in worktree_dir it is the name of a real folder, which the quotes keep from
// being expanded.
TEST(AgentScript, FolderExpressions) {
  EXPECT_EQ(agent_script::project_dir(id<ids::ProjectPath>("~")), "\"$HOME\"");
  EXPECT_EQ(agent_script::project_dir(id<ids::ProjectPath>("web/app")), "\"$HOME\"/'web/app'");
  EXPECT_EQ(agent_script::worktree_dir(id<ids::ProjectPath>("~"), id<ids::WorktreeId>("wt-1")),
            "\"$HOME\"/.quarn/worktrees/'~'/'wt-1'");
  EXPECT_EQ(agent_script::worktree_dir(id<ids::ProjectPath>("a/b"), id<ids::WorktreeId>("w")),
            "\"$HOME\"/.quarn/worktrees/'a/b'/'w'");
}

TEST(HostCall, FolderExpressionsResolveInAShell) {
  // The home folder has a space in it, to show that neither expression is split. The semicolon
  // matters: as a mere prefix to printf, the assignment would come too late for the $HOME in its
  // arguments. The format has no separator, so the two paths come out joined, as the expected text
  // below shows.
  std::string line = "HOME='/tmp/h o'; printf '%s' " + agent_script::project_dir(id<ids::ProjectPath>("a.b/c-d")) +
                     " " + agent_script::worktree_dir(id<ids::ProjectPath>("~"), id<ids::WorktreeId>("w"));
  FILE* pipe = ::popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[256] = {};
  // One call is enough, because fread keeps reading until the count is reached or the output ends.
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(std::string(buf, n), "/tmp/h o/a.b/c-d/tmp/h o/.quarn/worktrees/~/w");
}

// Compares whole documents as text rather than parsed, so key order, left-out keys and escapes are
// all fixed.
TEST(HostCall, InputDocumentsByteForByte) {
  // The escaping of the documents: short escapes for five controls, \u00xx for the rest, DEL and UTF-8 raw.
  EXPECT_EQ(stdin_json("q\" b\\ \b\t\n\f\r \x01\x1f \x7f \xc3\xa9"),
            "{\"text\":\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f \xc3\xa9\"}");
  EXPECT_EQ(stdin_json(""), R"({"text":""})");

  std::vector<ids::AttachmentName> names = {id<ids::AttachmentName>("a.png"), id<ids::AttachmentName>("b c.txt")};
  // Without an ID or attachments those keys are left out, while "text" is written even when empty,
  // as the next check shows.
  EXPECT_EQ(message_stdin("hi", {}, std::nullopt), R"({"text":"hi"})");
  EXPECT_EQ(message_stdin("", names, id<ids::MessageId>("m-1")),
            R"({"id":"m-1","text":"","attachments":["a.png","b c.txt"]})");

  // Three shapes of answer: an option with a padded text, a text alone, and options with a blank
  // text. The expected document has the first text trimmed, no "selected" for the second and no
  // "text" for the third. "A" and "a" count as two options.
  auto answers = *host_answers::QuestionAnswers::check({
      *host_answers::QuestionAnswer::check(
          {*host_answers::QuestionId::parse("q1"), {*host_answers::OptionLabel::parse("Yes")}, "  because  "}),
      *host_answers::QuestionAnswer::check({*host_answers::QuestionId::parse("q2"), {}, "typed"}),
      *host_answers::QuestionAnswer::check(
          {*host_answers::QuestionId::parse("q3"),
           {*host_answers::OptionLabel::parse("A"), *host_answers::OptionLabel::parse("a")},
           " "}),
  });
  // With neither a note nor answers the document is no bytes at all, not an empty object. An empty
  // note beside answers drops its key, unlike the text of a message.
  EXPECT_EQ(answer_stdin(note(""), {}), "");
  EXPECT_EQ(answer_stdin(note("careful"), {}), R"({"text":"careful"})");
  EXPECT_EQ(answer_stdin(note(""), answers.items()),
            R"({"answers":[{"question":"q1","selected":["Yes"],"text":"because"},{"question":"q2","text":"typed"},)"
            R"({"question":"q3","selected":["A","a"]}]})");
  // The first 24 characters reach just into the first answer, enough to show that the note comes
  // before the answers.
  EXPECT_EQ(answer_stdin(note("n"), answers.items()).substr(0, 24), R"({"text":"n","answers":[{)");

  // The verbs carry their documents.
  auto send = host_invocation({HostCommand::Send{id<ids::DiscussionId>("d"),
                                                 *HostMessage::parse("x y"),
                                                 names,
                                                 std::nullopt,
                                                 {},
                                                 std::nullopt,
                                                 hv::Delivery::now}});
  EXPECT_EQ(send.stdin_text, R"({"text":"x y","attachments":["a.png","b c.txt"]})");
  auto answer = host_invocation({HostCommand::Answer{
      id<ids::DiscussionId>("d"), id<ids::PermissionRequestId>("r"), hv::Decision::deny, note(""), {}}});
  // An unset optional never equals a string, so this also proves that the empty document is there.
  EXPECT_EQ(answer.stdin_text, "");

  // The keys inside context and source are given out of order and come back sorted, while the
  // draft's own keys keep the order text, context, source, files.
  host_drafts::HostDraft draft;
  draft.text = "draft";
  draft.context = {json::Value::parse(R"({"z":1,"a":[true,null]})"), json::Value("ctx")};
  draft.source = json::Value::parse(R"({"path":"x","kind":"file"})");
  draft.files = {id<ids::AttachmentName>("f.png")};
  auto save = host_invocation({HostCommand::DraftSave{id<ids::DiscussionId>("d"), draft}});
  EXPECT_EQ(save.stdin_text,
            R"({"text":"draft","context":[{"a":[true,null],"z":1},"ctx"],"source":{"kind":"file","path":"x"},)"
            R"("files":["f.png"]})");
  // The smallest draft: an empty text is kept and the three unset fields are gone.
  EXPECT_EQ(host_drafts::HostDraft{}.stdin_text(), R"({"text":""})");
}

// The limit applies to the whole encoded document, so the text's share is the limit less its JSON
// frame.
TEST(HostCall, DocumentsUpToOneMebibyte) {
  // The frame is 11 bytes, so the longest text of plain letters is 11 bytes short of the limit.
  const std::size_t frame = std::string(R"({"text":""})").size();
  std::string exact(kStdinLimit - frame, 'a');
  EXPECT_EQ(stdin_json(exact).size(), kStdinLimit);
  EXPECT_TRUE(HostMessage::parse(exact));
  EXPECT_TRUE(HostNote::parse(exact));

  // One letter more makes the document one byte too long, which shows that the limit itself is
  // still allowed.
  auto over = HostMessage::parse(exact + "a");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The message is larger than 1 MiB.");
  auto over_note = HostNote::parse(exact + "a");
  ASSERT_FALSE(over_note);
  EXPECT_EQ(over_note.error(), "The note is larger than 1 MiB.");

  // The limit counts encoded bytes: half a mebibyte of line feeds doubles in the document.
  EXPECT_FALSE(HostMessage::parse(std::string(kStdinLimit / 2, '\n')));
  // Each line feed is written as two bytes. With a limit of 1048576, (1048576 - 11) / 2 rounds
  // down to 524282 line feeds, which make a document of 1048575 bytes.
  EXPECT_TRUE(HostMessage::parse(std::string((kStdinLimit - frame) / 2, '\n')));

  // Reading from JSON applies the same limit and passes on the same text.
  auto from_json = json::read_text<HostMessage>("\"" + exact + "a\"");
  ASSERT_FALSE(from_json);
  EXPECT_EQ(from_json.error().message, "The message is larger than 1 MiB.");
}

TEST(HostCall, TurnSequenceIsAFinishedTurn) {
  auto zero = TurnSequence::parse(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Name a finished turn.");
  // The refusal keeps its wording when the number comes from JSON, as the text is meant for
  // display.
  EXPECT_EQ(json::read_text<TurnSequence>("0").error().message, "Name a finished turn.");
  EXPECT_EQ(json::read_text<TurnSequence>("5")->value(), 5u);
  // A negative number, a fraction and a number in quotes all fail, since the JSON must be an
  // unsigned integer.
  EXPECT_FALSE(json::read_text<TurnSequence>("-1"));
  EXPECT_FALSE(json::read_text<TurnSequence>("1.5"));
  EXPECT_FALSE(json::read_text<TurnSequence>("\"5\""));
}

// Reads a T and keeps only whether it worked, or the error. That gives readers of different record
// types one signature, so they fit into one table of function pointers.
template <class T>
json::Read<bool> as(std::string_view text) {
  auto r = json::read_text<T>(text);
  if (!r) return platform::base::unexpected(std::move(r).error());
  return true;
}

TEST(HostCall, ArgumentRecordsFromTheInterface) {
  // Unknown keys are ignored; a key given twice counts with its last value.
  auto fwd = json::read_text<ForwardedAnswer>(R"({"from":"d-1","turn":3,"x":{},"from":"d-2"})");
  ASSERT_TRUE(fwd) << fwd.error().message;
  EXPECT_EQ(fwd->from.text(), "d-2");
  EXPECT_EQ(fwd->turn.value(), 3u);

  // A null effort counts as not given, while a false fast is kept and comes out as a flag.
  auto choice = json::read_text<ModelChoice>(R"({"model":"m","effort":null,"fast":false,"other":1})");
  ASSERT_TRUE(choice) << choice.error().message;
  EXPECT_EQ(choice_flags(*choice), (Words{"--model", "m", "--fast=false"}));

  // The keys may come in any order.
  auto origin = json::read_text<Origin>(R"({"agent_session":"s-1","kind":"fork"})");
  ASSERT_TRUE(origin) << origin.error().message;
  EXPECT_EQ(origin->kind, Origin::Kind::fork);
  EXPECT_EQ(origin->agent_session.text(), "s-1");

  auto link = json::read_text<DiscussionLink>(R"({"parent":"p-1","relation":"review"})");
  ASSERT_TRUE(link) << link.error().message;
  EXPECT_EQ(link->parent.text(), "p-1");

  // The message is the complete expected text, not a part of it.
  struct Refusal {
    json::Read<bool> (*read)(std::string_view);
    const char* text;
    std::string message;
  };
  // The wording for an unknown word follows the number of choices: one stands alone, two are
  // joined by "or", and more get "one of" and a list. Words are matched by exact case, so "1M" is
  // refused where "1m" is known. A field's own refusal, such as the one for turn 0, comes through
  // without any prefix.
  const Refusal cases[] = {
      {as<ForwardedAnswer>, R"({"from":"d-1"})", "missing field `turn`"},
      {as<ForwardedAnswer>, R"({"turn":2})", "missing field `from`"},
      {as<ForwardedAnswer>, R"({"from":"d-1","turn":0})", "Name a finished turn."},
      {as<ForwardedAnswer>, R"({"from":"d 1","turn":1})", "\"d 1\" isn't a valid discussion ID."},
      {as<DiscussionLink>, R"({"parent":"p"})", "missing field `relation`"},
      {as<DiscussionLink>, R"({"parent":"p","relation":"fork"})", "unknown variant `fork`, expected `review`"},
      {as<Origin>, R"({"kind":"branch","agent_session":"s"})", "unknown variant `branch`, expected `resume` or `fork`"},
      {as<Origin>, R"({"kind":"resume"})", "missing field `agent_session`"},
      {as<ModelChoice>, R"({"effort":"huge"})",
       "unknown variant `huge`, expected one of `low`, `medium`, `high`, `xhigh`, `max`"},
      {as<ModelChoice>, R"({"context_window":"1M"})", "unknown variant `1M`, expected `default` or `1m`"},
      {as<ModelChoice>, R"({"model":".m"})", "\".m\" isn't a valid model."},
  };
  for (const auto& c : cases) {
    // Calls the row's instance of as, so a record wrongly accepted shows up as a success here.
    auto r = c.read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace remote::host_call
