#pragma once
// The feedback mail link: the member's text, cut to 1500 characters, in a mailto link to the maker.

#include <string>
#include <string_view>

namespace feedback_mail {

inline constexpr std::string_view kRecipient = "feedback@quarnos.dev";
inline constexpr std::size_t kMaxBodyCharacters = 1500;

// Every byte but the ASCII letters, digits and "-", ".", "_", "~" as "%XX" (upper-case hex); a space is "%20".
std::string percent_encoded(std::string_view text);
// "mailto:<recipient>?subject=QuarnOS%20feedback&body=<the first 1500 characters, encoded>".
std::string feedback_mail_url(std::string_view body);

}  // namespace feedback_mail
