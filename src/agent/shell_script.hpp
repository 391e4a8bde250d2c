#pragma once
// Shell scripts kept as .sh files beside their modules and embedded at build time (`embedded_scripts::name`, from
// "<folder>/name.sh.hpp"), so that a shell linter reads them. A script is one statement per line; blank lines,
// comment lines and the indentation are for the reader and are dropped. A named placeholder `@name@` stands where
// the code puts a value, and a value is only ever a quoted word, a number, or a piece this program made the same way.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote::shell_script {

class Value {
 public:
  // Any text, as one single-quoted shell word.
  static Value word(std::string_view text);
  static Value number(std::uint64_t n);
  // Text written inside single quotes the script opens itself; a single quote in it ends the process.
  static Value inside_quotes(std::string_view text);
  // Shell text this program built from quoted words and fixed text (a checkout folder's expression, a launch's
  // command line, a fragment of statements).
  static Value composed(std::string text);

  const std::string& text() const { return text_; }

 private:
  explicit Value(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

using Fills = std::initializer_list<std::pair<std::string_view, Value>>;

// The script's statements with every placeholder filled. A placeholder without a value, or a value without its
// placeholder, is a fault of the program and ends the process.
std::vector<std::string> statements(std::string_view script, Fills fills = {});

// The statements joined by "; " into one command line, nothing after the last.
std::string one_line(std::string_view script, Fills fills = {});

// The statements one per line, joined by line feeds, nothing after the last.
std::string lines(std::string_view script, Fills fills = {});

}  // namespace remote::shell_script
