/*
 * Holds one field declaration to the same result however a record is read or written, with `dump`
 * of the built tree as the reference. Three small records cover a record read in place, one
 * assembled from staged values and one with a flattened tag. Their texts go through `through`,
 * which reads by tree and by scanner and writes the record back, and similar texts go through
 * `expect_streamed_as_the_tree`, which compares streamed text with the tree's. The `JsonWriter`
 * tests need no declaration: they give texts, numbers, trees and lists straight to a `Writer` and
 * compare in the same way.
 */
#include "platform/json/fields.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/scan.hpp"
#include "platform/json/test_support.hpp"

namespace platform::json {
namespace {

using test::Color;
using test::Name;
using test::shout;

// Read into T{}: member defaults stay as declared.
struct Plain {
  std::string title;
  // None leaves the key out, because the declaration marks it `when_given`; `color`, optional
  // without that mark, is written as null.
  std::optional<std::uint32_t> size;
  std::vector<Value> values;
  // Reading starts from `Plain{}` and touches only the fields it meets, so an absent `on` stays
  // true. Null is refused, since only a `std::optional` member takes null as none.
  bool on = true;
  std::optional<Color> color;
};
// The order here is also the positional form, the order of the written keys and the order of the
// names in the unknown-field message, so moving an entry changes the expected texts below.
constexpr auto kPlain =
    fields<Plain>("Plain", Policy{.refuse_unknown = true, .allow_positional = true}, required("title", &Plain::title),
                  optional("size", &Plain::size).when_given(), defaulted("values", &Plain::values).when_given(),
                  defaulted("on", &Plain::on), optional("color", &Plain::color));

// Built from the values read, in member order.
struct Staged {
  Name name;
  Color color;
  std::vector<Name> aliases;
  std::optional<std::string> note;
};
// The note is read upper-cased and written with a mark, to show both hooks see the value inside the optional.
Record marked(const std::string& s) { return Record("!" + s); }
// The staged values are passed to `Staged{...}` by place, so this list must follow the member
// order; two members of one type listed the wrong way round would swap without a compile error.
// For an absent field a given `or_default` is asked before `M{}`, so a missing `color` is blue
// while missing `aliases` are an empty vector.
constexpr auto kStaged = fields<Staged>("Staged", agent, required("name", &Staged::name),
                                        defaulted("color", &Staged::color).or_default([] { return Color::blue; }),
                                        defaulted("aliases", &Staged::aliases).when_given(),
                                        optional("note", &Staged::note).read_by(shout).written_by(marked));

// A tag whose variant keys sit beside the record's own, read from the keys the record does not know.
struct Tagged {
  std::string id;
  std::string shape;  // "dot", or "box" with its "side"
  std::uint32_t weight = 0;
};
// Folds the variant into one string: "dot" stays "dot", and "box" with a `side` of 4 becomes "box
// 4". `rest` holds just the keys the record did not claim.
Read<std::string> read_shape(const Node& rest) {
  auto tag = tag_value(rest, "shape", "internally tagged enum Shape");
  if (!tag) return base::unexpected(std::move(tag).error());
  auto s = read_string(**tag);
  // A failed read and a word other than "box" both leave here as they are; only "box" has a
  // further key to read.
  if (!s || *s != "box") return s;
  std::optional<std::uint32_t> side;
  // `rest` still holds the tag itself, so this reader has to be told of `shape` as well. A missing
  // `side` fails here, before the optional is dereferenced below.
  auto ok = RecordReader("Box", agent).skip("shape").required("side", side).read(rest);
  if (!ok) return base::unexpected(std::move(ok).error());
  return "box " + std::to_string(*side);
}
// The inverse of `read_shape`: "box 4" is split again into `shape` and a numeric `side`, in that
// order.
void write_shape(Record& out, const std::string& shape) {
  if (shape.starts_with("box ")) {
    out["shape"] = "box";
    // Skips the four characters of "box ". The digits came from a u32 through `std::to_string`, so
    // they parse back.
    out["side"] = std::stoul(shape.substr(4));
  } else {
    out["shape"] = shape;
  }
}
// Writing follows the list, which puts the variant's keys between `id` and `weight`. Reading does
// not: `shape` is never declared to the record reader, so it ends up among the unknown keys and is
// read last.
constexpr auto kTagged =
    fields<Tagged>("Tagged", agent, required("id", &Tagged::id),
                   flattened("shape", &Tagged::shape, read_shape, write_shape), required("weight", &Tagged::weight));

// Returns the rewritten text on success and the error message otherwise, so one expected string
// per case covers both outcomes.
template <class T, class D>
std::string through(std::string_view text, const D& declaration) {
  // Read straight from the text too (scan.hpp): it reads what the tree reads, and leaves every refusal to it.
  Scanner s(text);
  s.cursor().skip_space();
  auto direct = scan_record(s, declaration);
  s.cursor().skip_space();
  // A record followed by anything but space is not a whole document, so the scanner's result is
  // dropped, in step with `parse_document` refusing such a text.
  if (!s.cursor().at_end()) direct.reset();
  auto doc = parse_document(text);
  if (!doc) {
    EXPECT_FALSE(direct) << text;
    return "syntax: " + doc.error().message;
  }
  auto r = read_record(*doc, declaration);
  if (!r) {
    EXPECT_FALSE(direct) << text;
    return r.error().message;
  }
  const std::string written = dump(write_record(*r, declaration));
  EXPECT_TRUE(direct) << text;
  // The expectation above does not stop the test, so an empty result must not be dereferenced. The
  // two records are compared by their written text and need no equality operator.
  if (direct) {
    EXPECT_EQ(dump(write_record(*direct, declaration)), written) << text;
  }
  return written;
}

TEST(JsonFields, ReadAndWrittenFromOneDeclaration) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string want;
  };
  // Two cases are easy to misread. The object in `values` comes back as `{"a":2,"b":1}` because
  // free-form values keep their keys in byte order, unlike the record around it. The text with
  // `size` -1 has three faults (the size, the color and the missing title), and the one met first
  // in the text is reported.
  const Case plain[] = {
      {"absent fields keep the member defaults", R"({"title":"a"})", R"({"title":"a","on":true,"color":null})"},
      {"written in declared order, given ones only", R"({"color":"red","on":false,"size":3,"title":"a"})",
       R"({"title":"a","size":3,"on":false,"color":"red"})"},
      {"null is an optional's none", R"({"title":"a","size":null,"color":null})",
       R"({"title":"a","on":true,"color":null})"},
      {"an empty list is left out", R"({"title":"a","values":[]})", R"({"title":"a","on":true,"color":null})"},
      {"a list of free-form values keeps its elements", R"({"title":"a","values":[[1,2],{"b":1,"a":2}]})",
       R"({"title":"a","values":[[1,2],{"a":2,"b":1}],"on":true,"color":null})"},
      {"positional, in declared order", R"(["a",3,[],false])", R"({"title":"a","size":3,"on":false,"color":null})"},
      {"a missing required field", R"({"size":1})", "missing field `title`"},
      {"a defaulted field refuses null", R"({"title":"a","on":null})", "invalid type: null, expected a boolean"},
      {"unknown keys listed in declared order", R"({"title":"a","x":1})",
       "unknown field `x`, expected one of `title`, `size`, `values`, `on`, `color`"},
      {"a repeated key", R"({"title":"a","title":"b"})", "duplicate field `title`"},
      {"the first fault in document order", R"({"size":-1,"color":"green"})",
       "invalid value: integer `-1`, expected u32"},
      {"not an object", R"("a")", "invalid type: string \"a\", expected struct Plain"},
  };
  for (const auto& c : plain) EXPECT_EQ(through<Plain>(c.text, kPlain), c.want) << c.name;

  // For "hi" the reading hook gives "HI" and the writing hook "!HI". A none `note` passes by both
  // hooks and is written as plain null.
  const Case staged[] = {
      {"a defaulted member without a default constructor", R"({"name":"n"})",
       R"({"name":"n","color":"blue","note":null})"},
      {"every member in its place", R"({"note":"hi","aliases":["b","c"],"color":"red","name":"n"})",
       R"({"name":"n","color":"red","aliases":["b","c"],"note":"!HI"})"},
      {"a validated type's own refusal", R"({"name":""})", "A name is not empty."},
      {"one bad element fails the list", R"({"name":"n","aliases":["b",""]})", "A name is not empty."},
      {"a hook is not asked about null", R"({"name":"n","note":null})", R"({"name":"n","color":"blue","note":null})"},
      {"the hook's refusal", R"({"name":"n","note":1})", "invalid type: integer `1`, expected a string"},
      {"missing", R"({"color":"red"})", "missing field `name`"},
  };
  for (const auto& c : staged) EXPECT_EQ(through<Staged>(c.text, kStaged), c.want) << c.name;

  // The flattened reader runs after the record has been read without error, so
  // `{"side":4,"shape":"box"}` fails on `id` although its variant is complete.
  const Case tagged[] = {
      {"the tag written at its place", R"({"weight":2,"shape":"dot","id":"a"})",
       R"({"id":"a","shape":"dot","weight":2})"},
      {"the variant's own keys", R"({"side":4,"weight":2,"shape":"box","id":"a"})",
       R"({"id":"a","shape":"box","side":4,"weight":2})"},
      {"the record's faults come first", R"({"side":4,"shape":"box"})", "missing field `id`"},
      {"then the variant's", R"({"shape":"box","id":"a","weight":1})", "missing field `side`"},
      {"no tag", R"({"id":"a","weight":1})", "missing field `shape`"},
  };
  for (const auto& c : tagged) EXPECT_EQ(through<Tagged>(c.text, kTagged), c.want) << c.name;
}

// The streamed writer against the tree's dump, in both key orders, for every record read above and for texts
// that need escapes, replacements or none.
template <class D>
void expect_streamed_as_the_tree(std::string_view text, const D& declaration, const char* name) {
  auto doc = parse_document(text);
  // Leaves this helper only; the caller's loop goes on with its next text.
  ASSERT_TRUE(doc) << name;
  auto r = read_record(*doc, declaration);
  if (!r) return;  // a refusal writes nothing
  const Record tree = write_record(*r, declaration);
  for (Order order : {Order::declared, Order::bytes}) {
    std::string streamed = "[";  // written after text already there, as into an answer
    Writer w(streamed, order);
    write_record_to(w, *r, declaration);
    // One declared-order tree serves both rounds: turning the `Record` into a `Value` sorts its
    // keys by bytes, nested ones included.
    EXPECT_EQ(streamed, "[" + (order == Order::declared ? dump(tree) : dump(Value(tree))))
        << name << (order == Order::declared ? " (declared order)" : " (byte order)");
  }
}

TEST(JsonFields, StreamedTextIsTheTreesDump) {
  const std::pair<const char*, std::string_view> plain[] = {
      {"defaults", R"({"title":"a"})"},
      {"every field", R"({"color":"red","on":false,"size":4294967295,"title":"a","values":[1.5,-0.0,1e300,-7]})"},
      {"empty title and nested free-form values", R"({"title":"","values":[{},[],{"z":{"b":[null],"a":"\u00e9"}}]})"},
      {"escapes", R"({"title":"q\" b\\ s/ \b\f\n\r\t \u0001\u001f\u007f end"})"},
      {"non-ASCII", R"({"title":"é 漢字 \ud83d\ude00 \u2028"})"},
      {"positional", R"(["a",0,[true,false,null],true])"},
  };
  for (const auto& [name, text] : plain) expect_streamed_as_the_tree(text, kPlain, name);
  const std::pair<const char*, std::string_view> staged[] = {
      {"a hook, a word and a validated text", R"({"note":"hé","aliases":["b","c"],"color":"red","name":"n\"m"})"},
      {"none through a hook", R"({"name":"n"})"},
  };
  for (const auto& [name, text] : staged) expect_streamed_as_the_tree(text, kStaged, name);
  // A record with a flattened member is not streamed field by field: `write_record_to` builds its
  // tree and hands that to the writer, so these texts check that branch.
  const std::pair<const char*, std::string_view> tagged[] = {
      {"flattened keys", R"({"side":4,"weight":2,"shape":"box","id":"a"})"},
      {"a flattened tag alone", R"({"weight":2,"shape":"dot","id":"\u00fc"})"},
  };
  for (const auto& [name, text] : tagged) expect_streamed_as_the_tree(text, kTagged, name);
}

// Plain runs are found sixteen (or eight) bytes at a time: each byte that stops one (an escape, a byte of a longer
// character or an invalid one) is met at every place of a block, around the ends of the blocks, behind text already
// written.
TEST(JsonWriter, EveryStoppingByteIsFoundAtEveryPlaceOfARun) {
  // The NUL needs the counted constructor, as a literal "\0" would convert to an empty string.
  // "cut short" is ended by the text's end when nothing follows and by a `z` otherwise.
  const std::pair<const char*, std::string> stops[] = {
      {"quote", "\""},
      {"backslash", "\\"},
      {"newline", "\n"},
      {"NUL", std::string(1, '\0')},
      {"0x1f", "\x1f"},
      {"space and DEL stay", " \x7f"},
      {"two bytes", "\xc3\xa9"},
      {"four bytes", "\xf0\x9f\x98\x80"},
      {"U+2028", "\xe2\x80\xa8"},
      {"a lone continuation byte", "\x80"},
      {"cut short", "\xe6\xbc"},
      {"0xFF", "\xff"},
  };
  for (const auto& [name, stop] : stops) {
    // Up to 33 bytes puts the stop at every place of two sixteen-byte blocks and just beyond them;
    // the lengths behind it lie below, at and above eight and sixteen.
    for (std::size_t before = 0; before <= 33; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                      std::size_t{15}, std::size_t{16}, std::size_t{17}}) {
        const std::string s = std::string(before, 'a') + stop + std::string(after, 'z');
        std::string out = "[1,";
        Writer(out).string(s);
        EXPECT_EQ(out, "[1," + dump(Value(s))) << name << " after " << before << " bytes, " << after << " behind";
      }
    }
  }
}

// A tree handed to the writer is walked, not dumped: every kind of value at every depth, keys that need escaping or
// replacing, and a Record in either key order.
TEST(JsonWriter, TreesAreWrittenAsDumpWritesThem) {
  const char* const documents[] = {
      "null",
      "[]",
      "{}",
      "[[],{},[{}]]",
      R"("a\u2028b")",
      R"([true,false,null,0,-1,18446744073709551615,-9223372036854775808])",
      R"([0.5,-0.0,1e300,2.5e-8,1.0,[3.25]])",
      R"({"z":{"y":[1,"\u0000\u001f\"\\/"],"x":{}},"a\nb":"\t","":"","\u00e9":1.5})",
      R"({"status":"ssssssssssssssss\u007f","ahead":2,"behind":0,"ports":[{"port":3000,"label":"web"}]})",
  };
  for (const char* document : documents) {
    const Value v = Value::parse(document);
    const Record r = Record::parse(document);
    std::string bytes, declared;
    // Both calls append to one string, and top-level values get no separator, hence `dump(v)`
    // twice below. The `Record` must come out in byte order just as the `Value` does.
    Writer(bytes, Order::bytes).value(v);
    Writer(bytes, Order::bytes).value(r);
    Writer(declared).value(r);
    EXPECT_EQ(bytes, dump(v) + dump(v)) << document;
    EXPECT_EQ(declared, dump(r)) << document;
  }
  // The room reserved for a text: exact without escapes or fractions, never short with fractions.
  for (const char* document : {"null", "[]", "{}", "[[],{},[{}]]", R"([true,false,null,0,-1,18446744073709551615])",
                               R"({"b":[1,{"d":null,"c":"x"}],"a":true,"":""})", R"([0.5,-0.0,1e300,2.5e-8])"}) {
    const Value v = Value::parse(document);
    // The dot in the text is what marks a document as having fractions. A number such as 1e300 is
    // a float without one, so it belongs in a document that also holds a dotted number.
    if (std::string_view(document).find('.') == std::string_view::npos)
      EXPECT_EQ(plain_size(v), dump(v).size()) << document;
    else
      EXPECT_GE(plain_size(v), dump(v).size()) << document;
  }
  // Invalid UTF-8 can only come in through a tree built in code, in a key or in a value.
  Value invalid = Value::object();
  // Inserted ahead of `a`, so the byte order must also move this key behind it. In the `Record`
  // below, `z` comes first and has to stay there.
  invalid["k\xff"] = Value::array({"\xe6\xbc", "ok", 1});
  invalid["a"] = "\xc0\xaf";
  std::string out;
  Writer(out, Order::bytes).value(invalid);
  EXPECT_EQ(out, dump(invalid));
  Record ordered;
  ordered["z\x80"] = "\xf4\x90\x80\x80";
  ordered["a"] = Record::array({1.25, "\xed\xa0\x80"});
  std::string declared;
  Writer(declared).value(ordered);
  EXPECT_EQ(declared, dump(ordered));
}

TEST(JsonWriter, TextsNumbersAndValuesAreWrittenAsDumpWritesThem) {
  // Appended one by one, so that the NUL at the start is kept as a byte of the text.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::pair<const char*, std::string> texts[] = {
      {"empty", ""},
      {"plain", "abc"},
      {"every control byte", controls},
      {"quote, backslash, slash, DEL", "\"\\/\x7f"},
      {"escapes between plain runs", "a\nb\tc\"d"},
      {"two, three and four bytes", "\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80"},
      {"a lone continuation byte", "a\x80z"},
      {"a sequence cut short", "a\xe6\xbc"},
      {"cut short mid-text", "a\xe6\xbcz\xf0\x9f"},
      {"an overlong form", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"0xFF and 0xFE", "\xff\xfe"},
      {"invalid then escapes", "\xff\n\""},
  };
  for (const auto& [name, s] : texts) {
    std::string out;
    Writer(out).string(s);
    EXPECT_EQ(out, dump(Value(s))) << name;
  }
  // The limits fit just one of the two integer types each, and 1e-320 is a subnormal double. JSON
  // has no form for infinity or NaN, so `floating` has to agree with whatever `dump` writes for
  // them.
  const Value values[] = {
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(0.1),
      Value(-0.0),
      Value(1e-320),
      Value(std::numeric_limits<double>::infinity()),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value::parse(R"({"b":[1,{"d":null,"c":"x"}],"a":true})"),
  };
  for (const auto& v : values) {
    std::string out;
    Writer w(out, Order::bytes);
    if (v.is_number_float()) {
      // The kinds are asked in this order because `is_number_integer` is also true for unsigned
      // values: asked before the unsigned test, it would send the largest u64 through
      // `std::int64_t`.
      w.floating(v.get<double>());
    } else if (v.is_number_unsigned()) {
      w.integer(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      w.integer(v.get<std::int64_t>());
    } else {
      w.value(v);
      w.value(Record(v));
    }
    // Only the structured value was written twice, once as a `Value` and once as a `Record`.
    EXPECT_EQ(out, v.is_structured() ? dump(v) + dump(v) : dump(v));
  }
  // A list sized after its first item writes the same text whatever the sizes of the rest.
  const std::vector<std::string> lists[] = {
      {}, {"a"}, {std::string(100000, 'x'), "b", ""}, {"", std::string(5000, '\n'), "\xff"}};
  // The guess is far off in both directions. After 100000 x's an item counts as 100003 bytes, so
  // 225006 are guessed for two items that need 7. After an empty text it counts as 3, so 6 are
  // guessed, though 5000 escaped newlines alone take 10000.
  for (const auto& list : lists) {
    std::string out;
    Writer w(out, Order::bytes);
    write_list_to(w, list);
    EXPECT_EQ(out, dump(Value(list))) << list.size() << " items";
  }
  // A Record in byte order is written as the Value it becomes; in declared order as it is.
  const Record r = Record::parse(R"({"b":1,"a":{"y":2,"x":3}})");
  // The order holds at every depth: in byte order `x` also moves before `y` inside `a`.
  std::string declared, bytes;
  Writer(declared).value(r);
  Writer(bytes, Order::bytes).value(r);
  EXPECT_EQ(declared, R"({"b":1,"a":{"y":2,"x":3}})");
  EXPECT_EQ(bytes, R"({"a":{"x":3,"y":2},"b":1})");
}

}  // namespace
}  // namespace platform::json
