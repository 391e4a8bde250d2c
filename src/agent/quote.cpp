/*
 * Quotes one word for a POSIX shell: it's becomes 'it'\''s'.
 */
#include "src/agent/quote.hpp"

namespace remote::quote {

std::string sh_quote(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 2);
  out += '\'';
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote, reopens them.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace remote::quote
