#include "platform/json/value_text.hpp"

#include "platform/json/parse.hpp"

namespace platform::json {

namespace {

std::string written_of(const Value& v) {
  std::string text;
  text.reserve(plain_size(v));
  Writer(text, Order::bytes).value(v);
  return text;
}

}  // namespace

ValueText::ValueText(const Value& v) : text_(written_of(v)) {}

Value ValueText::value() const {
  // The writer's own text of a value read before: it parses.
  auto v = parse_value(text_);
  return v ? std::move(*v) : Value();
}

Read<ValueText> read_json(const Node& n, As<ValueText>) { return ValueText(n.to_value()); }

std::optional<ValueText> scan_json(Scanner& s, As<ValueText>) {
  const Scanner::Mark at = s.mark();
  if (auto text = s.written()) return ValueText(ValueText::Canonical{}, *text);
  // Undecided: the tree's reading of the same text decides (and refuses what it refuses).
  s.rewind(at);
  auto v = s.value();
  if (!v) return std::nullopt;
  return ValueText(*v);
}

void write_json(Writer& w, const ValueText& v) { w.text() += v.written(); }

Value to_json(const ValueText& v) { return v.value(); }

}  // namespace platform::json
