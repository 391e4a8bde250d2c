/*
 * Builds the two shell commands of a branch diff, runs them one after the other on the same relay
 * and joins their decoded outputs, tracked text first. The command builders and tracked_part only
 * turn values into values; diff alone awaits. A failure takes the error side of Answer, and no
 * partial text comes with it.
 */
#include "src/explorer/branch_diff.hpp"

#include <utility>

#include "platform/base/text.hpp"
#include "src/agent/shell_script.hpp"
#include "src/explorer/branch_diff.sh.hpp"
#include "src/explorer/explorer_script.hpp"

namespace remote::branch_diff {

namespace base = platform::base;

std::string tracked_command(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree,
                            const ids::BranchName& base_branch) {
  return shell_script::one_line(
      embedded_scripts::branch_diff,
      {{"dir", shell_script::Value::composed(explorer_script::checkout_dir(project, worktree))},
       {"base", shell_script::Value::word(base_branch.view())},
       {"limit", shell_script::Value::number(kPartLimit)}});
}

std::string untracked_command(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree) {
  // git diff --no-index exits 1 when the two files differ, which is the normal case here, so the
  // list ends with true and not with the pipeline's status. NUL-ended names keep blanks and line
  // feeds whole, and -r keeps xargs from starting git when nothing is untracked.
  return "cd " + explorer_script::checkout_dir(project, worktree) +
         " && git ls-files --others --exclude-standard -z | head -z -n " + std::to_string(kUntrackedFiles) +
         " | xargs -0 -r -n1 git diff --no-color --no-ext-diff --no-index -- /dev/null 2>/dev/null | head -c " +
         std::to_string(kPartLimit) + "; true";
}

Answer tracked_part(const ssh::CallOutput& output) {
  if (output.exit && *output.exit == 0) return base::utf8_lossy(output.out);
  const std::string err = base::utf8_lossy(output.err);
  return base::unexpected(std::string(kDiffFailed) + std::string(base::trim(err)));
}

boost::asio::awaitable<Answer> diff(ssh::RemoteCalls calls, ids::ProjectPath project,
                                    std::optional<ids::WorktreeId> worktree, ids::BranchName base_branch) {
  auto tracked_output = co_await calls.relayed(tracked_command(project, worktree, base_branch), std::string());
  if (!tracked_output) co_return base::unexpected(std::move(tracked_output).error());
  auto tracked = tracked_part(*tracked_output);
  if (!tracked) co_return tracked;
  auto untracked_output = co_await calls.relayed(untracked_command(project, worktree), std::string());
  // Only the relay can fail here; the command's own status says nothing, as it ends in true.
  if (!untracked_output) co_return base::unexpected(std::move(untracked_output).error());
  co_return std::move(*tracked) + base::utf8_lossy(untracked_output->out);
}

}  // namespace remote::branch_diff
