/*
 * Turns nodes of a parsed tree into checked scalars, word indexes and records, or into an `Error`
 * whose text says what was found and what was expected. The templates in the header narrow to
 * these functions. A `RecordReader` is first filled by chained declarations, then `read` matches a
 * node against them and hands the values to the stored field functions, which write into the
 * caller's variables. Those variables are held by reference, so they must outlive the call to
 * `read`.
 */
#include "platform/json/reader.hpp"

#include <map>

namespace platform::json {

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
// An empty list gets its own sentence here, so `word_list`'s "nothing" does not show up in this
// text.
Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string list = expected.empty() ? "there are no fields" : "expected " + word_list(expected);
  return Error{"unknown field `" + std::string(key) + "`, " + list};
}
Error unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
  std::string list = expected.empty() ? "there are no variants" : "expected " + word_list(expected);
  return Error{"unknown variant `" + std::string(word) + "`, " + list};
}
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
// Scalars

Read<bool> read_bool(const Node& n) {
  if (n.kind() != Node::Kind::boolean) return base::unexpected(invalid_type(n, "a boolean"));
  return n.as_boolean();
}

Read<std::string> read_string(const Node& n) {
  if (!n.is_string()) return base::unexpected(invalid_type(n, "a string"));
  return n.as_string();
}

// Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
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

// A number may arrive in either integer kind, so both are checked against the same range; `name`
// only labels the error. With the i8 range, 200 is an invalid value, while 1.0 is an invalid type.
Read<std::int64_t> read_signed(const Node& n, std::int64_t min, std::int64_t max, std::string_view name) {
  if (n.kind() == Node::Kind::integer) {
    std::int64_t v = n.as_integer();
    if (v < min || v > max) return base::unexpected(invalid_value(n, name));
    return v;
  }
  if (n.kind() == Node::Kind::unsigned_integer) {
    std::uint64_t v = n.as_unsigned();
    // A negative `max` is ruled out first, since its cast to unsigned would be huge and let
    // everything through. Past this line `v` fits in an int64, so the casts below keep its value.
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
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass a u64
    // limit.
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return base::unexpected(invalid_value(n, name));
    return static_cast<std::uint64_t>(v);
  }
  return base::unexpected(invalid_type(n, name));
}

// Gives the position of the first equal word, which `read_word` uses to index its own table, so
// `words` must keep that table's order.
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

// `required`, `optional` and `defaulted` all end here. Call order matters: it sets the positional
// order and which missing field is reported first. Declare a key once, as lookup by name stops at
// the first match.
RecordReader& RecordReader::field(std::string_view key, bool required, FieldFn fn) {
  fields_.push_back(FieldSpec{std::string(key), required, false, std::move(fn)});
  return *this;
}

// The null function must never be called, so both forms in `read` pass over skipped fields.
RecordReader& RecordReader::skip(std::string_view key) {
  fields_.push_back(FieldSpec{std::string(key), false, true, nullptr});
  return *this;
}

RecordReader& RecordReader::rest(Node& out) {
  rest_ = &out;
  return *this;
}

std::string RecordReader::expected() const { return "struct " + name_; }

Read<void> RecordReader::read(const Node& node) const {
  // Cleared before the node is looked at, so a reused `out` keeps no old members, even when the
  // read fails or the record is positional. Fields have no such reset: those stored before a fault
  // keep their new values.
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
        if (policy_.refuse_unknown) return base::unexpected(unknown_field(m.key, known_keys()));
        if (rest_) rest_->push(m.key, m.value);
        return {};
      }
      const FieldSpec& f = fields_[static_cast<std::size_t>(i)];
      // Leaves before the repeat check, so a skipped key may occur twice here; `tag_value` is what
      // refuses a doubled tag.
      if (f.skipped) return {};
      if (seen[static_cast<std::size_t>(i)]) return base::unexpected(duplicate_field(m.key));
      // Being met is what counts, whatever the value: a null member satisfies the required check
      // below if its function accepts null.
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
      // Later members overwrite earlier ones: {"b":1,"a":2,"b":3} visits a=2, then b=3. The
      // dropped value is never type-checked, and `rest` also receives one member per unknown key,
      // in key order. The map only points into `node`.
      for (const auto& m : node.members()) last[m.key] = &m;
      for (const auto& [key, m] : last) {
        auto r = visit(*m);
        if (!r) return r;
      }
    }
    // Runs after the members, so a bad value is reported ahead of a missing field.
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].required && !seen[i]) return base::unexpected(missing_field(fields_[i].key));
    return {};
  }

  if (node.is_array() && policy_.allow_positional) {
    std::vector<const FieldSpec*> order;
    for (const auto& f : fields_)
      if (!f.skipped) order.push_back(&f);
    const auto& items = node.items();
    // Elements are read before the length is judged, so a bad element wins over a wrong count.
    for (std::size_t i = 0; i < items.size() && i < order.size(); ++i) {
      auto r = order[i]->fn(items[i]);
      if (!r) return r;
    }
    if (items.size() > order.size()) return base::unexpected(invalid_length(items.size(), "fewer elements in array"));
    // A short array is fine if the fields left over are optional. With a required, b optional and
    // c required, [1] fails at c with "invalid length 1, expected struct X with 3 elements"; the
    // count includes optional fields.
    for (std::size_t i = items.size(); i < order.size(); ++i)
      if (order[i]->required)
        return base::unexpected(
            invalid_length(items.size(), expected() + " with " + std::to_string(order.size()) + " elements"));
    return {};
  }

  // An array also ends up here when the policy does not allow the positional form.
  return base::unexpected(invalid_type(node, expected()));
}

// The result points into `object` and is valid only while that node lives unchanged. The loop goes
// on after a match, because only a full pass can show that the tag is not repeated.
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
