#pragma once
// A free-form value held as its text: the text the writer writes for its tree (compact, object keys in byte order,
// the writer's escapes and number forms). A record member that is the other side's own JSON, passed on and never
// looked into, is read into it straight from the text read (Scanner::written) and copied out as it is, instead of
// being built into a tree of one allocation per node and then written again.
//
//   std::optional<json::ValueText> checkout;   // read, streamed and converted like a std::optional<json::Value>
//
// Every reading gives what the `Value` tree would give: read from a Node, the Value it converts to, written; read
// from text, what Scanner::written makes of it (its tree's text when that can't decide, none when the tree can't).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/scan.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"

namespace platform::json {

class ValueText {
 public:
  ValueText() : text_("null") {}
  explicit ValueText(const Value& v);

  // The value's text, as Writer::value writes it.
  const std::string& written() const { return text_; }
  // The tree again, for a caller that looks into it.
  Value value() const;

  friend bool operator==(const ValueText&, const ValueText&) = default;

  friend std::optional<ValueText> scan_json(Scanner& s, As<ValueText>);

 private:
  struct Canonical {};
  ValueText(Canonical, std::string_view text) : text_(text) {}
  std::string text_;
};

Read<ValueText> read_json(const Node& n, As<ValueText>);
std::optional<ValueText> scan_json(Scanner& s, As<ValueText>);
// Copied out as it is (the text is the same in either key order: a free-form value's keys are always in byte order).
void write_json(Writer& w, const ValueText& v);
// The tree, for the record's tree (write_record): the same value a `Value` member gives.
Value to_json(const ValueText& v);

}  // namespace platform::json
