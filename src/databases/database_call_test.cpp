/*
 * Tests the path of a database call: which windows may ask, how the agent's command line is built,
 * which inputs are refused before sending, and how the output becomes a record or a HostFailure.
 * Checks that return an optional failure pass when it is empty, while invocation, with_directory
 * and read_reply give a value or an error. Table rows are run in a loop, with the row's name
 * streamed into the assertions so that a failing one can be found. Messages and JSON are compared
 * as exact text, so a changed wording or key order fails here.
 */
#include "src/databases/database_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/databases/database_grid.hpp"
#include "src/databases/database_tables.hpp"
#include "src/databases/databases.hpp"
#include "src/databases/session_processes.hpp"

namespace remote::databases {
namespace {

using Words = std::vector<std::string>;

// Makes a checked identifier or name for a fixture through T::parse. A refused text is recorded
// with ADD_FAILURE because gtest's ASSERT macros return without a value and can't be used in a
// function that returns T.
template <class T>
T id(std::string text) {
  auto r = T::parse(std::move(text));
  if (!r) ADD_FAILURE() << "bad fixture: " << r.error();
  return std::move(*r);
}

// The label is tested as it stands: case counts, "main " isn't trimmed, and the dash belongs to
// the prefix while nothing need follow it. So "popout-" passes and "popout" doesn't.
TEST(DatabaseCall, TheWindowRuleTakesTheMainWindowAndPanelsOnly) {
  struct Case {
    std::string label;
    bool passes;
  } cases[] = {
      {"main", true},   {"popout-", true}, {"popout-2", true},  {"popout-db-x", true}, {"Main", false},
      {"main ", false}, {"popout", false}, {"Popout-1", false}, {"web-1", false},      {"", false},
  };
  for (const auto& c : cases) {
    // Both checks answer with a failure or nothing, so an empty optional lets the window go on.
    // Running them on the same labels holds the two to one rule, though their messages differ.
    auto databases = require_workbench(c.label);
    auto processes = session_processes::require_workbench(c.label);
    EXPECT_EQ(!databases, c.passes) << c.label;
    EXPECT_EQ(!processes, c.passes) << c.label;
    if (databases) {
      EXPECT_EQ(*databases, (HostFailure{"forbidden", std::string(kForbidden), false})) << c.label;
    }
    if (processes) {
      EXPECT_EQ(*processes, (HostFailure{"forbidden", "Open processes from the desktop session panel.", false}))
          << c.label;
    }
  }
}

TEST(DatabaseCall, TheLineHasTheDatabaseThenThePairsGivenThenTheDirectory) {
  const auto db = id<ids::DatabaseId>("pg-1");
  const auto dir = id<ids::CheckoutDirectory>("/home/me/it's");
  struct Case {
    std::string name;
    std::optional<ids::DatabaseId> database;
    std::vector<FlagPair> pairs;
    std::optional<ids::CheckoutDirectory> directory;
    Words words;  // after the program and "databases"
  } cases[] = {
      {"list, nothing else", std::nullopt, {}, std::nullopt, {"list"}},
      {"list with a directory", std::nullopt, {}, dir, {"list", "--directory", "/home/me/it's"}},
      {"all pairs absent",
       db,
       {{"name", std::nullopt}, {"pattern", std::nullopt}},
       std::nullopt,
       {"catalog", "--database", "pg-1"}},
      {"the second pair only",
       db,
       {{"name", std::nullopt}, {"pattern", "us%"}},
       std::nullopt,
       {"catalog", "--database", "pg-1", "--pattern", "us%"}},
      {"both pairs and a directory",
       db,
       {{"name", "app"}, {"pattern", "us%"}},
       dir,
       {"catalog", "--database", "pg-1", "--name", "app", "--pattern", "us%", "--directory", "/home/me/it's"}},
  };
  for (const auto& c : cases) {
    // The first expected word doubles as the command given to invocation. The directory is added
    // in a second step, which is why it stands after the pairs.
    auto line = with_directory(invocation(c.words[0], c.database, c.pairs, std::nullopt), c.directory);
    ASSERT_TRUE(line) << c.name << ": " << line.error().message;
    // args[1] and begin() + 2 below need two arguments; ASSERT ends the test before a shorter line
    // is indexed.
    ASSERT_GE(line->args.size(), 2u) << c.name;
    EXPECT_EQ(line->args[0], "/usr/local/bin/quarn-workstation-agent") << c.name;
    EXPECT_EQ(line->args[1], "databases") << c.name;
    EXPECT_EQ(Words(line->args.begin() + 2, line->args.end()), c.words) << c.name;
    // No input was given, so there must be none at all, which isn't the same as an empty text.
    EXPECT_FALSE(line->stdin_text) << c.name;
  }
  // Every word quoted, the program's path too; the input never enters the line.
  auto line = with_directory(invocation("query", db, {{"name", "o'k"}}, std::string("{\"text\":\"x\"}")), dir);
  ASSERT_TRUE(line);
  // A single quote can't stand inside single quotes in a POSIX shell, so the word is closed, given
  // an escaped quote and opened again: o'k becomes 'o'\''k'. The words in args stay plain, as the
  // rows above show; the quoting belongs to command_line().
  EXPECT_EQ(line->command_line(),
            "'/usr/local/bin/quarn-workstation-agent' 'databases' 'query' '--database' 'pg-1' '--name' 'o'\\''k' "
            "'--directory' '/home/me/it'\\''s'");
  EXPECT_EQ(line->stdin_text, "{\"text\":\"x\"}");
}

TEST(DatabaseCall, AValueBeginningWithADashIsRefusedBeforeTheLineIsMade) {
  // The agent takes the word after a flag for its value only when it doesn't begin with "-".
  const auto db = id<ids::DatabaseId>("pg-1");
  // The first character of a value decides: "a-b-" and " -x" pass, a lone "-" doesn't. The fixture
  // "-pg" parses as a DatabaseId, so the identifier's own check doesn't stop it and the refusal
  // has to come while the line is built.
  struct Case {
    std::string name;
    std::optional<ids::DatabaseId> database;
    std::vector<FlagPair> pairs;
    std::optional<std::string> refused;  // the value named in the refusal; none: the line is made
  } cases[] = {
      {"a name of two dashes", db, {{"name", "--x"}}, "--x"},
      {"a name of one dash", db, {{"name", "-"}}, "-"},
      {"a later pair", db, {{"name", "app"}, {"schema", "public"}, {"table", "-t"}}, "-t"},
      {"a pattern", db, {{"name", std::nullopt}, {"pattern", "-%"}}, "-%"},
      {"the database identifier", id<ids::DatabaseId>("-pg"), {}, "-pg"},
      {"dashes inside and at the end", db, {{"name", "a-b-"}, {"pattern", "x--"}}, std::nullopt},
      {"a space before the dash", db, {{"name", " -x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // with_directory receives invocation's error in the refused rows and must hand it on
    // unchanged, so a caller can check once, at the end of the chain.
    auto line = with_directory(invocation("catalog", c.database, c.pairs, std::nullopt), std::nullopt);
    if (!c.refused) {
      EXPECT_TRUE(line) << c.name;
      continue;
    }
    // gtest evaluates the streamed text only when the assertion fails, which is when line holds a
    // value, so command_line() isn't called on an error.
    ASSERT_FALSE(line) << c.name << ": " << line->command_line();
    // The message quotes the offending value, not the first one: for name "app", schema "public"
    // and table "-t" it names "-t".
    EXPECT_EQ(line.error(),
              (HostFailure{"invalid_input",
                           "\"" + *c.refused +
                               "\" can't be used here: the workstation's agent would read a value beginning with "
                               "\"-\" as an option.",
                           false}))
        << c.name;
  }
}

// The text is measured as the document {"text":"..."}: 9 bytes before it and 2 after it make 11,
// so 1,048,576 - 11 = 1,048,565 plain letters reach the cap, which is still allowed.
TEST(DatabaseCall, TheOneMegabyteCapCountsTheSerialisedDocument) {
  constexpr std::size_t kCap = 1'048'576;
  const std::string nbsp = "\xC2\xA0";
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> message;
  } cases[] = {
      {"1,048,565 letters: a document of exactly the cap", std::string(kCap - 11, 'a'), std::nullopt},
      {"one letter more", std::string(kCap - 10, 'a'), "The query is larger than 1 MiB."},
      // A quote takes two bytes, a control below U+0020 two or six.
      {"quotes and a letter to the cap", std::string((kCap - 12) / 2, '"') + "a", std::nullopt},
      {"quotes and two letters", std::string((kCap - 12) / 2, '"') + "aa", "The query is larger than 1 MiB."},
      {"a control written as six bytes", std::string(kCap - 11 - 6, 'a') + '\x01', std::nullopt},
      {"... one byte over", std::string(kCap - 11 - 5, 'a') + '\x01', "The query is larger than 1 MiB."},
      // Non-ASCII is written as its UTF-8 bytes, never as \u escapes.
      {"two-byte characters and a letter to the cap",
       "x" +
           [] {
             // std::string(n, c) repeats a single byte, so the two-byte character is appended in a
             // loop. 524,282 of them and the "x" make 1,048,565 bytes; as six-byte escapes they
             // would be far over the cap.
             std::string s;
             for (std::size_t i = 0; i < (kCap - 12) / 2; ++i) s += "\xC3\xA9";
             return s;
           }(),
       std::nullopt},
      {"... and one letter more",
       "xy" +
           [] {
             // The same run behind two letters: 1,048,566 bytes of text, 1,048,577 as a document.
             std::string s;
             for (std::size_t i = 0; i < (kCap - 12) / 2; ++i) s += "\xC3\xA9";
             return s;
           }(),
       "The query is larger than 1 MiB."},
      {"spaces and line breaks", " \n\t\r\n  ", "Enter a query."},
      {"no-break spaces", nbsp + " " + nbsp, "Enter a query."},
      {"empty", "", "Enter a query."},
      {"a letter among spaces", " \n a \n", std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty optional means the text is accepted. White space alone, no-break spaces included,
    // counts as no text, but one letter among it is enough.
    auto refused = text_input(c.text, "query");
    if (!c.message) {
      EXPECT_FALSE(refused) << c.name << ": " << refused->message;
    } else {
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(*refused, (HostFailure{"invalid_input", *c.message, false})) << c.name;
    }
  }
  // The second argument is the noun put into both messages, so the same check serves queries and
  // connection URLs.
  EXPECT_EQ(text_input(" ", "connection URL")->message, "Enter a connection URL.");
  EXPECT_EQ(text_input(std::string(kCap, 'u'), "connection URL")->message, "The connection URL is larger than 1 MiB.");
  // record_input is given a document already written, so its own length counts and nothing is
  // added: exactly the cap passes, one byte more doesn't.
  EXPECT_FALSE(record_input(std::string(kCap, 'x')));
  EXPECT_EQ(record_input(std::string(kCap + 1, 'x')),
            (HostFailure{"invalid_input", "The request is larger than 1 MiB.", false}));
}

// The documents of the record inputs: declared key order, compact, nothing but `"`, `\` and controls escaped.
TEST(DatabaseCall, RecordInputsAreWrittenInDeclaredOrderWithLiteralText) {
  // The key's names are given out of order and must come out in byte order: "B" (0x42), "a"
  // (0x61), "b" (0x62), then the two-byte character, which starts with 0xC3. The slash stays bare
  // and the line break becomes \n.
  database_tables::CellChange change{"",
                                     id<ids::DatabaseObjectName>("t"),
                                     id<ids::DatabaseObjectName>("c"),
                                     {{{"b", std::nullopt}, {"B", "1"}, {"\xC3\xA9", "x"}, {"a", "q\"\\\n/"}}},
                                     std::nullopt};
  EXPECT_EQ(change.document(),
            "{\"schema\":\"\",\"table\":\"t\",\"column\":\"c\",\"key\":{\"B\":\"1\",\"a\":\"q\\\"\\\\\\n/\",\"b\":null,"
            "\"\xC3\xA9\":\"x\"},\"value\":null}");
  // A missing value is written as null rather than left out, so the document has its three keys
  // either way.
  RowFilter filter{id<ids::DatabaseObjectName>("name"), FilterOperator::is_null, std::nullopt};
  EXPECT_EQ(filter.document(), "{\"column\":\"name\",\"operator\":\"is_null\",\"value\":null}");
}

// A finished call: its output, a fixed second text that no expected result below mentions, and the
// exit code, which is none when the process was killed.
ssh::CallOutput out(std::string text, std::optional<std::uint32_t> exit) { return {std::move(text), "ignored", exit}; }

// session_absent is true here and false in the failures the app makes itself, so the last field of
// a HostFailure shows below which side it came from.
std::string failure_document(std::string code) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"The agent says no.\",\"session_absent\":true}}";
}

TEST(DatabaseCall, AFailureDocumentBeatsTheExitThenTheExitThenTheStrictParse) {
  // The optional keys are left out, so this grid also covers how their absence is read.
  const std::string grid = R"({"columns":["a"],"rows":[["1",null]],"has_more_rows":false,"has_cut_cells":true})";
  const HostFailure unavailable{"databases_unavailable", std::string(kUnavailable), false};
  const HostFailure unreadable{"unexpected_reply", std::string(kUnreadable), false};
  const HostFailure agents{"no_database", "The agent says no.", true};
  // The rows follow the order of judgement. A lone failure document wins whatever the exit, even
  // with none. Without one, an exit other than 0 gives unavailable, however good the output looks.
  // Only at exit 0 is the output parsed, and then it must be one whole grid: a second document, a
  // stray word, a repeated key or a wrong type makes it unreadable.
  struct Case {
    std::string name;
    ssh::CallOutput output;
    std::optional<HostFailure> failure;  // none: the grid
  } cases[] = {
      {"the grid", out(grid, 0), std::nullopt},
      {"blank lines around it", out("\n\n  " + grid + "\r\n\n", 0), std::nullopt},
      {"a failure document with exit 0", out(failure_document("no_database"), 0), agents},
      {"a failure document with exit 1", out("\n" + failure_document("no_database") + "\n", 1), agents},
      {"a failure document when killed", out(failure_document("no_database"), std::nullopt), agents},
      {"a grid beside a failure key, exit 0",
       out(grid.substr(0, grid.size() - 1) + "," + failure_document("no_database").substr(1), 0), agents},
      {"a failure document then more output", out(failure_document("no_database") + "\nmore", 1), unavailable},
      {"a failure document then a second one, exit 0", out(failure_document("no_database") + failure_document("x"), 0),
       unreadable},
      {"a failure document inside no-break spaces", out("\xC2\xA0" + failure_document("no_database") + "\xC2\xA0", 1),
       agents},
      // Only JSON's white space may surround a reply.
      {"a good reply inside no-break spaces", out("\xC2\xA0" + grid, 0), unreadable},
      {"exit 2 with a good reply", out(grid, 2), unavailable},
      {"killed with a good reply", out(grid, std::nullopt), unavailable},
      {"exit 1 and nothing", out("", 1), unavailable},
      {"exit 0 and nothing", out("", 0), unreadable},
      {"a second document", out(grid + grid, 0), unreadable},
      {"a stray word after it", out(grid + " ok", 0), unreadable},
      {"a number in a cell", out(R"({"columns":[],"rows":[[1]],"has_more_rows":false,"has_cut_cells":false})", 0),
       unreadable},
      {"has_cut_cells missing", out(R"({"columns":[],"rows":[],"has_more_rows":false})", 0), unreadable},
      {"a repeated key",
       out(R"({"columns":[],"rows":[],"has_more_rows":false,"has_more_rows":true,"has_cut_cells":false})", 0),
       unreadable},
      {"a float for an integer",
       out(R"({"columns":[],"rows":[],"has_more_rows":false,"has_cut_cells":false,"total_rows":1.5})", 0), unreadable},
  };
  // The row with a grid beside a failure key joins two objects into one: the grid without its
  // closing brace, a comma, and the failure document without its opening one. A failure document
  // followed by more output isn't taken as one, so the exit decides: 1 gives unavailable, while 0
  // goes on to the parse and gives unreadable.
  for (const auto& c : cases) {
    auto reply = read_reply<DatabaseGrid>(c.output, kDatabaseWords);
    if (!c.failure) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
      // Written back, the absent optional keys appear as null.
      EXPECT_EQ(json::dump(to_json(*reply)),
                R"({"columns":["a"],"rows":[["1",null]],"has_more_rows":false,"has_cut_cells":true,)"
                R"("affected_rows":null,"command":null,"total_rows":null,"history_error":null})")
          << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), *c.failure) << c.name << ": " << reply.error().message;
    }
  }
  // Invalid UTF-8 inside a string arrives as U+FFFD.
  auto lossy = read_reply<database_tables::TableDdl>(out("{\"text\":\"a\xFF"
                                                         "b\"}",
                                                         0),
                                                     kDatabaseWords);
  ASSERT_TRUE(lossy) << lossy.error().message;
  EXPECT_EQ(lossy->text,
            "a\xEF\xBF\xBD"
            "b");
  // Wherever it stands, invalid UTF-8 is read as its replacement: in a cell and a key it is kept or passed over,
  // between tokens and around the document it refuses the reply, and it never hides a failure document.
  const std::string bad = "\xC3\x28";  // a lead byte whose continuation is missing
  // cell has a default and stands last so that rows with the usual cell, or with a failure, can
  // leave it out.
  struct Lossy {
    std::string name;
    std::string text;
    std::optional<HostFailure> failure;  // none: the grid, its cell as `cell`
    std::string cell = "1";
  } lossy_cases[] = {
      {"in a cell", R"({"columns":["a"],"rows":[[")" + bad + R"(",null]],"has_more_rows":false,"has_cut_cells":true})",
       std::nullopt, "\xEF\xBF\xBD("},
      {"in an unknown key",
       R"({"x)" + bad +
           R"(":1,"columns":["a"],"rows":[["1",null]],"has_more_rows":false,)"
           R"("has_cut_cells":true})",
       std::nullopt},
      {"between members",
       R"({"columns":["a"],)" + bad +
           R"("rows":[["1",null]],"has_more_rows":false,)"
           R"("has_cut_cells":true})",
       unreadable},
      {"after the document", grid + bad, unreadable},
      {"in a failure document's message",
       R"({"error":{"code":"no_database","message":"no)" + bad + R"(","session_absent":true}})",
       HostFailure{"no_database", "no\xEF\xBF\xBD(", true}},
  };
  // The exit is 0 throughout, so a failure here comes from the text: from the strict parse, or in
  // the last row from the agent's own document.
  for (const auto& c : lossy_cases) {
    auto reply = read_reply<DatabaseGrid>(out(c.text, 0), kDatabaseWords);
    if (!c.failure) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
      // The row count is settled first, since the next line indexes the first row.
      ASSERT_EQ(reply->rows.size(), 1u) << c.name;
      EXPECT_EQ(reply->rows[0][0], c.cell) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), *c.failure) << c.name << ": " << reply.error().message;
    }
  }
  // The processes' own words for the same two failures.
  EXPECT_EQ(session_processes::outcome<session_processes::SessionProcess>(out("", 1)).error(),
            (HostFailure{"processes_unavailable", "Update the workstation to manage session processes.", false}));
  // Exit 0 passes the exit check and the empty output then fails as a document, so the code is
  // unexpected_reply, not processes_unavailable.
  EXPECT_EQ(session_processes::outcome<session_processes::SessionProcess>(out("", 0)).error(),
            (HostFailure{"unexpected_reply",
                         "The workstation returned process details this app can't read. Update QuarnOS.", false}));
}

}  // namespace
}  // namespace remote::databases
