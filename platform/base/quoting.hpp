#pragma once
// Showing any text safely inside a one-line message: a refusal, an error or a diagnostic quotes what it names
// through these, so a control character, a bidirectional mark or a combining character can't disguise the line.

#include <string>
#include <string_view>

namespace platform::base {

// The whole text between double quotes, with quotes, backslashes, control, format, separator, unassigned and
// combining characters escaped (bytes that are not UTF-8 show as U+FFFD).
std::string quoted(std::string_view text);
// The quoted form of a text's first 40 characters (no mark shows the cut).
std::string short_form(std::string_view text);

}  // namespace platform::base
