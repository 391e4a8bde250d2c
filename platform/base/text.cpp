/*
 * Walks UTF-8 in steps: next_utf8 decides where each character or invalid piece ends, and
 * validating, decoding, counting, cutting and trimming move by the length it returns. They
 * therefore agree on what one character is, and cutting before decoding gives the same text as
 * cutting after. A step over non-empty input is at least one byte long, which is what ends these
 * loops. append_utf8 goes the other way, from character to bytes.
 */
#include "platform/base/text.hpp"

#include <cstdint>
#include <cstring>

namespace platform::base {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Step next_utf8(std::string_view bytes) noexcept {
  if (bytes.empty()) return {kReplacementCharacter, 0, false};
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};

  // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range of the second byte.
  std::size_t need = 0;
  // Range allowed for the second byte; the special lead bytes below narrow it, and later bytes are
  // held only to the plain continuation range.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};  // a continuation byte, C0, C1 or F5..FF
  }

  std::size_t i = 1;
  for (; i <= need; ++i) {
    // The input ended inside a sequence: the i bytes accepted so far form one invalid piece, so a
    // final E2 82 gives length 2.
    if (i >= bytes.size()) return {kReplacementCharacter, i, false};
    const auto b = static_cast<unsigned char>(bytes[i]);
    const bool ok = i == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    // The offending byte is left out of the length because it may start the next character: E2 82
    // 41 yields one replacement and then "A".
    if (!ok) return {kReplacementCharacter, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, i, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so such a value is written as the three bytes of U+FFFD.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // ASCII, the usual case, eight bytes at a time.
    std::uint64_t word;
    // The size test must come first, or memcpy would read past the end. The mask picks the top bit
    // of each byte, so byte order doesn't matter.
    if (bytes.size() >= 8 && (std::memcpy(&word, bytes.data(), 8), (word & 0x8080808080808080ull) == 0)) {
      bytes.remove_prefix(8);
      continue;
    }
    const Utf8Step step = next_utf8(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t valid_from = 0;  // copy valid runs whole rather than character by character
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Step step = next_utf8(bytes.substr(pos));
    if (!step.valid) {
      // Flush the valid run before the replacement to keep the order; the next run starts after
      // the invalid piece.
      out.append(bytes.substr(valid_from, pos - valid_from));
      append_utf8(out, kReplacementCharacter);
      valid_from = pos + step.length;
    }
    pos += step.length;
  }
  // After an invalid piece at the very end, valid_from equals the size and this appends nothing.
  out.append(bytes.substr(valid_from));
  return out;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(next_utf8(text).length);
    ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t n) noexcept {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) pos += next_utf8(text.substr(pos)).length;
  return text.substr(0, pos);
}

std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t pos = 0;
  while (pos < max_bytes) {
    const std::size_t len = next_utf8(text.substr(pos)).length;
    // A character that would cross the limit is dropped whole: for characters of 1, 2 and 3 bytes
    // and a limit of 5, the cut falls at 3.
    if (pos + len > max_bytes) break;
    pos += len;
  }
  return text.substr(0, pos);
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:    // TAB, LF, VT, FF, CR
    case 0x20:    // space
    case 0x85:    // next line
    case 0xA0:    // no-break space
    case 0x1680:  // ogham space mark
    case 0x2028:
    case 0x2029:  // line and paragraph separators
    case 0x202F:  // narrow no-break space
    case 0x205F:  // medium mathematical space
    case 0x3000:  // ideographic space
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;  // en quad .. hair space
  }
}

std::string_view trim_start(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Step step = next_utf8(text);
    if (!step.valid || !is_white_space(step.character)) break;
    text.remove_prefix(step.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) noexcept {
  // Walk back to the lead byte of the last character (at most four bytes) and test that character.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const Utf8Step step = next_utf8(text.substr(start));
    // The step must end exactly at the end of the text. In E3 80 80 80 the walk back reaches E3,
    // but the ideographic space there covers three bytes, so the stray fourth one stops the trim.
    if (!step.valid || start + step.length != text.size() || !is_white_space(step.character)) break;
    text.remove_suffix(step.length);
  }
  return text;
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept {
  // Only one sign is dropped; a second "+" fails the digit test below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives 2^64 - 1, while digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace platform::base
