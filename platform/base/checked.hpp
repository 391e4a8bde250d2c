#pragma once
// Checked texts: a value exists only after its rule accepted the text, so nothing downstream meets an unchecked
// identifier or word. A value keeps its text exactly as given (nothing trimmed or folded) and compares, hashes and
// prints as that text. Reading one from JSON is in platform/json/checked.hpp.
//
// A rule is a type with
//   static bool accepts(std::string_view text);
// and its refusal, one of:
//   static R refuse(std::string_view text);     // the refusal is R (a string_view answer is kept as std::string)
//   static constexpr std::string_view failure;  // the refusal is this fixed sentence, as std::string
// and, for the debug form, `static constexpr std::string_view name`.

#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/quoting.hpp"
#include "platform/base/result.hpp"

namespace platform::base {

namespace checked {
// The rule's refusal of `text`.
template <class Rule>
auto refusal(std::string_view text) {
  if constexpr (requires { Rule::refuse(text); }) {
    if constexpr (std::is_convertible_v<decltype(Rule::refuse(text)), std::string_view>) {
      return std::string(std::string_view(Rule::refuse(text)));
    } else {
      return Rule::refuse(text);
    }
  } else {
    return std::string(Rule::failure);
  }
}
}  // namespace checked

template <class Rule>
class Checked {
 public:
  using rule = Rule;
  using Refusal = decltype(checked::refusal<Rule>(std::string_view{}));

  // Takes a std::string (moved in when it can be), a string_view or a literal.
  template <class Text>
  requires std::constructible_from<std::string, Text&&>
  static Result<Checked, Refusal> parse(Text&& text) {
    std::string owned(std::forward<Text>(text));
    if (!Rule::accepts(owned)) return unexpected(checked::refusal<Rule>(owned));
    return Checked(std::move(owned));
  }
  static bool is_valid(std::string_view text) noexcept { return Rule::accepts(text); }
  // The value of a built-in text; none when the text breaks the rule.
  static std::optional<Checked> fixed(std::string_view text) {
    if (!Rule::accepts(text)) return std::nullopt;
    return Checked(std::string(text));
  }

  const std::string& text() const noexcept { return text_; }
  std::string_view view() const noexcept { return text_; }
  // Debug form, e.g. DiscussionId("d-1").
  std::string debug() const { return std::string(Rule::name) + "(" + platform::base::quoted(text_) + ")"; }

  friend bool operator==(const Checked&, const Checked&) = default;
  friend std::strong_ordering operator<=>(const Checked& a, const Checked& b) { return a.text_ <=> b.text_; }
  friend std::ostream& operator<<(std::ostream& os, const Checked& c) { return os << c.text_; }

 private:
  explicit Checked(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace platform::base

template <class Rule>
struct std::hash<platform::base::Checked<Rule>> {
  std::size_t operator()(const platform::base::Checked<Rule>& c) const noexcept {
    return std::hash<std::string_view>{}(c.view());
  }
};
