#include "platform/json/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/base/text.hpp"
#include "platform/json/lex.hpp"

namespace platform::json {

namespace {

// How each tree is grown: its scalars, and where the next value of an array or an object goes.
template <class Tree>
struct Grow;

template <>
struct Grow<Node> {
  static Node boolean(bool b) { return Node::boolean(b); }
  static Node integer(std::int64_t i) { return Node::integer(i); }
  static Node unsigned_integer(std::uint64_t u) { return Node::unsigned_integer(u); }
  static Node floating(double d) { return Node::floating(d); }
  static Node string(std::string&& s) { return Node::string(std::move(s)); }
  static Node& append(Node& array, Node&& item) { return array.push(std::move(item)); }
  // Every member is kept, repeated keys included; the value is filled in when it has been read.
  static Node& member(Node& object, std::string&& key) { return object.push(std::move(key), Node()); }
};

template <>
struct Grow<Value> {
  static Value boolean(bool b) { return Value(b); }
  static Value integer(std::int64_t i) { return Value(i); }
  static Value unsigned_integer(std::uint64_t u) { return Value(u); }
  static Value floating(double d) { return Value(d); }
  static Value string(std::string&& s) { return Value(std::move(s)); }
  static Value& append(Value& array, Value&& item) {
    array.push_back(std::move(item));
    return array.back();
  }
  // One value per key: a repeated key's slot is reused, so its last value is the one kept.
  static Value& member(Value& object, std::string&& key) { return object[std::move(key)]; }
};

// The parse of the usual document: well-formed, valid UTF-8, numbers in range, not too deep. It reads the text in
// place (lex.hpp) and copies each string's plain runs whole. Anything else it leaves undecided (`none`), and the
// full parser below reads the text again, so that what is accepted and every error text stay that parser's own. It
// accepts only what that parser accepts, and builds the same tree.
template <class Tree>
class Fast {
 public:
  explicit Fast(lex::Cursor& c) : c_(c) {}

  std::optional<Tree> document() {
    c_.skip_space();
    std::optional<Tree> root = value(0);
    if (!root) return std::nullopt;
    c_.skip_space();
    if (!c_.at_end()) return std::nullopt;
    return root;
  }

  // The value at the cursor, inside `depth` open arrays and objects.
  std::optional<Tree> value(std::size_t depth) {
    switch (c_.peek()) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::string s;
        if (!c_.string(s)) return std::nullopt;
        return Grow<Tree>::string(std::move(s));
      }
      case 't':
        if (!c_.word("true")) return std::nullopt;
        return Grow<Tree>::boolean(true);
      case 'f':
        if (!c_.word("false")) return std::nullopt;
        return Grow<Tree>::boolean(false);
      case 'n':
        if (!c_.word("null")) return std::nullopt;
        return Tree();
      default:
        return number();
    }
  }

 private:
  lex::Cursor& c_;
  // Children of the open containers of a Node tree, each container's at the back while it is open; a closed
  // container takes its own into a vector of exactly its size.
  std::vector<Node> items_;
  std::vector<Node::Member> members_;

  std::optional<Tree> array(std::size_t depth) {
    if (depth >= lex::max_depth) return std::nullopt;
    ++c_.p;  // [
    c_.skip_space();
    if constexpr (std::is_same_v<Tree, Node>) {
      const std::size_t mark = items_.size();
      if (!c_.take(']')) {
        do {
          c_.skip_space();
          auto item = value(depth + 1);
          if (!item) return std::nullopt;
          items_.push_back(std::move(*item));
          c_.skip_space();
        } while (c_.take(','));
        if (!c_.take(']')) return std::nullopt;
      }
      std::vector<Node> items(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(mark)),
                              std::make_move_iterator(items_.end()));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(mark), items_.end());
      return Node::array(std::move(items));
    } else {
      Value out = Value::array();
      if (c_.take(']')) return out;
      do {
        c_.skip_space();
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        Grow<Value>::append(out, std::move(*item));
        c_.skip_space();
      } while (c_.take(','));
      if (!c_.take(']')) return std::nullopt;
      return out;
    }
  }

  std::optional<Tree> object(std::size_t depth) {
    if (depth >= lex::max_depth) return std::nullopt;
    ++c_.p;  // {
    c_.skip_space();
    [[maybe_unused]] const std::size_t mark = members_.size();
    Tree out = Tree::object();
    if (!c_.take('}')) {
      do {
        c_.skip_space();
        if (c_.peek() != '"') return std::nullopt;
        std::string key;
        if (!c_.string(key)) return std::nullopt;
        c_.skip_space();
        if (!c_.take(':')) return std::nullopt;
        c_.skip_space();
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        if constexpr (std::is_same_v<Tree, Node>) {
          members_.push_back(Node::Member{std::move(key), std::move(*item)});
        } else {
          Grow<Value>::member(out, std::move(key)) = std::move(*item);
        }
        c_.skip_space();
      } while (c_.take(','));
      if (!c_.take('}')) return std::nullopt;
    }
    if constexpr (std::is_same_v<Tree, Node>) {
      std::vector<Node::Member> members(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(mark)),
                                        std::make_move_iterator(members_.end()));
      members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(mark), members_.end());
      return Node::object(std::move(members));
    } else {
      return out;
    }
  }

  std::optional<Tree> number() {
    auto n = c_.number();
    if (!n) return std::nullopt;
    switch (n->kind) {
      case lex::Number::Kind::unsigned_integer:
        return Grow<Tree>::unsigned_integer(n->u);
      case lex::Number::Kind::integer:
        return Grow<Tree>::integer(n->i);
      case lex::Number::Kind::floating:
        return Grow<Tree>::floating(n->d);
    }
    return std::nullopt;
  }
};

// nlohmann's SAX parser (its lexer and grammar) feeding one tree. Open containers are held by address: a container
// gets no new element while a child of it is open, so the addresses stay valid until it closes.
template <class Tree>
class Builder final : public nlohmann::json_sax<Value> {
  using G = Grow<Tree>;

 public:
  Tree root;
  std::string failure;           // set on a refusal of our own (depth, number range)
  std::string nlohmann_message;  // set on a syntax error
  std::size_t failure_position = 0;

  bool null() override { return put(Tree()); }
  bool boolean(bool b) override { return put(G::boolean(b)); }
  bool number_integer(number_integer_t i) override { return put(G::integer(i)); }
  bool number_unsigned(number_unsigned_t u) override { return put(G::unsigned_integer(u)); }
  bool number_float(number_float_t d, const string_t&) override {
    if (!std::isfinite(d)) {
      failure = "number out of range";
      return false;
    }
    return put(G::floating(d));
  }
  bool string(string_t& s) override { return put(G::string(std::move(s))); }
  bool binary(binary_t&) override { return put(Tree()); }
  bool start_object(std::size_t) override { return open(Tree::object()); }
  bool key(string_t& k) override {
    slot_ = &G::member(*open_.back(), std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Tree::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    nlohmann_message = ex.what();
    failure_position = position;
    return false;
  }

 private:
  std::vector<Tree*> open_;  // open containers, outermost first
  Tree* slot_ = nullptr;     // where the value of the object member whose key was just read goes

  Tree& place(Tree&& v) {
    if (open_.empty()) {
      root = std::move(v);
      return root;
    }
    Tree& top = *open_.back();
    if (top.is_array()) return G::append(top, std::move(v));
    *slot_ = std::move(v);
    return *slot_;
  }
  bool put(Tree&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Tree&& container) {
    if (open_.size() >= lex::max_depth) {
      failure = "recursion limit exceeded";
      return false;
    }
    open_.push_back(&place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

// Turns nlohmann's syntax error into our text. Its message names the parsing context ("while parsing value",
// "... object key", "... object separator", "... array", "... object") and the lexer's complaint.
std::string syntax_text(const std::string& m) {
  auto has = [&](std::string_view s) { return m.find(s) != std::string::npos; };
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (has("ill-formed UTF-8")) return "invalid unicode code point";
  if (has("surrogate")) return "invalid unicode code point";
  if (has("'\\u' must be followed") || has("forbidden character after backslash")) return "invalid escape";
  if (has("invalid number")) return "invalid number";
  if (has("unexpected end of input")) {
    if (has("while parsing value")) return "EOF while parsing a value";
    if (has("while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing an object";
  }
  if (has("; expected end of input")) return "trailing characters";
  if (has("number overflow")) return "number out of range";
  if (has("invalid literal") || has("invalid BOM")) return "expected value";
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (has("while parsing object")) return "expected `,` or `}`";
  return "expected value";
}

// nlohmann counts the character it failed on (end of input counts too); we report 1-based line and column of that
// character, or, at the end of the input, the column of the last character read.
std::string position_text(std::string_view text, std::size_t chars_read) {
  std::size_t at = chars_read == 0 ? 0 : chars_read - 1;
  if (at > text.size()) at = text.size();
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  std::size_t line_start = text.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  line_start = line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1;
  std::size_t column = at - line_start + (at < text.size() ? 1 : 0);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

template <class Tree>
Read<Tree> parse(std::string_view text) {
  lex::Cursor cursor(text.data(), text.data() + text.size());
  if (auto fast = Fast<Tree>(cursor).document()) return std::move(*fast);
  Builder<Tree> builder;
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return base::unexpected(Error{std::string("unreadable JSON: ") + e.what()});
  }
  if (ok) {
    // nlohmann's lexer takes a NUL byte for the end of the input, so it accepts a document followed by a NUL and
    // anything at all. A NUL inside a string is refused as a control character, so the first one is past the end.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
      return base::unexpected(Error{"trailing characters" + position_text(text, nul + 1)});
    return std::move(builder.root);
  }
  if (!builder.failure.empty()) return base::unexpected(Error{builder.failure});
  if (builder.nlohmann_message.empty()) return base::unexpected(Error{"unreadable JSON"});
  return base::unexpected(Error{syntax_text(builder.nlohmann_message) + position_text(text, builder.failure_position)});
}

}  // namespace

Read<Node> parse_document(std::string_view text) { return parse<Node>(text); }

namespace lex {
std::optional<Node> fast_node(Cursor& at, std::size_t depth) { return Fast<Node>(at).value(depth); }
std::optional<Value> fast_value(Cursor& at, std::size_t depth) { return Fast<Value>(at).value(depth); }
}  // namespace lex
Read<Value> parse_value(std::string_view text) { return parse<Value>(text); }

}  // namespace platform::json
