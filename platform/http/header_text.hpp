#pragma once
// A request's metadata header read as text, the way raw-body commands read the headers the interface sends.

#include <map>
#include <string>
#include <string_view>

namespace platform::http {

// The value of the header `name` (names compared without regard to ASCII case) when every byte is a TAB or visible
// ASCII or a space (`printable_header_value`); the empty text when the header is missing or its value holds any
// other byte.
std::string printable_header(const std::map<std::string, std::string>& headers, std::string_view name);

}  // namespace platform::http
