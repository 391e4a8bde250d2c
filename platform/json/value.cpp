/*
 * Converts between nlohmann's trees and Node, and renders both as text: compact JSON for trees, a
 * short description for a Node in an error. A Node's kind is nothing but the active alternative of
 * its variant, so the factories set it by choosing the alternative and the accessors check it
 * before handing out the content. from() and to_value() walk a tree recursively, one call level
 * per level of nesting, and build new values without changing their source.
 */
#include "platform/json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "platform/base/fatal.hpp"
#include "platform/base/overloaded.hpp"

namespace platform::json {

std::string dump(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }
std::string dump(const Record& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// ---------------------------------------------------------------------------------------------------------------
// Node

namespace {
// True when the alternative at K's numeric value is exactly T; Kind::string is 5, so index 5 must
// be std::string.
template <Node::Kind K, class T, class Variant>
constexpr bool holds_at = std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), Variant>, T>;
}  // namespace

Node Node::boolean(bool b) {
  Node n;
  n.v_.emplace<bool>(b);
  return n;
}
Node Node::integer(std::int64_t i) {
  Node n;
  n.v_.emplace<std::int64_t>(i);
  return n;
}
Node Node::unsigned_integer(std::uint64_t u) {
  Node n;
  n.v_.emplace<std::uint64_t>(u);
  return n;
}
Node Node::floating(double d) {
  Node n;
  n.v_.emplace<double>(d);
  return n;
}
Node Node::string(std::string s) {
  Node n;
  n.v_.emplace<std::string>(std::move(s));
  return n;
}
Node Node::array(std::vector<Node> items) {
  Node n;
  n.v_.emplace<std::vector<Node>>(std::move(items));
  return n;
}
Node Node::object(std::vector<Member> members) {
  Node n;
  n.v_.emplace<std::vector<Member>>(std::move(members));
  // kind() reads the variant's index as a Kind: keep the alternatives in Kind's order.
  using V = decltype(n.v_);
  // The check sits in a member function because v_ is private. The size test also stops the build
  // when an alternative is added at the end, which the index tests alone would let pass.
  static_assert(std::variant_size_v<V> == 8 && holds_at<Kind::null, std::monostate, V> &&
                holds_at<Kind::boolean, bool, V> && holds_at<Kind::integer, std::int64_t, V> &&
                holds_at<Kind::unsigned_integer, std::uint64_t, V> && holds_at<Kind::floating, double, V> &&
                holds_at<Kind::string, std::string, V> && holds_at<Kind::array, std::vector<Node>, V> &&
                holds_at<Kind::object, std::vector<Member>, V>);
  return n;
}

// Number kinds follow how the Value stores them, not their sign: a Value made from the int 5
// becomes an integer, while 5 parsed from text is stored unsigned and becomes an unsigned_integer.
Node Node::from(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    // nlohmann's mark for a failed parse has no Kind of its own and reads as null.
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
      // get_ref avoids a temporary string; the one copy is made into the parameter, which string()
      // then moves from.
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
    // Bytes have no Kind either, so they become an array of numbers: 0x01 0xff gives [1, 255].
    // to_value() then returns that array, not a binary value.
    case Value::value_t::binary: {
      std::vector<Node> items;
      for (auto byte : v.get_binary()) items.push_back(unsigned_integer(byte));
      return array(std::move(items));
    }
  }
  return Node();
}

bool Node::as_boolean() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  base::fatal("json::Node: not a boolean");
}
// The stored alternative must match exactly, with no conversion between number kinds: a Node made
// by unsigned_integer(5) ends in fatal here, though 5 would fit. Callers that take either look at
// kind() first.
std::int64_t Node::as_integer() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  base::fatal("json::Node: not a signed integer");
}
std::uint64_t Node::as_unsigned() const {
  if (auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  base::fatal("json::Node: not an unsigned integer");
}
double Node::as_floating() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  base::fatal("json::Node: not a float");
}
const std::string& Node::as_string() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  base::fatal("json::Node: not a string");
}
const std::vector<Node>& Node::items() const {
  if (auto* items = std::get_if<std::vector<Node>>(&v_)) return *items;
  base::fatal("json::Node: not an array");
}
const std::vector<Node::Member>& Node::members() const {
  if (auto* members = std::get_if<std::vector<Member>>(&v_)) return *members;
  base::fatal("json::Node: not an object");
}

// The append may reallocate the vector, which moves the earlier items and leaves references to
// them dangling; finish with one child before pushing its sibling.
Node& Node::push(Node item) {
  auto* items = std::get_if<std::vector<Node>>(&v_);
  if (!items) base::fatal("json::Node: push onto a non-array");
  return items->emplace_back(std::move(item));
}
// No lookup for the key: pushing "k" twice leaves two members, and it is to_value() that later
// reduces them to one.
Node& Node::push(std::string key, Node value) {
  auto* members = std::get_if<std::vector<Member>>(&v_);
  if (!members) base::fatal("json::Node: push onto a non-object");
  return members->emplace_back(Member{std::move(key), std::move(value)}).value;
}

Value Node::to_value() const {
  // The exact overloads win over the generic one, which is left with booleans, numbers and
  // strings. Each is passed in its own type, so an unsigned number stays unsigned in the Value.
  return std::visit(base::Overloaded{
                        [](std::monostate) { return Value(); },
                        [](const std::vector<Node>& items) {
                          // Starts as an array explicitly: a default Value is null and would stay
                          // null when there are no items.
                          Value out = Value::array();
                          for (const auto& item : items) out.push_back(item.to_value());
                          return out;
                        },
                        [](const std::vector<Member>& members) {
                          Value out = Value::object();
                          for (const auto& m : members) out[m.key] = m.value.to_value();  // a repeated key: the last
                          return out;
                        },
                        [](const auto& scalar) { return Value(scalar); },
                    },
                    v_);
}

namespace {

// Gives the shortest digits that read back as the same double, marked as a float: 1.0 comes out of
// to_chars as "1" and gets ".0", while "1e+300" stays. NaN and infinities are handled first, or
// "inf" would become "inf.0".
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest form takes at most 24 characters, as in "-1.7976931348623157e+308", so 64 leaves
  // room.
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
  // Unsigned matters: where char is signed, bytes from 0x80 up would be negative, pass the `<
  // 0x20` test and be escaped. As it is, UTF-8 sequences are copied through byte by byte.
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

// Both integer kinds read "integer", so the text doesn't tell how the number is stored. Arrays and
// objects give only a word, which keeps an error short however large the value. std::visit needs
// one return type, hence the explicit std::string on the lambdas that return literals.
std::string Node::describe() const {
  return std::visit(base::Overloaded{
                        [](std::monostate) -> std::string { return "null"; },
                        [](bool b) -> std::string { return b ? "boolean `true`" : "boolean `false`"; },
                        [](std::int64_t i) { return "integer `" + std::to_string(i) + "`"; },
                        [](std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; },
                        [](double d) { return "floating point `" + float_text(d) + "`"; },
                        [](const std::string& s) { return "string " + shown(s); },
                        [](const std::vector<Node>&) -> std::string { return "sequence"; },
                        [](const std::vector<Member>&) -> std::string { return "map"; },
                    },
                    v_);
}

}  // namespace platform::json
