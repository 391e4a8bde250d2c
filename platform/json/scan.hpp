#pragma once
// Reading JSON text straight into typed values and declared records (fields.hpp), with no tree in between: each
// string is decoded once, into the member that keeps it. It reads what `read_text<T>` and `read_record` read and
// decides nothing alone: on anything it can't read (a fault of any kind, a text the fast parse leaves to the full
// parser, a record in a form it leaves to the tree) it answers none, and the caller reads the text through the
// tree, whose acceptance and error texts stay the only ones. A value it does give is the value the tree gives.
//
//   auto grid = json::read_text_direct<DatabaseGrid>(text);  // what read_text<DatabaseGrid>(text) answers
//
// Read directly: bool, integers, double, std::string, std::optional, std::vector, checked texts, `Value` and `Node`
// (their trees, from the fast parse), and any type with
//     std::optional<T> scan_json(platform::json::Scanner&, platform::json::As<T>);
// found by argument-dependent lookup, declared beside its read_json: a declared record's is
// `return json::scan_record(s, kFields);`. Any other type, and a field read by its own hook, is read from the small
// tree of its value by its read_json (or hook).
//
// A record is read directly in its usual form: an object under a policy that refuses repeated keys, with no
// flattened members; a positional array, the interface's last-of-repeated-keys and flattened members go through
// the record's tree.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/checked.hpp"
#include "platform/json/checked.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/lex.hpp"

namespace platform::json {

class Scanner {
 public:
  // `watched_key`: a document whose own object holds this key is left undecided (one that may first have to be
  // read as something else, such as a failure document). `depth`: the arrays and objects the text sits in within
  // its document, for a value read apart from the rest (one element of a list), so the depth limit is the same.
  explicit Scanner(std::string_view text, std::string_view watched_key = {}, std::size_t depth = 0);

  // At the value to read (white space before it skipped); each reading ends right after its value.
  lex::Cursor& cursor() { return c_; }
  std::size_t depth() const { return depth_; }

  // The elements of the array at the cursor, each read by `each()` with the cursor at it (true when it could),
  // and the array's end. False when no array opens there, on a fault, past the depth limit or when `each` gives up.
  template <class Each>
  bool items(Each&& each) {
    if (c_.peek() != '[' || !open()) return false;
    for (bool first = true;; first = false) {
      switch (item(first)) {
        case Step::end:
          return true;
        case Step::fail:
          return false;
        case Step::more:
          if (!each()) return false;
      }
    }
  }
  // The same over the members of the object at the cursor: `each(key)` with the cursor at the member's value, the
  // key valid until the next one is read.
  template <class Each>
  bool members(Each&& each) {
    if (c_.peek() != '{' || !open()) return false;
    std::string_view key;
    for (bool first = true;; first = false) {
      switch (member(key, first)) {
        case Step::end:
          return true;
        case Step::fail:
          return false;
        case Step::more:
          if (!each(key)) return false;
      }
    }
  }

  // The value at the cursor checked and passed over.
  bool skip();
  // The value at the cursor as its tree.
  std::optional<Node> node();
  std::optional<Value> value();
  // The value at the cursor as the text the writer writes for the tree value() reads (compact, object keys in byte
  // order with the last of a repeated key, texts and numbers as the writer writes them), without the tree: valid
  // until the next call. None where value() gives none.
  std::optional<std::string_view> written();

  // Where a value starts, to read it again from there after its direct reading gave up.
  struct Mark {
    const char* at;
    std::size_t depth;
  };
  Mark mark() const { return {c_.p, depth_}; }
  void rewind(Mark m) {
    c_.p = m.at;
    depth_ = m.depth;
  }

 private:
  enum class Step { more, end, fail };
  // An array or object opens at the cursor: one level deeper, refused past the depth limit.
  bool open();
  // Past the separator before the next entry of the open array or object, or its end (then closed).
  Step next(char close, bool first);
  // The next element of the open array, the cursor at it; or the array's end (then closed).
  Step item(bool first) { return next(']', first); }
  // The next member of the open object, its key read and the cursor at its value; or the object's end.
  Step member(std::string_view& key, bool first);

  // written()'s steps: each appends the value at the cursor to written_.
  bool write_value();
  bool write_string();
  bool write_object();
  // An object's members, once its text is in written_ from `start`, put in byte order of their keys, the last of a
  // repeated one kept.
  void sort_members(std::size_t start, std::size_t first_member);

  lex::Cursor c_;
  std::size_t depth_ = 0;
  std::string_view watched_;
  std::string key_;  // a key with escapes, decoded

  // written()'s room, kept from one value to the next: the text; a text decoded to be escaped as the writer does;
  // the members of the open objects (a key seen in place, or decoded into keys_, and where its member's text is);
  // and an object's text while its members are put in order.
  struct WrittenMember {
    const char* key;  // in the text read, or null: at key_at in keys_
    std::size_t key_at, key_size;
    std::size_t from, to;  // the member's text, `"key":value`, in written_
  };
  std::string written_;
  std::string decoded_;
  std::vector<WrittenMember> written_members_;
  std::string keys_;
  std::vector<std::size_t> order_;
  std::string unsorted_;
};

template <class T>
std::optional<T> scan(Scanner& s);

namespace detail {
// A list, its room reserved for `expected` elements.
template <class T>
std::optional<T> scan_list(Scanner& s, std::size_t expected);
template <class T>
struct IsChecked : std::false_type {};
template <class R>
struct IsChecked<base::Checked<R>> : std::true_type {};

template <class T>
concept ScanHook = requires(Scanner& s) {
  { scan_json(s, As<T>{}) } -> std::same_as<std::optional<T>>;
};

// The value read from its own tree by `read` (a Node to a Read<T>).
template <class T, class Fn>
std::optional<T> scan_tree(Scanner& s, Fn&& read) {
  auto n = s.node();
  if (!n) return std::nullopt;
  auto r = read(*n);
  if (!r) return std::nullopt;
  return std::optional<T>(std::move(*r));
}

// A number as the tree holds it, for the tree's own range checks.
inline std::optional<Node> number_node(lex::Cursor& c) {
  auto n = c.number();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case lex::Number::Kind::unsigned_integer:
      return Node::unsigned_integer(n->u);
    case lex::Number::Kind::integer:
      return Node::integer(n->i);
    case lex::Number::Kind::floating:
      return Node::floating(n->d);
  }
  return std::nullopt;
}
}  // namespace detail

template <class T>
std::optional<T> scan(Scanner& s) {
  lex::Cursor& c = s.cursor();
  if constexpr (std::same_as<T, bool>) {
    if (c.word("true")) return true;
    if (c.word("false")) return false;
    return std::nullopt;
  } else if constexpr (std::integral<T> || std::same_as<T, double>) {
    auto n = detail::number_node(c);
    if (!n) return std::nullopt;
    auto r = read<T>(*n);
    if (!r) return std::nullopt;
    return *r;
  } else if constexpr (std::same_as<T, std::string>) {
    if (c.peek() != '"') return std::nullopt;
    std::optional<std::string> out(std::in_place);
    if (!c.string(*out)) return std::nullopt;
    return out;
  } else if constexpr (std::same_as<T, Value>) {
    return s.value();
  } else if constexpr (std::same_as<T, Node>) {
    return s.node();
  } else if constexpr (detail::IsOptional<T>::value) {
    if (c.peek() == 'n') {
      if (!c.word("null")) return std::nullopt;
      return std::optional<T>(std::in_place);
    }
    auto v = scan<typename T::value_type>(s);
    if (!v) return std::nullopt;
    return std::optional<T>(std::in_place, std::move(*v));
  } else if constexpr (detail::IsVector<T>::value) {
    return detail::scan_list<T>(s, 0);
  } else if constexpr (detail::IsChecked<T>::value) {
    // As platform/json/checked.hpp reads it: a string, then the rule.
    if (c.peek() != '"') return std::nullopt;
    std::string text;
    if (!c.string(text)) return std::nullopt;
    auto v = T::parse(std::move(text));
    if (!v) return std::nullopt;
    return std::optional<T>(std::move(*v));
  } else if constexpr (detail::ScanHook<T>) {
    return scan_json(s, As<T>{});
  } else {
    return detail::scan_tree<T>(s, [](const Node& n) { return read<T>(n); });
  }
}

namespace detail {
// A list of lists (a grid's rows) has elements mostly of one length: each is reserved at the length of the one before,
// so that it is allocated once rather than grown by doubling. Any other list is mostly short (a record's few
// entries): its first element reserves room for four, one allocation where growing one at a time makes three.
inline constexpr std::size_t kShortList = 4;

template <class T>
std::optional<T> scan_list(Scanner& s, std::size_t expected) {
  using E = typename T::value_type;
  std::optional<T> out(std::in_place);
  out->reserve(expected);
  std::size_t last = 0;
  const bool read = s.items([&] {
    auto e = [&] {
      if constexpr (IsVector<E>::value)
        return scan_list<E>(s, last);
      else
        return scan<E>(s);
    }();
    if (!e) return false;
    if constexpr (IsVector<E>::value) last = e->size();
    if (out->capacity() == 0) out->reserve(kShortList);
    out->push_back(std::move(*e));
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}
}  // namespace detail

// One element of such a list, the cursor at it: handed to `keep` when it reads as E, left out when it doesn't (its
// text still checked, through its own tree); false when its text can't be read, and the whole list then can't.
// Every reading of a list that leaves out what doesn't read goes through here, so that they keep the same elements.
template <class E, class Keep>
bool scan_readable_item(Scanner& s, Keep&& keep) {
  const Scanner::Mark at = s.mark();
  if (auto e = scan<E>(s)) {
    keep(std::move(*e));
    return true;
  }
  s.rewind(at);
  auto n = s.node();
  if (!n) return false;
  if (auto e = read<E>(*n)) keep(std::move(*e));
  return true;
}

// A list whose elements that don't read as E are left out: what `if (auto e = read<E>(item)) push(*e)` over the
// array's tree keeps. Such an element is read again from its own tree, which also checks its text.
// The room is reserved after the first element, for as many more as the rest of the text would hold if they were
// as long (a long list is usually most of its document), so that thousands of records are not moved at each
// doubling into memory nobody touched yet; held to kListGuessCap bytes.
template <class E>
std::optional<std::vector<E>> scan_readable(Scanner& s) {
  std::optional<std::vector<E>> out(std::in_place);
  const bool read_all = s.items([&] {
    const char* at = s.cursor().p;
    return scan_readable_item<E>(s, [&](E&& e) {
      out->push_back(std::move(e));
      if (out->size() == 1) {
        const auto one = static_cast<std::size_t>(s.cursor().p - at) + 1;
        const auto rest = static_cast<std::size_t>(s.cursor().end - s.cursor().p);
        out->reserve(1 + std::min(rest / one, kListGuessCap / sizeof(E)));
      }
    });
  });
  if (!read_all) return std::nullopt;
  return out;
}

namespace detail {
template <class T, class M, class Target>
bool scan_field(Scanner& s, const Field<T, M>& f, Target& target) {
  if (f.reader) {
    // The hook reads a tree, as RecordReader's field does.
    auto n = s.node();
    if (!n) return false;
    if constexpr (IsOptional<M>::value) {
      if (n->is_null()) {
        target = M{};
        return true;
      }
    }
    auto r = f.reader(*n);
    if (!r) return false;
    if constexpr (IsOptional<M>::value) {
      target = M(std::move(*r));
    } else {
      target = std::move(*r);
    }
    return true;
  }
  auto v = scan<M>(s);
  if (!v) return false;
  target = std::move(*v);
  return true;
}

// The members of the object at the cursor into `target(index)` (the member, or its staging slot), each known key
// once; an unknown key is passed over unless the policy refuses it. False on anything the tree would refuse.
template <class T, class... F, std::size_t... I, class Target>
bool scan_members(Scanner& s, const Fields<T, F...>& d, std::index_sequence<I...>, Target&& target) {
  constexpr std::size_t n = sizeof...(F);
  const std::array<std::string_view, n> keys{std::get<I>(d.list).key...};
  std::array<bool, n> seen{};
  std::size_t next = 0;  // members mostly come in declared order: the key after the last one is tried first
  const bool read = s.members([&](std::string_view key) {
    std::size_t i = next < n && keys[next] == key ? next : n;
    for (std::size_t k = 0; i == n && k < n; ++k)
      if (keys[k] == key) i = k;
    if (i == n) return !d.policy.refuse_unknown && s.skip();
    if (seen[i]) return false;
    seen[i] = true;
    next = i + 1;
    bool ok = false;
    ((i == I && (ok = scan_field(s, std::get<I>(d.list), target(std::integral_constant<std::size_t, I>{})), true)) ||
     ...);
    return ok;
  });
  return read && ((std::get<I>(d.list).need != Need::required || seen[I]) && ...);
}

template <class T, class... F, std::size_t... I>
std::optional<T> scan_object(Scanner& s, const Fields<T, F...>& d, std::index_sequence<I...> seq) {
  if constexpr (std::is_default_constructible_v<T>) {
    std::optional<T> out(std::in_place);
    auto member = [&](auto index) -> auto& { return (*out).*(std::get<decltype(index)::value>(d.list).member); };
    if (!scan_members(s, d, seq, member)) return std::nullopt;
    return out;
  } else {
    std::tuple<std::optional<typename F::member_type>...> slots;
    auto slot = [&](auto index) -> auto& { return std::get<decltype(index)::value>(slots); };
    if (!scan_members(s, d, seq, slot)) return std::nullopt;
    (fill_default(std::get<I>(d.list), std::get<I>(slots)), ...);
    return std::optional<T>(T{std::move(*std::get<I>(slots))...});
  }
}
}  // namespace detail

// The record at the cursor, as read_record reads its tree.
template <class T, class... F>
std::optional<T> scan_record(Scanner& s, const Fields<T, F...>& d) {
  constexpr bool flat = (detail::IsFlattened<F>::value || ...);
  auto through_tree = [&] { return detail::scan_tree<T>(s, [&](const Node& n) { return read_record(n, d); }); };
  if constexpr (flat) {
    return through_tree();
  } else {
    if (!d.policy.refuse_repeated || s.cursor().peek() != '{') return through_tree();
    return detail::scan_object(s, d, std::index_sequence_for<F...>{});
  }
}

// The whole text (white space around the document allowed) as T; none when the direct reading can't decide.
template <class T>
std::optional<T> scan_text(std::string_view text, std::string_view watched_key = {}) {
  Scanner s(text, watched_key);
  s.cursor().skip_space();
  auto v = scan<T>(s);
  if (!v) return std::nullopt;
  s.cursor().skip_space();
  if (!s.cursor().at_end()) return std::nullopt;
  return v;
}

// What read_text<T>(text) answers, read directly when it can be.
template <class T>
Read<T> read_text_direct(std::string_view text) {
  if (auto v = scan_text<T>(text)) return std::move(*v);
  return read_text<T>(text);
}

}  // namespace platform::json
