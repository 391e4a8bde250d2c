/*
 * Turns script text into shell statements with values filled in. statements() does the work: it
 * indexes the fills by name, drops blank and comment lines, and passes each remaining line to
 * filled(), which marks the names it uses. one_line and lines join that result with different
 * separators.
 */
#include "src/agent/shell_script.hpp"

#include <map>

#include "platform/base/fatal.hpp"
#include "src/agent/quote.hpp"

namespace remote::shell_script {

namespace {

// Capitals and hyphens aren't included, so @Dir@ stays in the script as plain text.
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// `@name@` replaced by its value; an `@` not opening a placeholder is kept.
std::string filled(std::string_view line, const std::map<std::string_view, const Value*>& values,
                   std::map<std::string_view, bool>& used) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '@') {
      std::size_t end = i + 1;
      while (end < line.size() && is_name_char(line[end])) ++end;
      // Needs at least one name character and a closing `@`. In me@example the name runs to the
      // end of the line, so the `@` is copied and the scan goes on with the next character.
      if (end > i + 1 && end < line.size() && line[end] == '@') {
        const auto name = line.substr(i + 1, end - i - 1);
        const auto it = values.find(name);
        if (it == values.end()) platform::base::fatal("shell script placeholder without a value: " + std::string(name));
        out += it->second->text();
        used[name] = true;
        // Steps past the placeholder without scanning the value, so an `@` inside a value is never
        // taken as a placeholder.
        i = end + 1;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

Value Value::word(std::string_view text) { return Value(quote::sh_quote(text)); }

Value Value::number(std::uint64_t n) { return Value(std::to_string(n)); }

Value Value::inside_quotes(std::string_view text) {
  if (text.find('\'') != std::string_view::npos)
    platform::base::fatal("a single quote in a text written inside quotes: " + std::string(text));
  return Value(std::string(text));
}

Value Value::composed(std::string text) { return Value(std::move(text)); }

std::vector<std::string> statements(std::string_view script, Fills fills) {
  std::map<std::string_view, const Value*> values;
  std::map<std::string_view, bool> used;
  for (const auto& [name, value] : fills) {
    // Points into the caller's list instead of copying; both maps end with this call.
    values[name] = &value;
    used[name] = false;
  }
  std::vector<std::string> out;
  while (!script.empty()) {
    const auto lf = script.find('\n');
    auto line = script.substr(0, lf);
    // Without a line feed the rest of the script is the last line, and removing all of it ends the
    // loop.
    script.remove_prefix(lf == std::string_view::npos ? script.size() : lf + 1);
    const auto first = line.find_first_not_of(" \t");
    // Comments go before filling, so a placeholder in one neither needs a value nor counts as a
    // use.
    if (first == std::string_view::npos || line[first] == '#') continue;
    out.push_back(filled(line.substr(first), values, used));
  }
  for (const auto& [name, was_used] : used)
    if (!was_used) platform::base::fatal("shell script value without a placeholder: " + std::string(name));
  return out;
}

std::string one_line(std::string_view script, Fills fills) { return joined(statements(script, fills), "; "); }

std::string lines(std::string_view script, Fills fills) { return joined(statements(script, fills), "\n"); }

}  // namespace remote::shell_script
