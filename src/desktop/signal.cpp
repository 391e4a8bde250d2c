/*
 * Parses one frame of JSON text and looks for a topic in it; a failed step returns nothing, so an
 * unreadable frame counts as naming no topic.
 */
#include "src/desktop/signal.hpp"

#include <algorithm>

namespace signals {

std::optional<Signal> read_signal(std::string_view text) {
  auto doc = platform::json::parse_document(text);
  if (!doc) return std::nullopt;
  std::optional<std::vector<std::string>> topics;
  auto ok =
      platform::json::RecordReader("Signal", platform::json::agent_positional).required("topics", topics).read(*doc);
  if (!ok) return std::nullopt;
  // Relies on a successful required read having filled `topics`.
  return Signal{std::move(*topics)};
}

bool names_pull_request_updates(std::string_view text) {
  auto signal = read_signal(text);
  return signal && std::find(signal->topics.begin(), signal->topics.end(), kPullRequestUpdates) != signal->topics.end();
}

}  // namespace signals
