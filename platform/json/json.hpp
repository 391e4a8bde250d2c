#pragma once
// The project's one JSON layer, on nlohmann-json 3.11.
//  - `Value`: free-form values; objects keep their keys in byte order (what proofs and request bodies need).
//  - `Record`: values written in declared key order (fixed-shape records, frames, events).
// Writing never throws: invalid UTF-8 in a string is replaced with U+FFFD.

#include <nlohmann/json.hpp>
#include <string>

namespace platform::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

// Compact text (no spaces), the form every wire format here uses.
std::string dump(const Value& v);
std::string dump(const Record& v);

}  // namespace platform::json
