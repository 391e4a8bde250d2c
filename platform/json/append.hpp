#pragma once
// Writing a value's compact text (as `dump` writes it) onto the end of a text that carries it: a large value is
// written once, into its final place, rather than into a text of its own that is then copied.

#include <string>

#include "platform/json/value.hpp"

namespace platform::json {

void dump_to(std::string& out, const Value& v);
void dump_to(std::string& out, const Record& v);

}  // namespace platform::json
