#pragma once
// A checkout's changes against a base branch as one unified-diff text: the tracked changes since the checkout's
// branch left the base (the working tree against the merge base, so uncommitted changes count), then every
// untracked file the ignore rules leave in, shown as newly added. Two shell commands, one after the other, each cut
// on the workstation before anything travels; the failure is a plain sentence.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/connection/remote_calls.hpp"

namespace remote::branch_diff {

inline constexpr std::uint64_t kPartLimit = 4000000;  // bytes of each part (decimal, not 4 MiB)
inline constexpr std::uint64_t kUntrackedFiles = 200;
inline constexpr std::string_view kDiffFailed = "git diff in the checkout failed: ";

using Answer = platform::base::Result<std::string, std::string>;

// The tracked part: git diff against the merge base of `base` and HEAD, cut at the limit. The shell has no
// pipefail, so git's own status goes to a side file and decides together with the cut's; git ended by SIGPIPE
// (141) is the cut taking its bytes, no failure.
std::string tracked_command(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                            const ids::BranchName& base_branch);
// The untracked part: at most 200 files, each diffed against /dev/null by a git of its own (a name beginning with
// "-" stays a name after "--"), the whole cut at the limit. It always ends with status 0.
std::string untracked_command(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree);

// The tracked part's text (lossy UTF-8), or "git diff in the checkout failed: " and the trimmed standard error
// when it ended with a failure or without an exit code.
Answer tracked_part(const ssh::CallOutput& output);

// Both calls on `calls` (the background lane, carrying the call's cancel signal); a relay failure of either answers
// the relay's text, and after a failed first call no second one is made. Each part is decoded on its own, so a
// character cut at the limit becomes U+FFFD at the end of its part.
boost::asio::awaitable<Answer> diff(ssh::RemoteCalls calls, ids::ProjectPath project,
                                    std::optional<ids::WorktreeId> worktree, ids::BranchName base_branch);

}  // namespace remote::branch_diff
