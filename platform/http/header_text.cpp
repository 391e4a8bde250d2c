/*
 * Looks a header up by name whatever its ASCII case and returns its value only if
 * `printable_header_value` accepts it; a missing header and a refused value both give empty text.
 */
#include "platform/http/header_text.hpp"

#include "platform/http/headers.hpp"

namespace platform::http {

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::string printable_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  // The first matching name decides, even when its value is refused.
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return printable_header_value(value) ? value : std::string();
  return {};
}

}  // namespace platform::http
