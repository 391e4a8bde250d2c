#pragma once
// Typed reading of a parsed `Node`: scalars with their types and ranges checked, words, sequences, optionals, and
// records under a key policy. Each stops at the first fault with its text (`Error`, table in json.hpp). The checks
// are ours because nlohmann's `get<T>()` converts silently (1.5 to 1, -1 to 4294967295, "x" to a type error
// thrown).

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json/parse.hpp"
#include "platform/json/value.hpp"

namespace platform::json {

// ---- error texts, one place -------------------------------------------------------------------------------------
std::string word_list(std::span<const std::string_view> words);  // `a` / `a` or `b` / one of `a`, `b`, `c`
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected);
Error invalid_type(const Node& found, std::string_view expected);   // expected: "a string", "u32", "struct X"
Error invalid_value(const Node& found, std::string_view expected);  // a value of the right type out of range
Error invalid_length(std::size_t length, std::string_view expected);
// A validated type's own refusal (an identifier's sentence) passes through as the reader's text.
inline Error custom(std::string message) { return Error{std::move(message)}; }

// ---- scalar readers (types and ranges checked) ------------------------------------------------------------------
Read<bool> read_bool(const Node& n);
Read<std::string> read_string(const Node& n);
Read<double> read_f64(const Node& n);  // integers are accepted as numbers
// Integers: floats (1.0, 1e3) and strings are refused; out of range gives "invalid value: integer `-5`, expected u32".
Read<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view name);
Read<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view name);

template <std::integral I>
requires(!std::same_as<I, bool>) Read<I> read_integer(const Node& n);

// Enumerations by name: exact, case-sensitive match; a non-string is "invalid type: ..., expected <what>".
template <class E>
struct Word {
  std::string_view text;
  E value;
};
Read<std::size_t> read_word_index(const Node& n, std::span<const std::string_view> words,
                                  std::string_view what = "a string");
template <class E, std::size_t N>
Read<E> read_word(const Node& n, const std::array<Word<E>, N>& words);
template <class E, std::size_t N>
std::string_view word_of(E value, const std::array<Word<E>, N>& words);  // "" when absent

// ---- typed reading: read<T>(node) ---------------------------------------------------------------------------------
// Built in: bool, integers of every width, double, std::string, Value (free-form), Node (raw), std::optional<T>
// (null reads as none), std::vector<T> (an array, element by element; one bad element fails the whole).
// Any other type provides, findable by argument-dependent lookup,
//     platform::json::Read<T> read_json(const platform::json::Node&, platform::json::As<T>);
// e.g. as a hidden friend of T. A validated identifier returns `custom(its sentence)` on refusal.
template <class T>
struct As {};

// The direct reader (scan.hpp). Declared here so that a type's scan_json hook can stand beside its read_json in
// any header, and every file that reads the type finds the same hook.
class Scanner;

template <class T>
Read<T> read(const Node& n);

// Parses the text and reads it as T (whole document, nothing but white space after it).
template <class T>
Read<T> read_text(std::string_view text);

// A validated type: reads its raw form with read<Raw>, then hands it to `T::parse`, whose refusal (a sentence, or
// a value carrying one in `message`) becomes the reader's text through `custom`. The usual body of such a type's
// read_json.
template <class T, class Raw = std::string>
Read<T> read_parsed(const Node& n);

// ---- records ------------------------------------------------------------------------------------------------------
// How a record treats the keys it meets.
struct Policy {
  bool refuse_unknown = false;    // an unknown key fails with "unknown field `k`, expected ..."
  bool refuse_repeated = true;    // a known key met twice fails with "duplicate field `k`" (else the last one wins)
  bool allow_positional = false;  // also read [v1, v2, ...] in the declared field order
};
// The agent's JSON: unknown keys skipped; repeated known keys, types and required keys strict.
inline constexpr Policy agent{.refuse_unknown = false, .refuse_repeated = true, .allow_positional = false};
// The agent's JSON where the record is also accepted as a positional array.
inline constexpr Policy agent_positional{.refuse_unknown = false, .refuse_repeated = true, .allow_positional = true};
// The web interface's arguments: unknown keys ignored; a repeated key counts once with its last value.
inline constexpr Policy interface_arguments{
    .refuse_unknown = false, .refuse_repeated = false, .allow_positional = false};
// Closed records: unknown and repeated keys refused.
inline constexpr Policy closed{.refuse_unknown = true, .refuse_repeated = true, .allow_positional = false};

// Declares a record's fields (in declared order, which is also the positional order), then reads a node.
// Object members are visited in document order, so the first fault met is the one reported, as a streaming reader
// would. A value is read only when its key is met; absent keys then take their defaults, and the first absent
// required key (declared order) fails with "missing field `k`". With refuse_repeated off, the last member of a
// repeated key is the one read. A non-object (or a non-array when positional) is
// "invalid type: <found>, expected struct <Name>".
//
//   std::optional<DiscussionId> discussion;  std::vector<Approval> approvals;  std::optional<std::string> state;
//   auto ok = json::RecordReader("HostReply", json::agent)
//                 .optional("discussion", discussion)   // absent or null: none
//                 .defaulted("approvals", approvals)    // absent: left as it is; null: type error
//                 .required("state", state)              // absent: missing field
//                 .read(node);
class RecordReader {
 public:
  using FieldFn = std::function<Read<void>(const Node&)>;

  RecordReader(std::string_view name, Policy policy);

  // Absent fails with "missing field `key`"; the value is read with read<T> (so null is a type error unless T is
  // itself optional).
  template <class T>
  RecordReader& required(std::string_view key, std::optional<T>& out);
  // Absent or null reads as none.
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out);
  // Absent keeps `out` as it is (its default); present is read with read<T> (null refused unless T is optional).
  template <class T>
  RecordReader& defaulted(std::string_view key, T& out);
  // Own reading of a field: `fn` is called once with the value. Absent: "missing field" when required, else
  // nothing happens (and, in the positional form, a null element counts as given).
  RecordReader& field(std::string_view key, bool required, FieldFn fn);
  // A key that is known but not read (a tag already looked at): never unknown, never read.
  RecordReader& skip(std::string_view key);
  // Gathers the members of unknown keys, in document order (duplicates kept), into an object node.
  RecordReader& rest(Node& out);

  Read<void> read(const Node& node) const;
  std::string expected() const;  // "struct <Name>"

 private:
  struct FieldSpec {
    std::string key;
    bool required = false;
    bool skipped = false;
    FieldFn fn;
  };
  std::string name_;
  Policy policy_;
  std::vector<FieldSpec> fields_;
  Node* rest_ = nullptr;
};

// A choice tagged by a key inside the object (e.g. "kind"): the tag's value, found once among the members.
// Not an object: invalid type (expected <what>); no tag: "missing field `tag`"; the tag twice: "duplicate field".
Read<const Node*> tag_value(const Node& object, std::string_view tag, std::string_view what);

// ---------------------------------------------------------------------------------------------------------------
// Implementation of the templates.

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <std::integral I>
requires(!std::same_as<I, bool>) Read<I> read_integer(const Node& n) {
  if constexpr (std::is_signed_v<I>) {
    auto r = read_signed(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), detail::integer_name<I>());
    if (!r) return base::unexpected(std::move(r).error());
    return static_cast<I>(*r);
  } else {
    auto r = read_unsigned(n, std::numeric_limits<I>::max(), detail::integer_name<I>());
    if (!r) return base::unexpected(std::move(r).error());
    return static_cast<I>(*r);
  }
}

template <class E, std::size_t N>
Read<E> read_word(const Node& n, const std::array<Word<E>, N>& words) {
  std::array<std::string_view, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = words[i].text;
  auto r = read_word_index(n, texts);
  if (!r) return base::unexpected(std::move(r).error());
  return words[*r].value;
}

template <class E, std::size_t N>
std::string_view word_of(E value, const std::array<Word<E>, N>& words) {
  for (const auto& w : words)
    if (w.value == value) return w.text;
  return {};
}

template <class T>
Read<T> read(const Node& n) {
  if constexpr (std::same_as<T, bool>) {
    return read_bool(n);
  } else if constexpr (std::integral<T>) {
    return read_integer<T>(n);
  } else if constexpr (std::same_as<T, double>) {
    return read_f64(n);
  } else if constexpr (std::same_as<T, std::string>) {
    return read_string(n);
  } else if constexpr (std::same_as<T, Value>) {
    return n.to_value();
  } else if constexpr (std::same_as<T, Node>) {
    return n;
  } else if constexpr (detail::IsOptional<T>::value) {
    if (n.is_null()) return T{};
    auto r = read<typename T::value_type>(n);
    if (!r) return base::unexpected(std::move(r).error());
    return T{std::move(*r)};
  } else if constexpr (detail::IsVector<T>::value) {
    if (!n.is_array()) return base::unexpected(invalid_type(n, "a sequence"));
    T out;
    out.reserve(n.items().size());
    for (const auto& item : n.items()) {
      auto r = read<typename T::value_type>(item);
      if (!r) return base::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  } else {
    return read_json(n, As<T>{});
  }
}

template <class T>
Read<T> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return base::unexpected(std::move(doc).error());
  return read<T>(*doc);
}

namespace detail {
// The field function that reads a T and stores it in `out` (a T, or an optional holding one).
template <class T, class Out>
RecordReader::FieldFn store(Out& out) {
  return [&out](const Node& n) -> Read<void> {
    auto r = json::read<T>(n);
    if (!r) return base::unexpected(std::move(r).error());
    out = std::move(*r);
    return {};
  };
}
}  // namespace detail

template <class T>
RecordReader& RecordReader::required(std::string_view key, std::optional<T>& out) {
  return field(key, true, detail::store<T>(out));
}

// read<std::optional<T>> reads null as none, so a null member resets `out`.
template <class T>
RecordReader& RecordReader::optional(std::string_view key, std::optional<T>& out) {
  return field(key, false, detail::store<std::optional<T>>(out));
}

template <class T>
RecordReader& RecordReader::defaulted(std::string_view key, T& out) {
  return field(key, false, detail::store<T>(out));
}

template <class T, class Raw>
Read<T> read_parsed(const Node& n) {
  auto raw = read<Raw>(n);
  if (!raw) return base::unexpected(std::move(raw).error());
  auto value = T::parse(std::move(*raw));
  if (!value) {
    auto refusal = std::move(value).error();
    if constexpr (requires { refusal.message; }) {
      return base::unexpected(custom(std::move(refusal.message)));
    } else {
      return base::unexpected(custom(std::string(std::move(refusal))));
    }
  }
  return std::move(*value);
}

}  // namespace platform::json
