/*
 * Holds the direct JSON reading to the tree's answers by giving both the same texts and comparing
 * what they return as written JSON. The records declared first steer scan_record down its
 * different ways: member by member, or through the record's tree. Tables of texts then state
 * whether the direct reading should decide, and the expect_same helpers check that flag before
 * they compare values. A record needs write_json for that comparison, and either its read_json and
 * scan_json hooks or a declaration handed over by the test. The last two tests cover lists that
 * drop elements that don't read, and the watched key.
 */
#include "platform/json/scan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/test_support.hpp"

// A namespace of its own: the unity build compiles this file with the other tests of the library.
namespace platform::json::scan_cases {
namespace {

using test::Color;
using test::Name;
using test::Slug;
using test::shout;

struct Inner {
  // Unsigned 32 bits, so 4294967295 is the largest value that reads, and -1 makes an element fail
  // on its value while its JSON is still well formed.
  std::uint32_t n = 0;
  std::optional<std::string> s;
};
constexpr auto kInner = fields<Inner>("Inner", agent, required("n", &Inner::n), optional("s", &Inner::s));
Read<Inner> read_json(const Node& n, As<Inner>) { return read_record(n, kInner); }
// Must be visible to argument-dependent lookup: without it scan<Inner> would quietly use read_json
// on the element's tree, and the member-by-member reading would go untested.
std::optional<Inner> scan_json(Scanner& s, As<Inner>) { return scan_record(s, kInner); }
void write_json(Writer& w, const Inner& i) { write_record_to(w, i, kInner); }

// Every kind of member, read into T{}.
struct Outer {
  std::string title;
  // One byte wide, so 255 and 256 in the cases sit on either side of its range check.
  std::optional<std::uint8_t> small;
  std::int64_t big = 0;
  double ratio = 0;
  // Starts true so that a text without "on" must leave the initializer alone: scan_object writes
  // only the members whose keys it meets.
  bool on = true;
  std::vector<Inner> inners;
  std::optional<Inner> one;
  std::optional<Value> free;
  // An optional inside a list: a null here is an element of its own, where null for the list
  // itself is refused.
  std::vector<std::optional<std::string>> cells;
  std::optional<Color> color;
  std::vector<Slug> slugs;
};
// The declared order matters to scan_members, which tries the key after the last one matched
// before searching the rest. Texts in this order take the short way; the case with members in
// another order takes the search.
constexpr auto kOuter = fields<Outer>(
    "Outer", agent, required("title", &Outer::title), optional("small", &Outer::small),
    defaulted("big", &Outer::big), defaulted("ratio", &Outer::ratio), defaulted("on", &Outer::on),
    defaulted("inners", &Outer::inners), optional("one", &Outer::one), optional("free", &Outer::free),
    defaulted("cells", &Outer::cells), optional("color", &Outer::color), defaulted("slugs", &Outer::slugs));
Read<Outer> read_json(const Node& n, As<Outer>) { return read_record(n, kOuter); }
std::optional<Outer> scan_json(Scanner& s, As<Outer>) { return scan_record(s, kOuter); }
void write_json(Writer& w, const Outer& o) { write_record_to(w, o, kOuter); }

// Built from the values read; positional too; a field read by its own hook.
struct Staged {
  Name name;
  Color color;
  // Read by its own hook, so scan_field builds the value's tree first. A null is settled there as
  // an empty optional, before the hook is called.
  std::optional<std::string> note;
};
// A positional text opens with '[', which sends scan_record to the tree, so such a text can still
// count as decided directly. An absent "color" becomes blue through the declaration's own default.
constexpr auto kStaged =
    fields<Staged>("Staged", agent_positional, required("name", &Staged::name),
                   defaulted("color", &Staged::color).or_default([] { return Color::blue; }),
                   optional("note", &Staged::note).read_by(shout));
Read<Staged> read_json(const Node& n, As<Staged>) { return read_record(n, kStaged); }
std::optional<Staged> scan_json(Scanner& s, As<Staged>) { return scan_record(s, kStaged); }
void write_json(Writer& w, const Staged& r) { write_record_to(w, r, kStaged); }

// The other policies: unknown keys refused; the last of a repeated key.
struct Pair {
  std::string a;
  std::optional<std::uint32_t> b;
};
// An unknown key ends the direct reading here, since the policy refuses it instead of letting
// skip() pass over its value.
constexpr auto kClosed = fields<Pair>("Closed", closed, required("a", &Pair::a), optional("b", &Pair::b));
// This policy doesn't refuse repeated keys, so scan_record reads the record through its tree even
// when the text is a plain object.
constexpr auto kArguments =
    fields<Pair>("Arguments", interface_arguments, required("a", &Pair::a), optional("b", &Pair::b));
// Serves results read under either declaration of Pair: both name the same keys and members, so
// one of them is enough to write values for comparison.
void write_json(Writer& w, const Pair& p) { write_record_to(w, p, kClosed); }

// A tag beside the record's own keys.
struct Tagged {
  std::string id;
  std::string shape;
};
// Gets the tag from the members it is handed. A missing tag comes back as the error, which refuses
// the record; otherwise the first dereference opens the result and the second reaches the tag's
// node.
Read<std::string> read_shape(const Node& rest) {
  auto tag = tag_value(rest, "shape", "internally tagged enum Shape");
  if (!tag) return base::unexpected(std::move(tag).error());
  return read_string(**tag);
}
void write_shape(Record& out, const std::string& shape) { out["shape"] = shape; }
// The flattened member is seen at compile time, so scan_record has only the tree way for this
// type.
constexpr auto kTagged = fields<Tagged>("Tagged", agent, required("id", &Tagged::id),
                                        flattened("shape", &Tagged::shape, read_shape, write_shape));
void write_json(Writer& w, const Tagged& t) { write_record_to(w, t, kTagged); }

// Values are compared by their written text, so the records need no equality operator, and a
// mismatch prints as readable JSON.
template <class T>
std::string shown(const T& v) {
  std::string text;
  Writer w(text);
  write_value_to(w, v);
  return text;
}
// The prefixes keep a value and an error apart even if the written value and the message were the
// same text.
template <class T>
std::string outcome(const Read<T>& r) {
  return r ? "value " + shown(*r) : "error " + r.error().message;
}

// One row of a table. A false flag says only that the direct reading gives no answer: the tree may
// refuse the text too, or still read it.
struct Case {
  const char* name;
  // A std::string so that a text can carry a NUL: the case built with length 14 is the 13
  // characters of the document and the NUL after them, which a plain C string would lose.
  std::string text;
  bool direct;  // whether the direct reading decides (else the tree reads it)
};

// Both readers answer the same: the same value, or the same error text; and the direct one decides the usual
// texts itself and never a refused one.
template <class T, class ReadTree, class ScanDirect>
void expect_same(const std::vector<Case>& cases, ReadTree read_tree, ScanDirect scan_direct) {
  for (const auto& c : cases) {
    // Read even when no direct answer is expected, so that a failed flag check can print what the
    // tree made of the text.
    const Read<T> tree = read_tree(c.text);
    const std::optional<T> direct = scan_direct(c.text);
    EXPECT_EQ(direct.has_value(), c.direct) << c.name << ": " << outcome(tree);
    if (direct) {
      // An ASSERT because the next line dereferences the tree's result; it leaves this function,
      // so the remaining rows are then not run.
      ASSERT_TRUE(tree) << c.name << ": the direct reading accepted what the tree refuses: " << tree.error().message;
      EXPECT_EQ(shown(*direct), shown(*tree)) << c.name;
    }
  }
}

template <class T>
void expect_same(const std::vector<Case>& cases) {
  expect_same<T>(
      cases, [](std::string_view t) { return read_text<T>(t); }, [](std::string_view t) { return scan_text<T>(t); });
  // And what callers use: the tree's answer, errors included.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_text_direct<T>(c.text)), outcome(read_text<T>(c.text))) << c.name;
}

// For records whose declaration has to be chosen by the caller: Pair has two, and Tagged has no
// reading hooks. Both readers take the declaration directly instead of finding it through the
// type.
template <class T, class D>
void expect_same_record(const std::vector<Case>& cases, const D& declaration) {
  auto tree = [&](std::string_view t) -> Read<T> {
    auto doc = parse_document(t);
    if (!doc) return base::unexpected(std::move(doc).error());
    return read_record(*doc, declaration);
  };
  auto direct = [&](std::string_view t) -> std::optional<T> {
    // The same steps as scan_text around scan_record: without the final at_end() check, a good
    // record followed by other characters would pass.
    Scanner s(t);
    s.cursor().skip_space();
    auto v = scan_record(s, declaration);
    s.cursor().skip_space();
    if (!v || !s.cursor().at_end()) return std::nullopt;
    return v;
  };
  expect_same<T>(cases, tree, direct);
}

// nested(2) is "[[]]". Placed in a member of the outer object, 127 arrays make 128 levels, which
// still read, and 128 arrays make 129, which don't.
std::string nested(int arrays) { return std::string(static_cast<std::size_t>(arrays), '[') + std::string(static_cast<std::size_t>(arrays), ']'); }

TEST(JsonScan, ReadsWhatTheTreeReadsAndRefusesNothingItself) {
  // Puts several numbers at the edge of their types: 255 for eight bits, the lowest signed 64-bit
  // integer, and 4294967295 for Inner's n. The repeated "k" inside "free" is allowed because that
  // member is a plain Value, not a record under a policy.
  const std::string all =
      R"({"title":"t","small":255,"big":-9223372036854775808,"ratio":1.5e-3,"on":false,)"
      R"("inners":[{"n":1},{"n":4294967295,"s":"x"}],"one":{"s":null,"n":0},"free":{"b":[1,-2,3.5],"a":{"k":1,"k":2}},)"
      R"("cells":[null,"a",""],"color":"blue","slugs":["a","b-c"]})";
  // Rows marked true come first, then those left undecided. Unknown members appear in both: skip()
  // passes over their values but still checks them, so "x":[1,] fails although nobody keeps x. The
  // two large numbers for "ratio" differ by one: 18446744073709551615 fits an unsigned 64-bit
  // integer, and the next one is left to the tree.
  const std::vector<Case> outer = {
      {"every member", all, true},
      {"white space everywhere", " \n\t{ \"title\" : \"t\" , \"inners\" : [ { \"n\" : 1 } , { \"n\" : 2 } ] ,"
                                 " \"cells\" : [ null , \"a\" ] }\r\n",
       true},
      {"members in another order", R"({"slugs":[],"color":null,"on":true,"title":"t","big":7})", true},
      {"unknown keys of every kind passed over",
       R"({"x":{"y":[1,{"z":"\u00e9\ud83d\ude00"},true,false,null,-0,1e5]},"title":"t","w":"\"\\"})", true},
      {"escapes and non-ASCII in a text", R"({"title":"a\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00 é漢😀"})", true},
      {"a key written with escapes", R"({"ti\u0074le":"t"})", true},
      {"an integer for a double", R"({"title":"t","ratio":18446744073709551615})", true},
      {"-0 as an integer", R"({"title":"t","big":-0,"small":-0})", true},
      {"nested as deep as allowed", R"({"title":"t","x":)" + nested(127) + "}", true},
      {"a number past 64 bits, left to the tree", R"({"title":"t","x":123456789012345678901234567890})", false},
      {"a number past 64 bits for a double", R"({"title":"t","ratio":18446744073709551616})", false},
      {"nested too deep", R"({"title":"t","x":)" + nested(128) + "}", false},
      {"missing field", R"({"small":1})", false},
      {"a repeated key", R"({"title":"a","title":"b"})", false},
      {"a repeated key inside an element", R"({"title":"a","inners":[{"n":1,"n":2}]})", false},
      {"a value out of range", R"({"title":"t","small":256})", false},
      {"a negative value for an unsigned one", R"({"title":"t","small":-1})", false},
      {"a float for an integer", R"({"title":"t","big":1.0})", false},
      {"a text for a number", R"({"title":"t","ratio":"1"})", false},
      {"null for a defaulted member", R"({"title":"t","on":null})", false},
      {"null for a list", R"({"title":"t","inners":null})", false},
      {"an element of the wrong type", R"({"title":"t","cells":[1]})", false},
      {"an element's missing field", R"({"title":"t","inners":[{"s":"x"}]})", false},
      {"an unknown word", R"({"title":"t","color":"green"})", false},
      {"a checked text's refusal", R"({"title":"t","slugs":["a b"]})", false},
      {"not an object", R"(["t"])", false},
      {"null", "null", false},
      {"a syntax error in a passed-over value", R"({"title":"t","x":[1,]})", false},
      {"invalid UTF-8 in a passed-over text", "{\"title\":\"t\",\"x\":\"\xff\"}", false},
      {"a lone surrogate", R"({"title":"\udc00"})", false},
      {"a control character", "{\"title\":\"a\tb\"}", false},
      {"a number out of range", R"({"title":"t","x":1e400})", false},
      {"a literal cut short", R"({"title":"t","one":nul})", false},
      {"a comma before the end", R"({"title":"t",})", false},
      {"no colon", R"({"title" "t"})", false},
      {"cut short", R"({"title":"t")", false},
      {"empty", "", false},
      {"trailing characters", R"({"title":"t"} x)", false},
      {"a second document", R"({"title":"t"}{"title":"t"})", false},
      {"a NUL after the document", std::string("{\"title\":\"t\"}\0", 14), false},
      {"a NUL and more after the document", std::string("{\"title\":\"t\"}\0{}", 16), false},
      {"a byte order mark", "\xef\xbb\xbf{\"title\":\"t\"}", false},
  };
  expect_same<Outer>(outer);

  // Scalars and lists at the top, read as read_text reads them.
  const std::vector<Case> lists = {
      {"elements", R"([{"n":1},{"n":2,"s":"a"}])", true}, {"empty", "[ ]", true},
      {"one bad element fails all", R"([{"n":1},{"n":-1}])", false}, {"an object", "{}", false},
      {"a comma too many", R"([{"n":1},])", false},
  };
  // One bad element fails the whole list, because scan_list stops at the first element that gives
  // nothing; scan_readable, tested further down, drops it instead.
  expect_same<std::vector<Inner>>(lists);
  expect_same<std::optional<std::uint16_t>>({{"null", "null", true},
                                             {"a number", "65535", true},
                                             {"out of range", "65536", false},
                                             {"a text", "\"1\"", false}});
  expect_same<std::vector<Slug>>({{"texts", R"(["a","b"])", true}, {"one refused", R"(["a","b c"])", false}});
  // The first text holds "k" twice and out of order; comparing written text checks that both
  // readers keep [2] for it and put "a" ahead of it.
  expect_same<Value>({{"sorted keys, the last of a repeated one", R"({"k":1,"a":[{}],"k":[2]})", true},
                      {"cut short", R"({"k":1)", false}});

  const std::vector<Case> staged = {
      {"built from the values read", R"({"note":"hi","color":"red","name":"n"})", true},
      {"a default of its own", R"({"name":"n"})", true},
      {"a hook not asked about null", R"({"name":"n","note":null})", true},
      {"positional, through the tree", R"(["n","red","hi"])", true},
      {"positional, too long", R"(["n","red","hi",1])", false},
      {"the hook's refusal", R"({"name":"n","note":1})", false},
      {"a validated type's refusal", R"({"name":""})", false},
      {"missing", R"({"color":"red"})", false},
  };
  expect_same<Staged>(staged);

  expect_same_record<Pair>({{"known keys", R"({"b":1,"a":"x"})", true},
                            {"an unknown key", R"({"a":"x","c":1})", false},
                            {"a repeated key", R"({"a":"x","a":"y"})", false}},
                           kClosed);
  // Shows why this policy needs the tree: with "a":1 followed by "a":"y", reading members as they
  // come would fail at the 1, while the tree keeps only the last "a" and the record reads.
  expect_same_record<Pair>({{"the last of a repeated key, through the tree", R"({"a":"x","b":1,"a":"y"})", true},
                            {"a bad value, then a good one", R"({"a":1,"a":"y"})", true},
                            {"an unknown key", R"({"a":"x","c":1})", true}},
                           kArguments);
  expect_same_record<Tagged>({{"flattened, through the tree", R"({"shape":"dot","id":"a"})", true},
                              {"no tag", R"({"id":"a"})", false}},
                             kTagged);
}

TEST(JsonScan, AListKeepsTheElementsThatRead) {
  // The reference: parse the whole document first, then keep the elements that read, so a syntax
  // error anywhere loses the list while a wrong value loses only its element.
  auto tree = [](std::string_view text) -> std::optional<std::vector<Inner>> {
    auto doc = parse_document(text);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<Inner> out;
    for (const auto& item : doc->items())
      if (auto e = read<Inner>(item)) out.push_back(std::move(*e));
    return out;
  };
  // Skips no white space itself before or after the list, so the texts below begin and end at
  // their brackets.
  auto direct = [](std::string_view text) -> std::optional<std::vector<Inner>> {
    Scanner s(text);
    auto v = scan_readable<Inner>(s);
    if (!v || !s.cursor().at_end()) return std::nullopt;
    return v;
  };
  // The long number sits under an unknown key, so skipping it fails, and so does the second try
  // through node(); the whole list is then undecided, not one element short.
  const std::string big = R"({"n":1,"x":123456789012345678901234567890})";
  // In the second row only the elements with n 1 and n 5 are kept. In the fourth, n fails at -1
  // before the broken list is reached; the fault is found because scan_readable_item goes back and
  // reads the element again as a tree.
  const Case cases[] = {
      {"all read", R"([{"n":1},{"n":2,"s":"a"}])", true},
      {"those that don't are left out",
       R"([{"n":-1},{"n":1},"x",{"n":2,"n":3},{"s":"a"},{"n":4,"s":5},null,{"n":5}])", true},
      {"an element the fast parse leaves to the full one", "[" + big + "," + big + "]", false},
      {"a syntax error inside a left-out element", R"([{"n":-1,"s":[1,]},{"n":1}])", false},
      {"a syntax error after the last element", R"([{"n":1},])", false},
      {"not a list", R"({"n":1})", false},
  };
  for (const auto& c : cases) {
    const auto a = tree(c.text);
    const auto b = direct(c.text);
    EXPECT_EQ(b.has_value(), c.direct) << c.name;
    if (b) {
      ASSERT_TRUE(a) << c.name;
      EXPECT_EQ(shown(*b), shown(*a)) << c.name;
    }
  }
}

TEST(JsonScan, AWatchedKeyOfTheDocumentLeavesItUndecided) {
  // "error" stands both at the top and deeper down. Outer doesn't declare it, so without a watched
  // key it is passed over as unknown and the text reads.
  const std::string text = R"({"title":"t","error":{"inner":{"error":1}}})";
  EXPECT_TRUE(scan_text<Outer>(text));
  EXPECT_FALSE(scan_text<Outer>(text, "error"));
  // Only the document's own keys count, and a document read through its tree is looked at too.
  EXPECT_TRUE(scan_text<Outer>(R"({"title":"t","x":{"error":1}})", "error"));
  EXPECT_FALSE(scan_text<Node>(R"({"error":1})", "error"));
  // The key belongs to an object inside an array, not to the document's own object, so the text is
  // still decided.
  EXPECT_TRUE(scan_text<Node>(R"([{"error":1}])", "error"));
}

}  // namespace
}  // namespace platform::json::scan_cases
