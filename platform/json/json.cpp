/*
 * Turns JSON text into a tree of Node values, reads typed data out of that tree, and writes values
 * back as text. parse_document drives nlohmann's SAX parser through TreeBuilder, whose tree keeps
 * repeated keys; to_value folds it into a free-form Value, where they collapse. The read functions
 * and RecordReader take a Node, check its kind and range, and return either the result or an Error
 * whose wording comes from the shared error builders. Bad input travels back as an Error, while
 * calling a Node accessor of the wrong kind is a programming mistake and goes to base::fatal.
 */
#include "platform/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/base/fatal.hpp"

namespace platform::json {

// The arguments mean one compact line (indent -1), non-ASCII text kept as UTF-8 rather than
// escaped, and ill-formed bytes replaced. With nlohmann's default strict handler a stray 0xff byte
// in a string would throw instead.
std::string dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const Record& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// ---------------------------------------------------------------------------------------------------------------
// Node

Node Node::boolean(bool b) {
  Node n;
  n.kind_ = Kind::boolean;
  n.b_ = b;
  return n;
}
Node Node::integer(std::int64_t i) {
  Node n;
  n.kind_ = Kind::integer;
  n.i_ = i;
  return n;
}
Node Node::unsigned_integer(std::uint64_t u) {
  Node n;
  n.kind_ = Kind::unsigned_integer;
  n.u_ = u;
  return n;
}
Node Node::floating(double d) {
  Node n;
  n.kind_ = Kind::floating;
  n.d_ = d;
  return n;
}
Node Node::string(std::string s) {
  Node n;
  n.kind_ = Kind::string;
  n.s_ = std::move(s);
  return n;
}
Node Node::array(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::array;
  n.items_ = std::move(items);
  return n;
}
Node Node::object(std::vector<Member> members) {
  Node n;
  n.kind_ = Kind::object;
  n.members_ = std::move(members);
  return n;
}

// Copies recursively and keeps the number kind the Value has. A Value built from the int 7 is
// signed, so it becomes Kind::integer, whereas the parsed text 7 becomes Kind::unsigned_integer;
// integer readers must therefore accept both kinds.
Node Node::from(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return Node();
    case Value::value_t::boolean:
      return boolean(v.get<bool>());
    case Value::value_t::number_integer:
      return integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return floating(v.get<double>());
    case Value::value_t::string:
      return string(v.get_ref<const std::string&>());
    case Value::value_t::array: {
      std::vector<Node> items;
      items.reserve(v.size());
      for (const auto& e : v) items.push_back(from(e));
      return array(std::move(items));
    }
    case Value::value_t::object: {
      std::vector<Member> members;
      members.reserve(v.size());
      for (const auto& [k, e] : v.items()) members.push_back(Member{k, from(e)});
      return object(std::move(members));
    }
    // Node has no binary kind, so a blob becomes an array with one unsigned integer per byte: the
    // bytes 01 ff turn into [1,255].
    case Value::value_t::binary: {
      std::vector<Node> items;
      for (auto byte : v.get_binary()) items.push_back(unsigned_integer(byte));
      return array(std::move(items));
    }
  }
  return Node();
}

// The accessors from here to members() match the kind exactly and never convert. as_integer() on a
// node holding unsigned 5 is fatal although the value would fit, so check kind() first or go
// through read_signed and read_unsigned.
bool Node::as_boolean() const {
  if (kind_ != Kind::boolean) base::fatal("json::Node: not a boolean");
  return b_;
}
std::int64_t Node::as_integer() const {
  if (kind_ != Kind::integer) base::fatal("json::Node: not a signed integer");
  return i_;
}
std::uint64_t Node::as_unsigned() const {
  if (kind_ != Kind::unsigned_integer) base::fatal("json::Node: not an unsigned integer");
  return u_;
}
double Node::as_floating() const {
  if (kind_ != Kind::floating) base::fatal("json::Node: not a float");
  return d_;
}
const std::string& Node::as_string() const {
  if (kind_ != Kind::string) base::fatal("json::Node: not a string");
  return s_;
}
// The reference points into this node. A later push can reallocate the vector and leave references
// to its elements dangling.
const std::vector<Node>& Node::items() const {
  if (kind_ != Kind::array) base::fatal("json::Node: not an array");
  return items_;
}
const std::vector<Node::Member>& Node::members() const {
  if (kind_ != Kind::object) base::fatal("json::Node: not an object");
  return members_;
}

void Node::push(Node item) {
  if (kind_ != Kind::array) base::fatal("json::Node: push onto a non-array");
  items_.push_back(std::move(item));
}
// Appends without looking for the key, so an object node may hold the same key several times.
// RecordReader and tag_value rely on that to report duplicates.
void Node::push(std::string key, Node value) {
  if (kind_ != Kind::object) base::fatal("json::Node: push onto a non-object");
  members_.push_back(Member{std::move(key), std::move(value)});
}

// Builds a separate copy, recursing once per nesting level. Parsed trees are bounded by max_depth;
// a tree assembled in code has no such bound.
Value Node::to_value() const {
  switch (kind_) {
    case Kind::null:
      return Value();
    case Kind::boolean:
      return Value(b_);
    case Kind::integer:
      return Value(i_);
    case Kind::unsigned_integer:
      return Value(u_);
    case Kind::floating:
      return Value(d_);
    case Kind::string:
      return Value(s_);
    case Kind::array: {
      Value out = Value::array();
      for (const auto& item : items_) out.push_back(item.to_value());
      return out;
    }
    case Kind::object: {
      Value out = Value::object();
      for (const auto& m : members_) out[m.key] = m.value.to_value();  // a repeated key: the last one wins
      return out;
    }
  }
  return Value();
}

namespace {

// Gives the shortest text that reads back as the same double, always recognisable as a float: 2
// becomes "2.0", 1000 becomes "1000.0", and 1e100 stays "1e+100" because it already has an
// exponent.
std::string float_text(double d) {
  // NaN and the infinities are handled before to_chars, whose words for them can lack both '.' and
  // 'e' and would pick up the ".0" suffix below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "?";
  std::string s(buf, end);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// A string as an error text shows it: in double quotes, with quotes, backslashes and control characters escaped.
std::string shown(std::string_view s) {
  std::string out = "\"";
  // Iterating as unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative, pass the c < 0x20 test and be escaped. This way they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Node::describe() const {
  switch (kind_) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return b_ ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      return "integer `" + std::to_string(i_) + "`";
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(u_) + "`";
    case Kind::floating:
      return "floating point `" + float_text(d_) + "`";
    case Kind::string:
      return "string " + shown(s_);
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
  }
  return "null";
}

// ---------------------------------------------------------------------------------------------------------------
// Error texts

std::string word_list(std::span<const std::string_view> words) {
  auto tick = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  switch (words.size()) {
    case 0:
      return "nothing";
    case 1:
      return tick(words[0]);
    case 2:
      return tick(words[0]) + " or " + tick(words[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += tick(words[i]);
      }
      return out;
    }
  }
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }
Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }
// An empty list gets its own wording, since word_list would otherwise yield "expected nothing".
// The words appear in the order given.
Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string list = expected.empty() ? "there are no fields" : "expected " + word_list(expected);
  return Error{"unknown field `" + std::string(key) + "`, " + list};
}
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
  std::string list = expected.empty() ? "there are no variants" : "expected " + word_list(expected);
  return Error{"unknown variant `" + std::string(word) + "`, " + list};
}
// Used when the kind itself is wrong; invalid_value is for the right kind outside its range. For
// u32, the text "5" in quotes is an invalid type and -5 an invalid value.
Error invalid_type(const Node& found, std::string_view expected) {
  return Error{"invalid type: " + found.describe() + ", expected " + std::string(expected)};
}
Error invalid_value(const Node& found, std::string_view expected) {
  return Error{"invalid value: " + found.describe() + ", expected " + std::string(expected)};
}
Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing: nlohmann's SAX parser builds a Node tree that keeps every member.

namespace {

// Counts containers open at once: the 128th is accepted, the 129th refused. The bound also limits
// the recursion in to_value and in destroying a tree.
constexpr std::size_t max_depth = 128;

// Receives the parser's events in document order and assembles the tree bottom-up. A container
// stays on stack_ until its end event, then moves into its parent, or into root when the stack is
// empty. A handler that returns false stops the parse; failure or nlohmann_message then says why.
// One builder serves one parse.
class TreeBuilder : public nlohmann::json_sax<Value> {
 public:
  Node root;
  std::string failure;           // set on a refusal of our own (depth, number range)
  std::string nlohmann_message;  // set on a syntax error
  std::size_t failure_position = 0;

  bool null() override { return add(Node()); }
  bool boolean(bool b) override { return add(Node::boolean(b)); }
  bool number_integer(number_integer_t i) override { return add(Node::integer(i)); }
  bool number_unsigned(number_unsigned_t u) override { return add(Node::unsigned_integer(u)); }
  // A second guard: nlohmann itself reports an overflowing literal such as 1e400 through
  // parse_error, which also supplies a position. A refusal made here has none.
  bool number_float(number_float_t d, const string_t&) override {
    if (!std::isfinite(d)) {
      failure = "number out of range";
      return false;
    }
    return add(Node::floating(d));
  }
  bool string(string_t& s) override { return add(Node::string(std::move(s))); }
  // JSON text has no binary type, so this event doesn't occur for the text format parse_document
  // asks for; the override exists because the base class declares it pure virtual.
  bool binary(binary_t&) override { return add(Node()); }
  bool start_object(std::size_t) override { return open(Node::object()); }
  // Held until the member's value arrives, which is the next event for a scalar but much later for
  // a container.
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::array()); }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse return false instead of throwing, so ordinary syntax errors
  // don't reach the catch in parse_document.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    nlohmann_message = ex.what();
    failure_position = position;
    return false;
  }

 private:
  // Open containers, outermost first, with the key under which each will sit in its parent.
  struct Open {
    Node node;
    std::string key;
  };
  std::vector<Open> stack_;
  std::string pending_key_;

  // Precondition for an object parent: pending_key_ holds this value's key. The move leaves it
  // unspecified, which is fine because key() or close() assigns it again before the next member is
  // added.
  bool add(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    Node& top = stack_.back().node;
    if (top.is_array())
      top.push(std::move(n));
    else
      top.push(std::move(pending_key_), std::move(n));
    return true;
  }
  bool open(Node n) {
    if (stack_.size() >= max_depth) {
      failure = "recursion limit exceeded";
      return false;
    }
    // The key has to be set aside with the container, because members inside it overwrite
    // pending_key_. For {"a":{"x":1}} the inner object keeps "a" here while "x" passes through
    // pending_key_. Array elements and the top-level value have no key.
    std::string key = stack_.empty() || stack_.back().node.is_array() ? std::string() : std::move(pending_key_);
    stack_.push_back(Open{std::move(n), std::move(key)});
    return true;
  }
  // Relies on the parser pairing each end event with an earlier start, so the stack isn't empty.
  // The entry is moved out before pop_back destroys it, and its saved key is restored so that
  // add() files the container under its own name rather than under its last member's.
  bool close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    pending_key_ = std::move(done.key);
    return add(std::move(done.node));
  }
};

// Turns nlohmann's syntax error into our text. Its message names the parsing context ("while parsing value",
// "... object key", "... object separator", "... array", "... object") and the lexer's complaint.
std::string syntax_text(const std::string& m) {
  // Plain substring search on the message, so the order of the tests below decides the result when
  // several phrases occur together. The lexer's specific complaints come first, the parsing
  // context last. The phrases are nlohmann's wording and must be checked again when that library
  // is upgraded.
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
    // The contexts "object key", "object separator" and "object" all end here: {"a" and {"a":1
    // both report an unfinished object.
    return "EOF while parsing an object";
  }
  // Must come before the "invalid literal" test: for {} x the message contains both phrases, and
  // the useful answer is that something follows a complete document.
  if (has("; expected end of input")) return "trailing characters";
  if (has("number overflow")) return "number out of range";
  if (has("invalid literal") || has("invalid BOM")) return "expected value";
  // The longer contexts are tested first because "while parsing object" is a prefix of both "while
  // parsing object key" and "while parsing object separator".
  if (has("while parsing object key")) return "key must be a string";
  if (has("while parsing object separator")) return "expected `:`";
  if (has("while parsing array")) return "expected `,` or `]`";
  if (has("while parsing object")) return "expected `,` or `}`";
  return "expected value";
}

// nlohmann counts the character it failed on (end of input counts too); we report 1-based line and column of that
// character, or, at the end of the input, the column of the last character read.
std::string position_text(std::string_view text, std::size_t chars_read) {
  // Index of the failing character. In [1 2] the parser stops after reading 4 characters, so at is
  // 3 and the column is 3 - 0 + 1 = 4. For [1 it counts the end of input as a third, at equals the
  // size 2, nothing is added, and the column is 2.
  std::size_t at = chars_read == 0 ? 0 : chars_read - 1;
  if (at > text.size()) at = text.size();
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  // The search starts one before the failing character, so a newline that is itself the fault
  // belongs to the line it ends. The at == 0 cases avoid wrapping at - 1 around.
  std::size_t line_start = text.rfind('\n', at == 0 ? std::string_view::npos : at - 1);
  line_start = line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1;
  std::size_t column = at - line_start + (at < text.size() ? 1 : 0);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Read<Node> parse_document(std::string_view text) {
  TreeBuilder builder;
  bool ok = false;
  try {
    // The final true is strict mode: after the first value only white space may follow. Without
    // it, "1 2" would be read as 1.
    ok = Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return base::unexpected(Error{std::string("unreadable JSON: ") + e.what()});
  }
  if (ok) return std::move(builder.root);
  // The builder's own refusals are tested first and returned without a position; they stop the
  // parser without a parse_error event, so nlohmann_message is empty then.
  if (!builder.failure.empty()) return base::unexpected(Error{builder.failure});
  if (builder.nlohmann_message.empty()) return base::unexpected(Error{"unreadable JSON"});
  return base::unexpected(Error{syntax_text(builder.nlohmann_message) + position_text(text, builder.failure_position)});
}

// Goes through the Node tree, so syntax, depth and range faults have the same texts as in
// parse_document.
Read<Value> parse_value(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return base::unexpected(std::move(doc).error());
  return doc->to_value();
}

// ---------------------------------------------------------------------------------------------------------------
// Scalars

Read<bool> read_bool(const Node& n) {
  if (n.kind() != Node::Kind::boolean) return base::unexpected(invalid_type(n, "a boolean"));
  return n.as_boolean();
}

Read<std::string> read_string(const Node& n) {
  if (!n.is_string()) return base::unexpected(invalid_type(n, "a string"));
  return n.as_string();
}

// Integers are accepted as doubles, and beyond 2^53 they may round: 9007199254740993 becomes
// 9007199254740992. Numbers inside strings are refused.
Read<double> read_f64(const Node& n) {
  switch (n.kind()) {
    case Node::Kind::floating:
      return n.as_floating();
    case Node::Kind::integer:
      return static_cast<double>(n.as_integer());
    case Node::Kind::unsigned_integer:
      return static_cast<double>(n.as_unsigned());
    default:
      return base::unexpected(invalid_type(n, "f64"));
  }
}

// min and max are inclusive, and name is the expected type shown in the error. A float is an
// invalid type even when whole, so 1.0 isn't read as 1.
Read<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view name) {
  if (n.kind() == Node::Kind::integer) {
    std::int64_t v = n.as_integer();
    if (v < min || v > max) return base::unexpected(invalid_value(n, name));
    return v;
  }
  if (n.kind() == Node::Kind::unsigned_integer) {
    std::uint64_t v = n.as_unsigned();
    // A negative max is ruled out first, since its cast to unsigned would give a huge limit. Once
    // v <= max holds, v fits in int64, which makes the signed comparison with min on the next test
    // valid.
    if (max < 0 || v > static_cast<std::uint64_t>(max)) return base::unexpected(invalid_value(n, name));
    if (static_cast<std::int64_t>(v) < min) return base::unexpected(invalid_value(n, name));
    return static_cast<std::int64_t>(v);
  }
  return base::unexpected(invalid_type(n, name));
}

Read<std::uint64_t> read_unsigned(const Node& n, std::uint64_t max, std::string_view name) {
  if (n.kind() == Node::Kind::unsigned_integer) {
    std::uint64_t v = n.as_unsigned();
    if (v > max) return base::unexpected(invalid_value(n, name));
    return v;
  }
  if (n.kind() == Node::Kind::integer) {
    std::int64_t v = n.as_integer();
    // The sign test has to precede the cast: -5 would become 18446744073709551611, which is within
    // range for a 64-bit max.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return base::unexpected(invalid_value(n, name));
    return static_cast<std::uint64_t>(v);
  }
  return base::unexpected(invalid_type(n, name));
}

// Returns the position in words, so the caller's list order is part of its contract. The match is
// exact, including case and spaces.
Read<std::size_t> read_word_index(const Node& n, std::span<const std::string_view> words, std::string_view what) {
  if (!n.is_string()) return base::unexpected(invalid_type(n, what));
  const std::string& s = n.as_string();
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == s) return i;
  return base::unexpected(unknown_variant(s, words));
}

// ---------------------------------------------------------------------------------------------------------------
// Records

RecordReader::RecordReader(std::string_view name, Policy policy) : name_(name), policy_(policy) {}

// Declaration order matters: it is the slot order of the positional form, the order of names in
// the unknown-field text, and the order in which missing fields are looked for.
RecordReader& RecordReader::field(std::string_view key, bool required, FieldFn fn) {
  fields_.push_back(FieldSpec{std::string(key), required, false, std::move(fn)});
  return *this;
}

// Makes the key known without reading it: it isn't refused as unknown, isn't copied to the rest
// node, may repeat, takes no positional slot and isn't offered in error texts.
RecordReader& RecordReader::skip(std::string_view key) {
  fields_.push_back(FieldSpec{std::string(key), false, true, nullptr});
  return *this;
}

// Stores only the address, so out must outlive the calls to read().
RecordReader& RecordReader::rest(Node& out) {
  rest_ = &out;
  return *this;
}

std::string RecordReader::expected() const { return "struct " + name_; }

// Stops at the first fault, after fields before it have already had their fn run, so outputs
// aren't to be used on failure. The rest node is emptied up front, which means it must not be the
// node being read.
Read<void> RecordReader::read(const Node& node) const {
  if (rest_) *rest_ = Node::object();
  auto index_of = [&](std::string_view key) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  auto known_keys = [&] {
    std::vector<std::string_view> keys;
    for (const auto& f : fields_)
      if (!f.skipped) keys.push_back(f.key);
    return keys;
  };

  if (node.is_object()) {
    std::vector<bool> seen(fields_.size(), false);
    auto visit = [&](const Node::Member& m) -> Read<void> {
      std::ptrdiff_t i = index_of(m.key);
      if (i < 0) {
        // Refusal comes before gathering, so with refuse_unknown set the rest node stays empty.
        if (policy_.refuse_unknown) return base::unexpected(unknown_field(m.key, known_keys()));
        if (rest_) rest_->push(m.key, m.value);
        return {};
      }
      const FieldSpec& f = fields_[static_cast<std::size_t>(i)];
      if (f.skipped) return {};
      // This can only trigger on the refuse_repeated path; the other path hands over one member
      // per key. The key is marked before its fn runs, and a bad first value is reported before a
      // repeat is seen.
      if (seen[static_cast<std::size_t>(i)]) return base::unexpected(duplicate_field(m.key));
      seen[static_cast<std::size_t>(i)] = true;
      return f.fn(m.value);
    };
    if (policy_.refuse_repeated) {
      for (const auto& m : node.members()) {
        auto r = visit(m);
        if (!r) return r;
      }
    } else {
      // One value per key, the last one, visited in byte order of the keys: what an in-memory Value holds.
      std::map<std::string_view, const Node::Member*> last;
      // Later members overwrite earlier ones, so a superseded value is never type-checked:
      // {"k":1,"k":"x"} satisfies a string field. The map only borrows keys and pointers from
      // node.
      for (const auto& m : node.members()) last[m.key] = &m;
      for (const auto& [key, m] : last) {
        auto r = visit(*m);
        if (!r) return r;
      }
    }
    // Runs after the members have been visited, so a wrong type or unknown key is reported in
    // preference to a missing field.
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !seen[i]) return base::unexpected(missing_field(fields_[i].key));
    return {};
  }

  // Items fill the non-skipped fields in declaration order. A null item is passed to its field's
  // fn like another value, not treated as absent.
  if (node.is_array() && policy_.allow_positional) {
    std::vector<const FieldSpec*> order;
    for (const auto& f : fields_)
      if (!f.skipped) order.push_back(&f);
    const auto& items = node.items();
    for (std::size_t i = 0; i < items.size() && i < order.size(); ++i) {
      auto r = order[i]->fn(items[i]);
      if (!r) return r;
    }
    // Length is judged after the items were read, so a type fault wins over a wrong length. Fewer
    // items are accepted as long as the fields left over aren't required: with five fields of
    // which the first three matter, [null,"1.2",true] passes and two items fail.
    if (items.size() > order.size()) return base::unexpected(invalid_length(items.size(), "fewer elements in array"));
    for (std::size_t i = items.size(); i < order.size(); ++i)
      if (order[i]->required)
        return base::unexpected(
            invalid_length(items.size(), expected() + " with " + std::to_string(order.size()) + " elements"));
    return {};
  }

  return base::unexpected(invalid_type(node, expected()));
}

// The returned pointer refers into object and is valid only while that node lives and isn't
// changed. The scan continues past the first match so that a repeated tag is refused, even with
// equal values.
Read<const Node*> tag_value(const Node& object, std::string_view tag, std::string_view what) {
  if (!object.is_object()) return base::unexpected(invalid_type(object, what));
  const Node* found = nullptr;
  for (const auto& m : object.members()) {
    if (m.key != tag) continue;
    if (found) return base::unexpected(duplicate_field(tag));
    found = &m.value;
  }
  if (!found) return base::unexpected(missing_field(tag));
  return found;
}

}  // namespace platform::json
