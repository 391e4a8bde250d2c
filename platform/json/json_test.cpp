/*
 * Pins down the JSON layer's behaviour from text to typed records, including the exact wording of
 * its errors. Most tests are tables: each row's text is parsed, read, and compared with an
 * expected value or message. Slug, Delivery and Versions are sample types for the custom-read
 * hook, the word table and RecordReader; the Versions helpers feed one record through different
 * policies. nlohmann's own parser serves as the reference for which texts are valid JSON.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/append.hpp"

namespace json = platform::json;
using json::Node;

namespace {

// A validated text of our own: read through the ADL hook, refusing with its own sentence.
struct Slug {
  std::string text;
  // Reads the string first, so a non-string gets the general type error, and only then applies the
  // slug rule. An empty string or one containing a space is refused with the type's own sentence,
  // which reaches the caller unchanged.
  friend json::Read<Slug> read_json(const Node& n, json::As<Slug>) {
    auto s = json::read_string(n);
    if (!s) return platform::base::unexpected(std::move(s).error());
    if (s->empty() || s->find(' ') != std::string::npos)
      return platform::base::unexpected(json::custom("\"" + *s + "\" isn't a valid slug."));
    return Slug{std::move(*s)};
  }
};

enum class Delivery { now, queue };
// The order here is the order in which the words appear in an unknown-variant message.
constexpr std::array<json::Word<Delivery>, 2> delivery_words{{{"now", Delivery::now}, {"queue", Delivery::queue}}};

// The std::optional members say nothing about whether a key is required; that is decided by how
// read_versions registers each one. The plain members carry the defaults kept when their keys are
// absent.
struct Versions {
  std::optional<std::string> running;
  std::optional<std::string> installed;
  std::optional<bool> update_staged;
  bool environment_update_staged = false;
  std::vector<std::string> capabilities;
};

// Registration order is load-bearing: it fixes the slots of the positional form, the first missing
// field reported and the list in unknown-field errors. Moving a line changes expected texts in
// several tests below.
json::Read<Versions> read_versions(const Node& n, json::Policy policy) {
  Versions v;
  auto ok = json::RecordReader("HostVersions", policy)
                .optional("running", v.running)
                .required("installed", v.installed)
                .required("update_staged", v.update_staged)
                .defaulted("environment_update_staged", v.environment_update_staged)
                .defaulted("capabilities", v.capabilities)
                .read(n);
  if (!ok) return platform::base::unexpected(ok.error());
  return v;
}

json::Read<Versions> read_versions_text(std::string_view text, json::Policy policy) {
  auto doc = json::parse_document(text);
  if (!doc) return platform::base::unexpected(doc.error());
  return read_versions(*doc, policy);
}

// Collapses the outcome into one string so that a table can hold successes and failures in the
// same column.
std::string error_of(const json::Read<Versions>& r) { return r ? std::string("<ok>") : r.error().message; }

}  // namespace

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because a hex escape takes in as many hex digits as follow: "\xffb" would
  // be read as one oversized escape. The expected text is split before its b for the same reason.
  // The second key is ill-formed too, showing that keys are repaired as values are.
  json::Value v = {{"k", std::string("a\xff") + "b"}, {std::string("\xc3"), 1}};
  EXPECT_EQ(json::dump(v),
            "{\"k\":\"a\xef\xbf\xbd"
            "b\",\"\xef\xbf\xbd\":1}");
  json::Record r;
  r["z"] = 1;
  // These are the first two bytes of a three-byte sequence; the cut-off sequence gives one
  // replacement character, not one per byte. Record also keeps z before a.
  r["a"] = std::string("\xe2\x82");
  EXPECT_EQ(json::dump(r), "{\"z\":1,\"a\":\"\xef\xbf\xbd\"}");
  // Appended in place, the same text.
  std::string out = "[";
  json::dump_to(out, v);
  out += ',';
  json::dump_to(out, r);
  EXPECT_EQ(out, "[" + json::dump(v) + "," + json::dump(r));
}

TEST(JsonParse, SyntaxErrorsCarryTextAndPosition) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1. A wrong but complete token is placed at its last character: in the row
  // with a missing comma, "b" fills columns 8 to 10 and 10 is reported. A high surrogate escape is
  // faulted at column 8, the closing quote, where a second escape should have begun.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"tru", "expected value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "invalid unicode code point at line 1 column 8"},
      {"1e400", "number out of range at line 1 column 5"},
      // nlohmann's lexer reads a NUL as the end of the input: what follows it must not be ignored.
      {std::string("123\0", 4), "trailing characters at line 1 column 4"},
      {std::string("{\"a\":1}\0{\"b\":2}", 15), "trailing characters at line 1 column 8"},
      {std::string("[1]\0xyz", 7), "trailing characters at line 1 column 4"},
      {std::string("[1] \n\0", 6), "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_document(c.text);
    // ASSERT rather than EXPECT, because error() on the next line is meaningful only for a refused
    // parse.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // The free-form parse builds its own tree: same grammar, same texts.
    auto v = json::parse_value(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  // Exactly the limit: 128 nested arrays still parse, so the refusals below come from depth and
  // not from the shape of the text.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(json::parse_document(ok));
  // Never closed, yet the depth error is expected rather than an end-of-input one: the parse stops
  // at the 129th bracket, long before the text ends.
  std::string deep(100000, '[');
  auto r = json::parse_document(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");

  // The same limit on the free-form parse, objects counted as arrays are; the first level too deep is refused.
  EXPECT_TRUE(json::parse_value(ok));
  std::string objects;
  // 127 objects plus the innermost [] make 128 levels, the most allowed. Wrapping that in one more
  // array below gives 129.
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "[]" + std::string(127, '}');
  EXPECT_TRUE(json::parse_value(objects));
  EXPECT_TRUE(json::parse_document(objects));
  const std::string one_more = "[" + objects + "]";
  for (const auto& refused :
       {json::parse_value(deep).error(), json::parse_value(one_more).error(), json::parse_document(one_more).error()})
    EXPECT_EQ(refused.message, "recursion limit exceeded");
}

TEST(JsonParse, KeepsRepeatedKeysInDocumentOrder) {
  auto r = json::parse_document(R"( {"b":1,"a":{"x":[true,null]},"b":-2} )");
  ASSERT_TRUE(r);
  const auto& m = r->members();
  // Guards the indexing that follows. The two b members keep their places around a instead of
  // being merged.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[2].key, "b");
  // as_integer() works here because a negative literal parses as a signed node. Calling it on the
  // first b would be fatal, since the literal 1 parses as unsigned.
  EXPECT_EQ(m[2].value.as_integer(), -2);
  // As a free-form value a repeated key keeps its last value and keys are sorted.
  EXPECT_EQ(json::dump(r->to_value()), R"({"a":{"x":[true,null]},"b":-2})");
  // The two values differ in type, so the result can't be a mixture: the later one replaces the
  // earlier outright.
  auto v = json::parse_value(R"({"k":1,"k":"two"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(*v), R"({"k":"two"})");
}

TEST(JsonParse, FreeFormValueMatchesTheNodeTree) {
  // Parsed directly, a value holds what the node tree would convert to: the last of a repeated key even when the
  // earlier one was a container, sorted keys at every level, and each number kept in its own kind.
  const std::vector<std::string> texts = {
      R"({"a":{"x":[1,2]},"b":0,"a":2})",
      R"({"a":2,"a":{"y":[{"z":null,"z":true}]},"c":[[],{}]})",
      R"([{"k":[1,{"k":2,"k":[3]}]},"s\u00e9\n",-1,18446744073709551615,0.5,1e2,false])",
      R"("just a string")",
      R"(  -0  )",
  };
  for (const auto& text : texts) {
    auto doc = json::parse_document(text);
    auto value = json::parse_value(text);
    ASSERT_TRUE(doc && value) << text;
    // nlohmann compares numbers by value across kinds, so 1 equals 1.0 here. Comparing the dumps
    // as well catches a float that turned into an integer, or the reverse.
    EXPECT_EQ(*value, doc->to_value()) << text;
    EXPECT_EQ(json::dump(*value), json::dump(doc->to_value())) << text;
  }
  auto v = json::parse_value(R"([-1,18446744073709551615,1.0])");
  ASSERT_TRUE(v);
  // is_number_integer() is true for unsigned values too, so a signed one is recognised only by
  // also ruling out is_number_unsigned(). The dump couldn't show this difference.
  EXPECT_TRUE((*v)[0].is_number_integer() && !(*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
}

TEST(JsonParse, AcceptsWhatTheReferenceGrammarAcceptsAndNothingElse) {
  // nlohmann's own parser is the reference: strings with long plain runs (read many bytes at a time) broken by
  // what needs care at every place, escapes, numbers of every kind, white space. Both parses agree with it on
  // whether a text is JSON and on the value it holds.
  const std::string run(37, 'a');
  // Among the byte sequences, c0 80 is an overlong form, ed a0 80 encodes a surrogate, and f4 90
  // 80 80 lies above U+10FFFF: each has the shape of UTF-8 but is ill-formed. The number rows
  // include both neighbours of the 64-bit limits, and the last rows cover white space that JSON
  // doesn't allow, such as \v and \f.
  std::vector<std::string> texts = {
      "\"" + run + "\"",
      "\"" + run + "\x01" + run + "\"",
      "\"abcdefg\x1f\"",
      "\"abcdefgh\x1f\"",
      "\"" + run + "\x7f\"",
      "\"" + run + "\n\"",
      "\"" + run + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + run + "\"",
      "\"" + run + "\xc0\x80\"",
      "\"" + run + "\xed\xa0\x80\"",
      "\"" + run + "\xf4\x90\x80\x80\"",
      "\"" + run + "\xe2\x82\"",
      "\"" + run + "\x80\"",
      "\"" + run + "\xf5\x80\x80\x80\"",
      "\"" + run + "\xe2\x82",
      "\"" + run,
      "\"" + run + "\\",
      R"("\ud83d\ude00 \u00e9 \u0000 \" \\ \/ \b\f\n\r\t")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"("\u12")",
      R"("\uZZZZ")",
      R"("\a")",
      "[0,-0,1.5,-1.25e-3,1E5,1e+2,18446744073709551615,18446744073709551616,-9223372036854775808,"
      "-9223372036854775809,1e-400,123456789012345678901234567890]",
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "-",
      "--1",
      "1.e5",
      "0x10",
      "1e+",
      "-01",
      " \t\r\n[ 1 , { \"a\" : [ ] , \"b\":{}} ]\n",
      "[1,]",
      "{\"a\":1,}",
      "[",
      "{\"a\"}",
      "{\"a\":}",
      "\v[]",
      "[]\f",
      "nul",
      "truee",
      "[true false]",
      "{,}",
      "\xef\xbb\xbf[1]",
      "{\"k\":1,\"k\":[2],\"" + run + "\":{\"x\":null}}",
  };
  // What needs care, or just doesn't, at each place of two blocks the run is read in.
  for (std::size_t at = 0; at <= 33; ++at)
    for (const char* care : {"\x01", "\x1f", " ", "\x7f", "\\n", "\\\"", "\xc3\xa9", "\x80", "\xff", "\""})
      texts.push_back("\"" + std::string(at, 'a') + care + std::string(17, 'b') + "\"");
  for (const auto& text : texts) {
    // The null argument means no callback, and false turns exceptions off: a bad text gives a
    // discarded value, so the loop can tell refusal from success without a catch.
    const json::Value reference = json::Value::parse(text, nullptr, false);
    auto value = json::parse_value(text);
    auto doc = json::parse_document(text);
    if (reference.is_discarded()) {
      EXPECT_FALSE(value) << text;
      EXPECT_FALSE(doc) << text;
      // A refused text has no value to compare. Only the refusal must agree, since the reference's
      // message is worded differently.
      continue;
    }
    // The streamed error() is evaluated only if the assertion fails, so it isn't called on a
    // successful read.
    ASSERT_TRUE(value) << text << ": " << value.error().message;
    ASSERT_TRUE(doc) << text << ": " << doc.error().message;
    // Dumps are compared rather than values so that 1 and 1.0 count as different.
    EXPECT_EQ(json::dump(*value), json::dump(reference)) << text;
    EXPECT_EQ(json::dump(doc->to_value()), json::dump(reference)) << text;
  }

  // Each number in the kind the reference gives it.
  struct Kind {
    std::string text;
    Node::Kind kind;
  } kinds[] = {
      {"0", Node::Kind::unsigned_integer},
      {"-0", Node::Kind::integer},
      {"18446744073709551615", Node::Kind::unsigned_integer},
      {"18446744073709551616", Node::Kind::floating},
      {"-9223372036854775808", Node::Kind::integer},
      {"-9223372036854775809", Node::Kind::floating},
      {"1.0", Node::Kind::floating},
      {"1e2", Node::Kind::floating},
  };
  // A literal without fraction or exponent is unsigned up to 18446744073709551615, or signed when
  // it starts with a minus, which is why -0 is signed. One step past either 64-bit limit it
  // becomes floating, with possible loss of digits.
  for (const auto& k : kinds) {
    auto doc = json::parse_document(k.text);
    ASSERT_TRUE(doc) << k.text;
    EXPECT_EQ(doc->kind(), k.kind) << k.text;
  }

  // The refusals of a long string keep the full parser's texts and positions.
  struct Refusal {
    std::string text;
    std::string message;
  } refusals[] = {
      {"[\"" + run + "\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 40"},
      {"[\"" + run + "\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 41"},
      {"[\"" + run + "\"", "EOF while parsing a list at line 1 column 40"},
  };
  // The bracket, the quote and 37 letters fill columns 1 to 39, so the control byte sits at 40.
  // For ed a0 80 the first byte at 40 is acceptable and the second, at 41, is the one that fails.
  // In the last row the closing quote is character 40, the last one read before the input ends.
  for (const auto& r : refusals) {
    for (const auto& error : {json::parse_document(r.text).error(), json::parse_value(r.text).error()})
      EXPECT_EQ(error.message, r.message) << r.text;
  }
}

TEST(JsonNode, KindsAccessorsAndAppends) {
  struct Case {
    Node node;
    Node::Kind kind;
    std::string described;
  };
  // Both integer kinds are described with the same word, so a message doesn't reveal which one was
  // stored. The string row checks that a quote and a control character are escaped in the
  // description.
  const std::vector<Case> cases = {
      {Node(), Node::Kind::null, "null"},
      {Node::boolean(true), Node::Kind::boolean, "boolean `true`"},
      {Node::integer(-3), Node::Kind::integer, "integer `-3`"},
      {Node::unsigned_integer(3), Node::Kind::unsigned_integer, "integer `3`"},
      {Node::floating(2), Node::Kind::floating, "floating point `2.0`"},
      {Node::string("a\"\x01"), Node::Kind::string, "string \"a\\\"\\u{1}\""},
      {Node::array(), Node::Kind::array, "sequence"},
      {Node::object(), Node::Kind::object, "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.node.kind(), c.kind) << c.described;
    EXPECT_EQ(c.node.describe(), c.described);
  }
  EXPECT_EQ(Node::integer(-3).as_integer(), -3);
  EXPECT_EQ(Node::unsigned_integer(3).as_unsigned(), 3u);

  // An appended value can be filled in where it sits.
  Node object = Node::object();
  object.push("b", Node::array()).push(Node::integer(1));
  object.push("a", Node::string("x"));
  Node& slot = object.push("b", Node());
  slot = Node::boolean(false);
  EXPECT_EQ(json::dump(object.to_value()), R"({"a":"x","b":false})");
  // Both b members are still in the tree after to_value(), which folded them only in its result;
  // the first one keeps its array.
  ASSERT_EQ(object.members().size(), 3u);
  EXPECT_EQ(object.members()[0].value.items().at(0).as_integer(), 1);
  // gtest runs the statement in a child process and matches its error output, because base::fatal
  // ends the process rather than returning an error.
  EXPECT_DEATH(Node::string("x").as_integer(), "not a signed integer");
}

TEST(JsonRead, ScalarTypesAndRanges) {
  struct Case {
    std::string text;
    // A plain function pointer is enough, since the readers below are lambdas without captures and
    // convert to it.
    std::string (*read)(const Node&);
    std::string expect;  // value as text, or the error text
  };
  auto u32 = [](const Node& n) {
    auto r = json::read<std::uint32_t>(n);
    return r ? std::to_string(*r) : r.error().message;
  };
  auto i8 = [](const Node& n) {
    auto r = json::read<std::int8_t>(n);
    // std::to_string promotes the int8_t to int, so -128 prints as a number and not as a
    // character.
    return r ? std::to_string(*r) : r.error().message;
  };
  auto u64 = [](const Node& n) {
    auto r = json::read<std::uint64_t>(n);
    return r ? std::to_string(*r) : r.error().message;
  };
  auto i64 = [](const Node& n) {
    auto r = json::read<std::int64_t>(n);
    return r ? std::to_string(*r) : r.error().message;
  };
  // std::to_string prints a double with six decimals, which is why the integer text 2 is expected
  // as "2.000000".
  auto f64 = [](const Node& n) {
    auto r = json::read<double>(n);
    return r ? std::to_string(*r) : r.error().message;
  };
  auto boolean = [](const Node& n) {
    auto r = json::read<bool>(n);
    return r ? std::string(*r ? "true" : "false") : r.error().message;
  };
  auto str = [](const Node& n) {
    auto r = json::read<std::string>(n);
    return r ? *r : r.error().message;
  };
  // Rows sit on both sides of each limit, and the kind chosen by the parser decides the error.
  // 9223372036854775808 still fits an unsigned node, so i64 reports an invalid value;
  // 18446744073709551616 has already become a float, so u64 reports an invalid type. A whole float
  // such as 1.0 isn't accepted as an integer.
  const std::vector<Case> cases = {
      {"5", u32, "5"},
      {"4294967295", u32, "4294967295"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"-5", u32, "invalid value: integer `-5`, expected u32"},
      {"1.0", u32, "invalid type: floating point `1.0`, expected u32"},
      {"1e3", u32, "invalid type: floating point `1000.0`, expected u32"},
      {"\"5\"", u32, "invalid type: string \"5\", expected u32"},
      {"null", u32, "invalid type: null, expected u32"},
      {"-128", i8, "-128"},
      {"128", i8, "invalid value: integer `128`, expected i8"},
      {"18446744073709551615", u64, "18446744073709551615"},
      {"18446744073709551616", u64, "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"-1", u64, "invalid value: integer `-1`, expected u64"},
      {"-9223372036854775808", i64, "-9223372036854775808"},
      {"9223372036854775808", i64, "invalid value: integer `9223372036854775808`, expected i64"},
      {"2", f64, "2.000000"},
      {"true", f64, "invalid type: boolean `true`, expected f64"},
      {"false", boolean, "false"},
      {"\"true\"", boolean, "invalid type: string \"true\", expected a boolean"},
      {"\"a\\\"b\\n\"", str, "a\"b\n"},
      {"[]", str, "invalid type: sequence, expected a string"},
      {"{}", str, "invalid type: map, expected a string"},
      {"7", str, "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(c.read(*doc), c.expect) << c.text;
  }
}

TEST(JsonRead, InMemoryValuesReadLikeParsedOnes) {
  // Code-built values hold non-negative numbers as signed integers; the range checks see through that.
  EXPECT_EQ(*json::read<std::uint32_t>(Node::from(json::Value(7))), 7u);
  EXPECT_EQ(json::read<std::uint32_t>(Node::from(json::Value(-5))).error().message,
            "invalid value: integer `-5`, expected u32");
  // The u suffix makes this Value unsigned, so it takes the other branch of the range check from
  // the two signed values above. Both branches must word the fault alike.
  EXPECT_EQ(json::read<std::uint8_t>(Node::from(json::Value(300u))).error().message,
            "invalid value: integer `300`, expected u8");
}

TEST(JsonRead, WordsOptionalsAndSequences) {
  // Maps text to the enum and back to its word, so a success proves both directions of the table.
  // The parse result is dereferenced unchecked, so callers must pass valid JSON.
  auto word = [](std::string_view text) {
    auto r = json::read_word(*json::parse_document(text), delivery_words);
    return r ? std::string(json::word_of(*r, delivery_words)) : r.error().message;
  };
  EXPECT_EQ(word("\"queue\""), "queue");
  EXPECT_EQ(word("\"Now\""), "unknown variant `Now`, expected `now` or `queue`");
  // Neither case nor surrounding spaces are forgiven, and the message shows the word exactly as
  // received.
  EXPECT_EQ(word("\" now\""), "unknown variant ` now`, expected `now` or `queue`");
  EXPECT_EQ(word("3"), "invalid type: integer `3`, expected a string");

  // Lists of one and of three take different wording: a lone word stands by itself, and "one of"
  // appears from three words on. The two-word form with "or" is covered by Delivery above.
  const std::vector<std::string_view> one{"review"}, three{"allow_once", "allow_for_discussion", "deny"};
  EXPECT_EQ(json::unknown_variant("fork", one).message, "unknown variant `fork`, expected `review`");
  EXPECT_EQ(json::unknown_variant("x", three).message,
            "unknown variant `x`, expected one of `allow_once`, `allow_for_discussion`, `deny`");

  auto opt = json::read_text<std::optional<std::uint16_t>>("null");
  // Two layers are checked: the read itself succeeded, and what it produced is an empty optional.
  // A null is a valid answer here, not a fault.
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
  auto list = json::read_text<std::vector<Slug>>(R"(["a","b c","d"])");
  ASSERT_FALSE(list);
  // One bad element refuses the whole list, and its message comes through without an index or
  // prefix.
  EXPECT_EQ(list.error().message, "\"b c\" isn't a valid slug.");
  // A null isn't taken as an empty list; a sequence must be an array.
  EXPECT_EQ(json::read_text<std::vector<std::string>>("null").error().message,
            "invalid type: null, expected a sequence");
  auto free = json::read_text<json::Value>(R"({"z":1,"a":[{}]})");
  ASSERT_TRUE(free);
  EXPECT_EQ(json::dump(*free), R"({"a":[{}],"z":1})");
}

TEST(JsonRecord, AgentPolicyTable) {
  struct Case {
    std::string text;
    std::string expect;  // "<ok>" or the error text
  };
  // Under this policy unknown keys are ignored, even repeated ones, while a repeated known key is
  // refused. A default stands in only for an absent key, so an explicit null for capabilities is
  // still a type error. With several fields missing, the first one declared is named.
  const std::vector<Case> cases = {
      {R"({"installed":"1.2","update_staged":false})", "<ok>"},
      {R"({"zzz":[1,{"x":2}],"installed":"1.2","update_staged":true,"zzz":null})", "<ok>"},  // unknown, even twice
      {R"({"update_staged":false})", "missing field `installed`"},
      {R"({})", "missing field `installed`"},
      {R"({"installed":"1","installed":"2","update_staged":false})", "duplicate field `installed`"},
      {R"({"installed":1,"update_staged":false})", "invalid type: integer `1`, expected a string"},
      {R"({"installed":null,"update_staged":false})", "invalid type: null, expected a string"},
      {R"({"installed":"1","update_staged":false,"capabilities":null})", "invalid type: null, expected a sequence"},
      {R"({"installed":"1","update_staged":false,"capabilities":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      // The first fault in document order is the one reported.
      {R"({"update_staged":"no","installed":7})", "invalid type: string \"no\", expected a boolean"},
      {R"({"installed":7,"installed":"x"})", "invalid type: integer `7`, expected a string"},
      {R"(["1.0","1.2",false])", "invalid type: sequence, expected struct HostVersions"},
      {R"("x")", "invalid type: string \"x\", expected struct HostVersions"},
      {R"({"installed":"1","update_staged":false} {})", "trailing characters at line 1 column 41"},
  };
  // The row's text is streamed so that a failure names the case, which the comparison alone
  // wouldn't.
  for (const auto& c : cases) EXPECT_EQ(error_of(read_versions_text(c.text, json::agent)), c.expect) << c.text;

  auto v = read_versions_text(R"({"running":null,"installed":"1.2","update_staged":true,"capabilities":["x"]})",
                              json::agent);
  ASSERT_TRUE(v);
  // An explicit null for an optional field leaves it empty, the same result as leaving the key
  // out.
  EXPECT_FALSE(v->running);
  EXPECT_EQ(*v->installed, "1.2");
  EXPECT_TRUE(*v->update_staged);
  // The key isn't in the text, so this is the member initialiser surviving the read.
  EXPECT_FALSE(v->environment_update_staged);
  EXPECT_EQ(v->capabilities, std::vector<std::string>{"x"});
}

TEST(JsonRecord, PositionalForm) {
  struct Case {
    std::string text;
    std::string expect;
  };
  // Three items are enough because the two fields after them have defaults; with two items, the
  // required update_staged has no slot. A null is accepted in the first place, whose field is
  // optional, but in the fourth it is a wrong type and not a request for the default.
  const std::vector<Case> cases = {
      {R"([null,"1.2",true])", "<ok>"},
      {R"([null,"1.2",true,false,["a"]])", "<ok>"},
      {R"([null,"1.2"])", "invalid length 2, expected struct HostVersions with 5 elements"},
      {R"([])", "invalid length 0, expected struct HostVersions with 5 elements"},
      {R"([null,"1.2",true,false,[],1])", "invalid length 6, expected fewer elements in array"},
      {R"([null,"1.2",true,null])", "invalid type: null, expected a boolean"},
      {R"([1,"1.2",true])", "invalid type: integer `1`, expected a string"},
      {R"(["0.9",null,false])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(read_versions_text(c.text, json::agent_positional)), c.expect) << c.text;
  // With all five slots filled, each value can be checked against its place. The two booleans
  // differ, so swapped slots would show up.
  auto v = read_versions_text(R"(["0.9","1.0",false,true,["a","b"]])", json::agent_positional);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->running, "0.9");
  EXPECT_EQ(*v->installed, "1.0");
  EXPECT_TRUE(v->environment_update_staged);
  EXPECT_EQ(v->capabilities.size(), 2u);
}

TEST(JsonRecord, InterfaceArgumentsAndClosedPolicies) {
  // Parsed text under the interface policy: a repeated key counts once, its last value; keys in byte order.
  auto r = read_versions_text(R"({"installed":1,"update_staged":true,"installed":"2","extra":0})",
                              json::interface_arguments);
  // The first installed is the number 1, which would be a type error if it were looked at. Success
  // shows that only the last value of a repeated key is read.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r->installed, "2");
  // Several wrong keys: the first in byte order is reported (capabilities before installed).
  EXPECT_EQ(error_of(read_versions(Node::from(json::Value{{"installed", 1}, {"capabilities", 2}}),
                                   json::interface_arguments)),
            "invalid type: integer `2`, expected a sequence");

  // Keys are case-sensitive, so Installed is unknown although installed is present. The expected
  // names follow registration order, not byte order.
  EXPECT_EQ(error_of(read_versions_text(R"({"installed":"1","update_staged":true,"Installed":"x"})", json::closed)),
            "unknown field `Installed`, expected one of `running`, `installed`, `update_staged`, "
            "`environment_update_staged`, `capabilities`");
  std::optional<bool> flag;
  // auto gives one its own copy, so it outlives the temporary the chain starts from. It still
  // refers to flag, which must stay alive while the reader is used.
  auto one = json::RecordReader("One", json::closed).required("isReady", flag);
  // The required key is missing as well, but members are visited before absences are checked, so
  // the unknown key is what gets reported.
  EXPECT_EQ(one.read(*json::parse_document(R"({"x":1})")).error().message, "unknown field `x`, expected `isReady`");
  EXPECT_EQ(json::unknown_field("x", {}).message, "unknown field `x`, there are no fields");
}

TEST(JsonRecord, TaggedChoiceWithGatheredKeys) {
  // A memory-like record: fixed keys, plus a scope tagged by "scope" among the remaining keys.
  auto read_memory = [](std::string_view text) -> std::string {
    auto doc = json::parse_document(text);
    if (!doc) return doc.error().message;
    std::optional<Slug> id;
    Node others;
    // First pass: takes id and gathers the remaining members, repeats included, into others. The
    // scope's own keys can't be judged yet, because which ones apply depends on the tag.
    auto ok = json::RecordReader("Memory", json::agent).required("id", id).rest(others).read(*doc);
    if (!ok) return ok.error().message;
    // Works on the gathered node, so the tag may come before or after id in the text.
    auto tag = json::tag_value(others, "scope", "internally tagged enum MemoryScope");
    if (!tag) return tag.error().message;
    static constexpr std::string_view scopes[] = {"member", "project"};
    // The double star unwraps the result and then the pointer, which leads into others; that node
    // has to stay unchanged until the word is read.
    auto which = json::read_word_index(**tag, scopes);
    if (!which) return which.error().message;
    // Index 0 is "member", by the order of scopes. This branch never reads project, so a value of
    // the wrong type there passes unnoticed, as the first expectation shows.
    if (*which == 0) return id->text + " member";
    std::optional<Slug> project;
    // Second pass over the gathered keys. Skipping scope marks the tag as known, so the same chain
    // would also work under a policy that refuses unknown keys.
    auto p = json::RecordReader("Project", json::agent).skip("scope").required("project", project).read(others);
    if (!p) return p.error().message;
    return id->text + " project " + project->text;
  };
  EXPECT_EQ(read_memory(R"({"scope":"member","id":"m1","project":7})"), "m1 member");
  EXPECT_EQ(read_memory(R"({"id":"m1","scope":"project","project":"p"})"), "m1 project p");
  EXPECT_EQ(read_memory(R"({"id":"m1","scope":"project"})"), "missing field `project`");
  // The repeat is caught only because the first pass copied both project members; folding them
  // while gathering would have hidden it.
  EXPECT_EQ(read_memory(R"({"id":"m1","scope":"project","project":"a","project":"b"})"), "duplicate field `project`");
  EXPECT_EQ(read_memory(R"({"id":"m1","scope":"member","scope":"member"})"), "duplicate field `scope`");
  EXPECT_EQ(read_memory(R"({"id":"m1"})"), "missing field `scope`");
  EXPECT_EQ(read_memory(R"({"id":"m1","scope":"Member"})"), "unknown variant `Member`, expected `member` or `project`");
  // The id is read in the first pass, so its fault ends the read before the scope is looked at.
  EXPECT_EQ(read_memory(R"({"id":"bad id","scope":"member"})"), "\"bad id\" isn't a valid slug.");
  // A node that isn't an object is reported with the caller's description of the choice rather
  // than as a missing tag.
  EXPECT_EQ(json::tag_value(Node::array(), "kind", "internally tagged enum X").error().message,
            "invalid type: sequence, expected internally tagged enum X");
}
