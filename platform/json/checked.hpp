#pragma once
// Reading a checked text (platform/base/checked.hpp): from a JSON string only; the rule's refusal becomes the
// reader's error with its sentence. Found by argument-dependent lookup through json::As.

#include "platform/base/checked.hpp"
#include "platform/json/json.hpp"

namespace platform::json {

template <class Rule>
Read<base::Checked<Rule>> read_json(const Node& n, As<base::Checked<Rule>>) {
  return read_parsed<base::Checked<Rule>>(n);
}

}  // namespace platform::json
