/*
 * Turns a version text into yes-or-no answers about features. The feature tests hand their text
 * and a threshold from the header to is_at_least, which reads it with release_of and compares
 * numbers. Text that can't be read counts as too old, so a feature stays off when the version is
 * unknown.
 */
#include "src/agent/turn_path.hpp"

#include <algorithm>
#include <charconv>

#include "platform/base/text.hpp"

namespace remote::turn_path {

std::string_view word(TurnPath path) noexcept {
  return path == TurnPath::agent_outdated ? "agent_outdated" : "session_host";
}

std::optional<Release> release_of(std::string_view text) noexcept {
  text = platform::base::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // Cuts at whichever sign comes first, so 2.8.4+abc-1 leaves 2.8.4. A leading minus leaves
  // nothing, which the empty-part check below refuses.
  text = text.substr(0, text.find_first_of("-+"));
  Release out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
    // Digits alone can still overflow: 18446744073709551615 is the largest part that fits, and one
    // more is refused instead of wrapping.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    const bool last = i + 1 == out.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    if (!last) text.remove_prefix(dot + 1);
  }
  return out;
}

bool is_at_least(std::string_view text, const Release& threshold) noexcept {
  const auto release = release_of(text);
  // Arrays compare element by element from the major number, so 2.10.0 is later than 2.9.9.
  return release && *release >= threshold;
}

TurnPath turn_path(std::string_view version) noexcept {
  return is_at_least(version, kSessionHostFloor) ? TurnPath::session_host : TurnPath::agent_outdated;
}
bool chooses_model(std::string_view version) noexcept { return is_at_least(version, kChoosesModel); }
bool answers_questions(std::string_view version) noexcept { return is_at_least(version, kAnswersQuestions); }
// Fast mode, forks and attachments share the threshold of questions, so moving that constant moves
// all four.
bool chooses_fast_mode(std::string_view version) noexcept { return is_at_least(version, kAnswersQuestions); }
bool forks_discussions(std::string_view version) noexcept { return is_at_least(version, kAnswersQuestions); }
bool attaches_files(std::string_view version) noexcept { return is_at_least(version, kAnswersQuestions); }
bool lists_approvals(std::string_view version) noexcept { return is_at_least(version, kListsApprovals); }
bool sends_message_ids(std::string_view version) noexcept { return is_at_least(version, kSendsMessageIds); }
bool asks_running_version(std::string_view installed) noexcept { return is_at_least(installed, kAsksRunningVersion); }

bool has_capability(std::span<const std::string> capabilities, std::string_view name) noexcept {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const std::string& c) { return c == name; });
}

}  // namespace remote::turn_path
