#pragma once
// The one shell quoting function: every word that reaches a workstation shell line goes through it.

#include <string>
#include <string_view>

namespace remote::quote {

// The word as one POSIX shell word: always in single quotes, each single quote inside written as '\''.
std::string sh_quote(std::string_view word);

}  // namespace remote::quote
