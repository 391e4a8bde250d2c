#pragma once
// The tokens of the usual JSON text, read in place: white space, literals, strings (plain runs copied whole, eight
// bytes looked at a time) and numbers. Shared by the fast parse (parse.cpp) and the direct reader (scan.hpp), so
// that both accept exactly the same texts. Every reading here only says yes or "undecided": a fault, or a text
// left to the full parser (a number past 64 bits or out of the double range), is `false` / none, and the caller
// gives the text to the full parser, whose texts are the errors.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/text.hpp"
#include "platform/json/value.hpp"

namespace platform::json::lex {

// Arrays and objects nested deeper than this are refused ("recursion limit exceeded").
inline constexpr std::size_t max_depth = 128;

// The end of the run of bytes in [q, end) that a JSON text takes as they are, read and written: not a quote, a
// backslash, a control character or non-ASCII. Most of a list's bytes are in such runs, looked at on the way in and
// again on the way out: sixteen bytes at a time where the processor has SSE2 (every x86-64), else eight.
inline const char* plain_run(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // A signed comparison: a byte of 0x80 and above is negative, below a space too.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(stops)) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#else
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  while (end - q >= 8) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
    if (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs)) break;
    q += 8;
  }
#endif
  while (q != end) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++q;
  }
  return q;
}

// A number in the kind the full parser gives it: non-negative integers unsigned, negative ones signed (-0 too),
// anything with a fraction or an exponent a double.
struct Number {
  enum class Kind { unsigned_integer, integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

// A string's bytes thrown away: the string is only checked.
struct Discard {
  void append(const char*, const char*) {}
  void push_back(char) {}
};

class Cursor {
 public:
  Cursor(const char* at, const char* end) : p(at), end(end) {}

  const char* p;
  const char* end;

  bool at_end() const { return p == end; }
  // The next byte, or NUL at the end (which no token starts with).
  char peek() const { return p == end ? '\0' : *p; }

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  void skip_space() {
    while (p != end && is_space(*p)) ++p;
  }
  bool take(char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
    p += w.size();
    return true;
  }

  // The end of the run of bytes that need no care from q on.
  const char* plain_run(const char* q) const { return lex::plain_run(q, end); }

  // At the opening quote; appends the decoded string to `out` (a std::string, or Discard) and ends after the
  // closing quote.
  template <class Out>
  bool string(Out& out) {
    ++p;
    for (;;) {
      const char* run_end = plain_run(p);
      out.append(p, run_end);
      p = run_end;
      if (p == end) return false;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const base::Utf8Step step = base::next_utf8(std::string_view(p, static_cast<std::size_t>(end - p)));
        if (!step.valid) return false;
        out.append(p, p + step.length);
        p += step.length;
        continue;
      }
      // A backslash.
      ++p;
      if (p == end) return false;
      switch (*p++) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
          char32_t cp = *unit;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!word("\\u")) return false;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          if constexpr (std::is_same_v<Out, std::string>) base::append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  // At its first byte; ends after it.
  std::optional<Number> number() {
    const char* start = p;
    const bool negative = take('-');
    if (p == end || !digit(*p)) return std::nullopt;
    if (*p == '0') {
      ++p;
    } else {
      while (p != end && digit(*p)) ++p;
    }
    const char* int_end = p;
    bool floating = false;
    if (take('.')) {
      if (p == end || !digit(*p)) return std::nullopt;
      while (p != end && digit(*p)) ++p;
      floating = true;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (!take('+')) take('-');
      if (p == end || !digit(*p)) return std::nullopt;
      while (p != end && digit(*p)) ++p;
      floating = true;
    }
    Number n;
    if (!floating) {
      std::uint64_t magnitude = 0;
      for (const char* q = start + (negative ? 1 : 0); q != int_end; ++q) {
        const auto d = static_cast<std::uint64_t>(*q - '0');
        if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;  // past 64 bits: a float there
        magnitude = magnitude * 10 + d;
      }
      if (!negative) {
        n.u = magnitude;
        return n;
      }
      if (magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
      n.kind = Number::Kind::integer;
      n.i = static_cast<std::int64_t>(0 - magnitude);
      return n;
    }
    auto [at, ec] = std::from_chars(start, p, n.d);
    if (ec != std::errc() || at != p || !std::isfinite(n.d)) return std::nullopt;
    n.kind = Number::Kind::floating;
    return n;
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::optional<char32_t> hex4() {
    if (end - p < 4) return std::nullopt;
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p[i]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    p += 4;
    return v;
  }
};

// The fast parse (parse.cpp) of the one value at the cursor, inside `depth` open arrays and objects: its tree, the
// cursor then past it; none when undecided (the cursor then anywhere).
std::optional<Node> fast_node(Cursor& at, std::size_t depth);
std::optional<Value> fast_value(Cursor& at, std::size_t depth);

}  // namespace platform::json::lex
