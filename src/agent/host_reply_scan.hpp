#pragma once
// The agent's records read straight from text (platform/json/scan.hpp), beside host_reply.hpp rather than in it:
// that header is included nearly everywhere, this one only where a large reply is read.

#include <optional>
#include <string_view>

#include "platform/json/scan.hpp"
#include "src/agent/host_reply.hpp"

namespace remote::host_reply {

// The key of a failure document's one field ({"error": failure}).
inline constexpr std::string_view kErrorKey = "error";

// The agent's one-document reply read straight into T: an object with only JSON's white space around it and no
// "error" key, so no failure document either. None when it isn't so or the direct reading can't decide; the
// reading through the tree then decides.
template <class T>
std::optional<T> scan_reply(std::string_view text) {
  // Not an array: the tree reads a positional form, a failure line's among them.
  json::lex::Cursor c(text.data(), text.data() + text.size());
  c.skip_space();
  if (c.peek() != '{') return std::nullopt;
  return json::scan_text<T>(text, kErrorKey);
}

}  // namespace remote::host_reply
