/*
 * Turns raw bytes into a double-quoted form by decoding one character at a time with next_utf8 and
 * appending either an escape or the character itself. The short named escapes are tried first;
 * shown_escaped then settles the rest from ICU's character data. short_form cuts before it quotes,
 * so escapes never use up its 40 characters.
 */
#include "platform/base/quoting.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "platform/base/text.hpp"

namespace platform::base {

namespace {

// Characters a message shows escaped: the ones Unicode calls not printable, and combining marks.
bool shown_escaped(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto step = next_utf8(text);
    char32_t c = step.character;
    text.remove_prefix(step.length);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (shown_escaped(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

std::string short_form(std::string_view text) { return quoted(take_chars(text, 40)); }

}  // namespace platform::base
