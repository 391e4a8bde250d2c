#pragma once
// Writing JSON text straight into a caller's string, without building a tree first: what a list of thousands of
// records needs, where the tree (one allocation per string, one map node per key) costs more than the text. The
// bytes are the ones `dump` writes for the tree the same value would build: compact, invalid UTF-8 replaced with
// U+FFFD, and object keys either in declared order (a `Record`) or in byte order (a free-form `Value`).
//
//   std::string text;
//   json::Writer w(text, json::Order::bytes);
//   json::write_list_to(w, discussions);   // each element by its write_json, its fields or its to_json
//
// Records derived from a field list stream through `write_record_to` (fields.hpp); a type opts in to being
// streamed inside others by a `write_json(Writer&, const T&)` found by argument-dependent lookup.

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"

namespace platform::json {

// A value already written as its JSON text (one value, compact): handed on as it is, never parsed again on its way.
struct Written {
  std::string text;
};

// The key order of the objects written: as declared (what a `Record` keeps) or byte order (what a `Value` keeps).
enum class Order { declared, bytes };

class Writer {
 public:
  explicit Writer(std::string& out, Order order = Order::declared) : out_(out), order_(order) {}

  Order order() const { return order_; }
  std::string& text() { return out_; }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  template <std::integral I>
  void integer(I i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
  }
  void floating(double d);
  // A quoted string, escaped as `dump` escapes it.
  void string(std::string_view s);
  // A tree's text; a `Record` in byte order is written as the `Value` it converts to.
  void value(const Value& v);
  void value(const Record& v);

  // The punctuation of an object or an array; `first` tracks whether a comma goes before the next member.
  void key(std::string_view k, bool& first);
  void comma(bool& first) {
    if (!first) out_ += ',';
    first = false;
  }
  void open_object() { out_ += '{'; }
  void close_object() { out_ += '}'; }
  void open_array() { out_ += '['; }
  void close_array() { out_ += ']'; }

 private:
  std::string& out_;
  Order order_;
};

// The length of `v`'s text when none of its texts needs an escape (a fraction counted at its longest): the room to
// reserve before writing a large value, so that its text is allocated once rather than grown by doubling.
std::size_t plain_size(const Value& v);

}  // namespace platform::json
