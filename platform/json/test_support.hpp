#pragma once
// The small value types the record tests read and write: a word, a validated text with its own read_json and no
// default constructor, a checked text, and a reading hook.

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/checked.hpp"
#include "platform/json/json.hpp"

namespace platform::json::test {

enum class Color { red, blue };
inline constexpr std::array<Word<Color>, 2> kColors = {{{"red", Color::red}, {"blue", Color::blue}}};
inline Read<Color> read_json(const Node& n, As<Color>) { return read_word(n, kColors); }
inline Record to_json(Color c) { return Record(word_of(c, kColors)); }

// Written by its text(); read from the small tree of its value.
class Name {
 public:
  static base::Result<Name, std::string> parse(std::string t) {
    if (t.empty()) return base::unexpected(std::string("A name is not empty."));
    return Name(std::move(t));
  }
  const std::string& text() const { return text_; }
  friend Read<Name> read_json(const Node& n, As<Name>) { return read_parsed<Name>(n); }

 private:
  explicit Name(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

struct SlugRule {
  static constexpr std::string_view name = "Slug";
  static constexpr std::string_view failure = "A slug has no spaces.";
  static bool accepts(std::string_view t) { return !t.empty() && t.find(' ') == std::string_view::npos; }
};
using Slug = base::Checked<SlugRule>;

// A hook that reads a text upper-cased, to show a field read by its own hook.
inline Read<std::string> shout(const Node& n) {
  auto s = read_string(n);
  if (!s) return s;
  for (auto& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace platform::json::test
