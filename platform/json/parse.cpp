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

namespace platform::json {

namespace {

constexpr std::size_t max_depth = 128;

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
// place and copies each string's plain runs whole. Anything else it leaves undecided (`none`), and the full parser
// below reads the text again, so that what is accepted and every error text stay that parser's own. It accepts
// only what that parser accepts, and builds the same tree.
template <class Tree>
class Fast {
 public:
  explicit Fast(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Tree> document() {
    skip_space();
    std::optional<Tree> root = value(0);
    if (!root) return std::nullopt;
    skip_space();
    if (p_ != end_) return std::nullopt;
    return root;
  }

 private:
  const char* p_;
  const char* end_;
  // Children of the open containers of a Node tree, each container's at the back while it is open; a closed
  // container takes its own into a vector of exactly its size.
  std::vector<Node> items_;
  std::vector<Node::Member> members_;

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void skip_space() {
    while (p_ != end_ && is_space(*p_)) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  std::optional<Tree> value(std::size_t depth) {
    if (p_ == end_) return std::nullopt;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        auto s = string();
        if (!s) return std::nullopt;
        return Grow<Tree>::string(std::move(*s));
      }
      case 't':
        if (!word("true")) return std::nullopt;
        return Grow<Tree>::boolean(true);
      case 'f':
        if (!word("false")) return std::nullopt;
        return Grow<Tree>::boolean(false);
      case 'n':
        if (!word("null")) return std::nullopt;
        return Tree();
      default:
        return number();
    }
  }

  std::optional<Tree> array(std::size_t depth) {
    if (depth >= max_depth) return std::nullopt;
    ++p_;  // [
    skip_space();
    if constexpr (std::is_same_v<Tree, Node>) {
      const std::size_t mark = items_.size();
      if (!take(']')) {
        do {
          skip_space();
          auto item = value(depth + 1);
          if (!item) return std::nullopt;
          items_.push_back(std::move(*item));
          skip_space();
        } while (take(','));
        if (!take(']')) return std::nullopt;
      }
      std::vector<Node> items(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(mark)),
                              std::make_move_iterator(items_.end()));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(mark), items_.end());
      return Node::array(std::move(items));
    } else {
      Value out = Value::array();
      if (take(']')) return out;
      do {
        skip_space();
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        Grow<Value>::append(out, std::move(*item));
        skip_space();
      } while (take(','));
      if (!take(']')) return std::nullopt;
      return out;
    }
  }

  std::optional<Tree> object(std::size_t depth) {
    if (depth >= max_depth) return std::nullopt;
    ++p_;  // {
    skip_space();
    [[maybe_unused]] const std::size_t mark = members_.size();
    Tree out = Tree::object();
    if (!take('}')) {
      do {
        skip_space();
        if (p_ == end_ || *p_ != '"') return std::nullopt;
        auto key = string();
        if (!key) return std::nullopt;
        skip_space();
        if (!take(':')) return std::nullopt;
        skip_space();
        auto item = value(depth + 1);
        if (!item) return std::nullopt;
        if constexpr (std::is_same_v<Tree, Node>) {
          members_.push_back(Node::Member{std::move(*key), std::move(*item)});
        } else {
          Grow<Value>::member(out, std::move(*key)) = std::move(*item);
        }
        skip_space();
      } while (take(','));
      if (!take('}')) return std::nullopt;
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

  // Eight bytes at a time: does the word hold a quote, a backslash, a control character or a non-ASCII byte?
  static bool plain_word(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    return !(below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs));
  }
  // The end of the run of bytes that need no care: not a quote, a backslash, a control character or non-ASCII.
  const char* plain_run(const char* q) const {
    while (end_ - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      if (!plain_word(w)) break;
      q += 8;
    }
    while (q != end_) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++q;
    }
    return q;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::optional<char32_t> hex4() {
    if (end_ - p_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    p_ += 4;
    return v;
  }

  // At the opening quote; ends after the closing one.
  std::optional<std::string> string() {
    ++p_;
    const char* run_end = plain_run(p_);
    if (run_end != end_ && *run_end == '"') {  // the usual string: one plain run
      std::string s(p_, run_end);
      p_ = run_end + 1;
      return s;
    }
    std::string s;
    for (;;) {
      run_end = plain_run(p_);
      s.append(p_, run_end);
      p_ = run_end;
      if (p_ == end_) return std::nullopt;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return s;
      }
      if (c < 0x20) return std::nullopt;
      if (c >= 0x80) {
        const base::Utf8Step step = base::next_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (!step.valid) return std::nullopt;
        s.append(p_, step.length);
        p_ += step.length;
        continue;
      }
      // A backslash.
      ++p_;
      if (p_ == end_) return std::nullopt;
      switch (*p_++) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
          char32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!word("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          base::append_utf8(s, cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  std::optional<Tree> number() {
    const char* start = p_;
    const bool negative = take('-');
    if (p_ == end_ || !digit(*p_)) return std::nullopt;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    const char* int_end = p_;
    bool floating = false;
    if (take('.')) {
      if (p_ == end_ || !digit(*p_)) return std::nullopt;
      while (p_ != end_ && digit(*p_)) ++p_;
      floating = true;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (p_ == end_ || !digit(*p_)) return std::nullopt;
      while (p_ != end_ && digit(*p_)) ++p_;
      floating = true;
    }
    if (!floating) {
      std::uint64_t magnitude = 0;
      for (const char* q = start + (negative ? 1 : 0); q != int_end; ++q) {
        const auto d = static_cast<std::uint64_t>(*q - '0');
        if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;  // past 64 bits: a float there
        magnitude = magnitude * 10 + d;
      }
      if (!negative) return Grow<Tree>::unsigned_integer(magnitude);
      if (magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
      return Grow<Tree>::integer(static_cast<std::int64_t>(0 - magnitude));
    }
    double d = 0;
    auto [at, ec] = std::from_chars(start, p_, d);
    if (ec != std::errc() || at != p_ || !std::isfinite(d)) return std::nullopt;
    return Grow<Tree>::floating(d);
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
    if (open_.size() >= max_depth) {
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
  if (auto fast = Fast<Tree>(text).document()) return std::move(*fast);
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
Read<Value> parse_value(std::string_view text) { return parse<Value>(text); }

}  // namespace platform::json
