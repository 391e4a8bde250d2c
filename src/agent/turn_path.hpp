#pragma once
// Which agent features a workstation offers: its release numbers read from a version text and compared with the
// release each version-gated feature came with, the path agent turns take, and the test of a capability name the
// session host lists for the newer features.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace remote::turn_path {

// Major, minor, patch.
using Release = std::array<std::uint64_t, 3>;

inline constexpr Release kSessionHostFloor{2, 8, 0};  // below it turns take the outdated agent's path
inline constexpr Release kChoosesModel{2, 8, 1};
inline constexpr Release kAnswersQuestions{2, 8, 2};  // also fast mode, forks and attachments
inline constexpr Release kListsApprovals{2, 8, 3};
inline constexpr Release kAsksRunningVersion{2, 8, 4};  // of the installed agent: the session host may be asked
inline constexpr Release kSendsMessageIds{2, 8, 5};

enum class TurnPath { agent_outdated, session_host };
std::string_view word(TurnPath path) noexcept;

// The three numbers of a version text ("v2.8.4", " 2.8.4-beta.1\n"), or none when it doesn't read as exactly three.
std::optional<Release> release_of(std::string_view text) noexcept;
// Whether the text names `threshold` or a later release; an unreadable text is below every threshold.
bool is_at_least(std::string_view text, const Release& threshold) noexcept;

TurnPath turn_path(std::string_view version) noexcept;
bool chooses_model(std::string_view version) noexcept;
bool answers_questions(std::string_view version) noexcept;
bool chooses_fast_mode(std::string_view version) noexcept;
bool forks_discussions(std::string_view version) noexcept;
bool attaches_files(std::string_view version) noexcept;
bool lists_approvals(std::string_view version) noexcept;
bool sends_message_ids(std::string_view version) noexcept;
bool asks_running_version(std::string_view installed) noexcept;

// Whether some entry equals `name` byte for byte.
bool has_capability(std::span<const std::string> capabilities, std::string_view name) noexcept;

}  // namespace remote::turn_path
