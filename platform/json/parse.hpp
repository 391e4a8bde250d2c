#pragma once
// Text to a tree, strictly: exactly one JSON document, white space around it allowed. Each parse builds one tree,
// the one asked for: a `Node` (every member kept, document order) for the typed reader, or a `Value` (sorted keys,
// a repeated key keeps its last value) for free-form use. Both refuse nesting deeper than 128 arrays/objects and
// give the same error texts (see json.hpp).

#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "platform/json/value.hpp"

namespace platform::json {

// The parser's and the reader's failure: one English text (see the table in json.hpp).
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Read = base::Result<T, Error>;

// Anything but one document is a syntax error with its position. Nesting deeper than 128 arrays/objects is
// refused ("recursion limit exceeded"), so hostile input cannot exhaust the stack.
Read<Node> parse_document(std::string_view text);
// The same document as a free-form value (a repeated key keeps its last value).
Read<Value> parse_value(std::string_view text);

}  // namespace platform::json
