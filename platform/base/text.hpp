#pragma once
// UTF-8 text helpers. A "character" is a Unicode scalar value. Texts travel in std::string; bytes that may not be
// UTF-8 travel in std::string too and become text only through `utf8_lossy`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::base {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step through UTF-8 bytes: the character at the front, or, when the front is not a well-formed sequence, its
// maximal invalid subpart (the longest prefix of a well-formed sequence, at least one byte) with `valid` false.
struct Utf8Step {
  char32_t character = kReplacementCharacter;  // U+FFFD when !valid
  std::size_t length = 0;                      // bytes consumed; 0 only for empty input
  bool valid = false;
};
Utf8Step next_utf8(std::string_view bytes) noexcept;

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes bytes as UTF-8, each maximal invalid subpart becoming one U+FFFD (the Unicode "maximal subpart"
// practice, which a streaming decoder also follows, so a cut inside a character gives one U+FFFD at the end).
std::string utf8_lossy(std::string_view bytes);

// Characters in the text. Invalid bytes count as `utf8_lossy` would make them: one per maximal invalid subpart.
std::size_t char_count(std::string_view text) noexcept;

// The first `n` characters of the text, or all of it when shorter.
std::string_view take_chars(std::string_view text, std::size_t n) noexcept;

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// White space (Unicode White_Space) removed at the start, the end, or both ends.
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
std::string_view trim(std::string_view text) noexcept;

// An unsigned 64-bit decimal number: ASCII digits with at most one leading "+". None for anything else: empty, a
// sign alone, "-", blanks, other characters, a value past 2^64 - 1. (strtoull would take blanks, "-" and "0x".)
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept;

}  // namespace platform::base
