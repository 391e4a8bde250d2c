/*
 * Builds the mail link by cutting the text first and encoding it afterwards, so the limit counts
 * characters of the message and not the three-character escapes they turn into.
 */
#include "src/shell/feedback_mail.hpp"

#include "platform/base/text.hpp"
#include "platform/url/url.hpp"

namespace feedback_mail {

std::string percent_encoded(std::string_view text) { return platform::url::encode_component(text); }

std::string feedback_mail_url(std::string_view body) {
  // Cut after the 1500th character, never inside one.
  std::string_view kept = platform::base::take_chars(body, kMaxBodyCharacters);
  std::string url = "mailto:";
  url += kRecipient;
  url += "?subject=" + percent_encoded("QuarnOS feedback") + "&body=" + percent_encoded(kept);
  return url;
}

}  // namespace feedback_mail
