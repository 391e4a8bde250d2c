/*
 * Decides which texts are acceptable as each kind of identifier, path or message. The checks are
 * pure yes-or-no functions that the rules in the header call before a value may exist; none
 * changes the text. Those limited to ASCII loop over bytes, while the others go through all_chars
 * for UTF-8 and all_components for the parts between slashes. Apart from them, invalid words the
 * refusals and installed_agents turns probe output into a list of agents.
 */
#include "src/agent/ids.hpp"

#include "platform/base/text.hpp"
#include "src/agent/checkout_path.hpp"
#include "src/agent/host_vocabulary.hpp"

namespace remote::ids {

namespace {

// Plain range comparisons ignore the locale and accept negative char values. Every byte of a
// multi-byte UTF-8 character fails these classes, so byte loops suffice for ASCII-only rules.
bool ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) noexcept { return ascii_letter(c) || ascii_digit(c); }
bool lower_alnum(char c) noexcept { return (c >= 'a' && c <= 'z') || ascii_digit(c); }
bool hex_digit(char c) noexcept { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Calls `f` with each character; false at once for bytes that are not UTF-8, so a refused text never slips
// through a check that could not read it.
template <class F>
bool all_chars(std::string_view text, F f) noexcept {
  while (!text.empty()) {
    auto step = base::next_utf8(text);
    // Validity is tested first, so `f` never sees a character from a failed decode.
    if (!step.valid || !f(step.character)) return false;
    text.remove_prefix(step.length);
  }
  return true;
}

// Calls `f` with each part between slashes, empty ones included: "a//b" gives "a", "" and "b", and
// an empty text gives one empty part. A callback that refuses empty parts thereby refuses leading,
// trailing and doubled slashes.
template <class F>
bool all_components(std::string_view text, F f) {
  for (;;) {
    auto slash = text.find('/');
    if (!f(text.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    text.remove_prefix(slash + 1);
  }
}

}  // namespace

Invalid invalid(std::string_view text, std::string_view noun) {
  return Invalid{short_form(text) + " isn't a valid " + std::string(noun) + "."};
}

bool is_token(std::string_view text) noexcept {
  for (char c : text) {
    if (!ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_control(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool no_control(std::string_view text, std::u32string_view allowed) noexcept {
  return all_chars(text, [allowed](char32_t c) { return !is_control(c) || allowed.find(c) != allowed.npos; });
}

bool is_text(std::string_view text, std::size_t max_chars) noexcept {
  // Trimming only detects blank text; blanks around other text are kept and count towards
  // max_chars.
  if (base::trim(text).empty()) return false;
  if (base::char_count(text) > max_chars) return false;
  return no_control(text);
}

bool is_agent_prompt(std::string_view text) noexcept {
  // This limit is in bytes, unlike is_text: 8000 bytes hold only 4000 two-byte characters.
  if (text.size() > 8000 || base::trim(text).empty()) return false;
  return no_control(text, U"\t\n");
}

bool is_project_path(std::string_view text) noexcept {
  // "~" passes only alone; "~/src" fails below because "~" is not an allowed character.
  if (text == "~") return true;
  if (text.size() > 200) return false;
  return all_components(text, [](std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (!ascii_alnum(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return true;
  });
}

bool is_checkout_file_path(std::string_view text) noexcept {
  // The empty test must come first, since front() and back() need at least one character.
  if (text.empty() || text.size() > 4096) return false;
  if (text.front() == '/' || text.back() == '/') return false;
  if (text.find('\\') != std::string_view::npos) return false;
  if (!no_control(text)) return false;
  return all_components(text, checkout_path::is_plain_component);
}

bool is_checkout_directory(std::string_view text) noexcept {
  if (text.empty() || text.size() > 4096) return false;
  // This also refuses "/" alone, whose only character is both first and last.
  if (text.front() != '/' || text.back() == '/') return false;
  if (text.find("//") != std::string_view::npos) return false;
  if (!no_control(text)) return false;
  // The leading slash is dropped, or the first component would be empty.
  return all_components(text.substr(1), checkout_path::is_plain_component);
}

bool is_branch_name(std::string_view text) noexcept {
  if (text.size() > 255) return false;
  // An empty name gets past this line and is refused at the end, where it counts as one empty
  // part.
  if (!text.empty() && (text.front() == '-' || text.back() == '.')) return false;
  if (text.find("..") != std::string_view::npos || text.find("@{") != std::string_view::npos) return false;
  if (text == "@") return false;
  bool chars_ok = all_chars(text, [](char32_t c) {
    if (is_control(c)) return false;
    switch (c) {
      case U' ':
      case U'*':
      case U':':
      case U'?':
      case U'[':
      case U'\\':
      case U'^':
      case U'~':
        return false;
      default:
        return true;
    }
  });
  if (!chars_ok) return false;
  // These rules hold for each part, not just the whole name: "a/.b" and "a.lock/b" are both
  // refused.
  return all_components(
      text, [](std::string_view part) { return !part.empty() && part.front() != '.' && !part.ends_with(".lock"); });
}

bool is_entity_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64 || !lower_alnum(text.front())) return false;
  for (char c : text) {
    if (!lower_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_model_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > 128 || !ascii_alnum(text.front())) return false;
  for (char c : text) {
    if (!ascii_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

bool is_attachment_name(std::string_view text) noexcept {
  // The first character must be a letter or digit, so a name can't start with a dot, dash or space
  // though all three may follow.
  if (text.empty() || text.size() > 160 || !ascii_alnum(text.front())) return false;
  for (char c : text) {
    if (!ascii_alnum(c) && c != ' ' && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_attachment_upload_id(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The dashes split 32 hex digits into groups of 8, 4, 4, 4 and 12, which makes 36 characters.
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !hex_digit(text[i])) return false;
  }
  return true;
}

bool is_database_object_name(std::string_view text) noexcept {
  return !text.empty() && text.size() <= 1024 && no_control(text);
}

namespace rules {
bool prefixed_slug(std::string_view text, std::string_view prefix) noexcept {
  // The 128 characters include the prefix, so "mem_" leaves 124 for the rest.
  return text.starts_with(prefix) && text.size() <= 128 && is_token(text);
}
}  // namespace rules

std::vector<Agent> installed_agents(std::string_view probe_output) {
  constexpr auto& words = host_vocabulary::WordList<Agent>::words;
  // One slot per agent, in enumeration order: repeated lines collapse and the output order doesn't
  // matter. "codex\r\nclaude\nclaude" gives claude, then codex.
  std::array<bool, words.size()> found{};
  for (;;) {
    auto lf = probe_output.find('\n');
    std::string_view line = probe_output.substr(0, lf);
    // Only a CR that stood right before an LF goes; a CR at the very end of the output is part of its line.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Lines must match a word exactly; anything else, including the empty line after a final LF,
    // is skipped.
    if (auto agent = host_vocabulary::from_word<Agent>(line)) found[static_cast<std::size_t>(*agent)] = true;
    // Tested after the line was handled, so a last line without an LF still counts.
    if (lf == std::string_view::npos) break;
    probe_output.remove_prefix(lf + 1);
  }
  std::vector<Agent> out;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i]) out.push_back(static_cast<Agent>(i));
  }
  return out;
}

}  // namespace remote::ids
