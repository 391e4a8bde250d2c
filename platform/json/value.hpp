#pragma once
// JSON values in memory.
//  - `Value`: free-form values; objects keep their keys in byte order (what proofs and request bodies need).
//  - `Record`: values written in declared key order (fixed-shape records, frames, events).
//  - `Node`: what the strict reader reads; objects keep every member in document order, repeated keys included.
// Writing never throws: invalid UTF-8 in a string is replaced with U+FFFD.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

// Compact text (no spaces), the form every wire format here uses.
std::string dump(const Value& v);
std::string dump(const Record& v);

// The value, or null when there is none: a record's optional member that is always written.
template <class T>
Record or_null(const std::optional<T>& v) {
  return v ? Record(*v) : Record();
}

// The items as an array, in order: each as it converts, or as `project` makes it (e.g. &Name::text, a to_json).
template <class Range, class Projection = std::identity>
Record list_of(const Range& items, Projection project = {}) {
  Record out = Record::array();
  for (const auto& item : items) out.push_back(Record(std::invoke(project, item)));
  return out;
}

// A parsed JSON value. Objects keep all their members in document order (repeated keys included).
class Node {
 public:
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  struct Member;

  Node() = default;  // null
  static Node boolean(bool b);
  static Node integer(std::int64_t i);  // negative numbers (and any int64 from a Value)
  static Node unsigned_integer(std::uint64_t u);
  static Node floating(double d);
  static Node string(std::string s);
  static Node array(std::vector<Node> items = {});
  static Node object(std::vector<Member> members = {});
  // A view of an in-memory value: objects in the Value's key order (byte order), one member per key.
  static Node from(const Value& v);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_string() const { return kind() == Kind::string; }

  // Accessors for the matching kind (a wrong kind is a program fault: base::fatal).
  bool as_boolean() const;
  std::int64_t as_integer() const;
  std::uint64_t as_unsigned() const;
  double as_floating() const;
  const std::string& as_string() const;
  const std::vector<Node>& items() const;      // array elements
  const std::vector<Member>& members() const;  // object members, document order

  // The free-form value. A repeated key keeps its last value (as any map would).
  Value to_value() const;

  // "string \"x\"", "integer `5`", "null", "map", ... (the <found> part of an error text).
  std::string describe() const;

  // Appends to an array or an object node (building test fixtures, gathered members, the parser's tree) and
  // returns the value appended, which stays in place until the next append to this node.
  Node& push(Node item);
  Node& push(std::string key, Node value);

 private:
  // One alternative per Kind, in Kind's order, so that kind() is the index.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, std::vector<Node>,
               std::vector<Member>>
      v_;
};

struct Node::Member {
  std::string key;
  Node value;
};

}  // namespace platform::json
