/*
 * Turns a checkout into one shell command line, and a finished call into a result. Statements are
 * joined into a single text, sent with empty standard input, and the answer is judged by its exit
 * status. A call that brought no answer becomes a connection failure and never reaches `judge`.
 */
#include "src/explorer/explorer_script.hpp"

#include <utility>

#include "src/agent/agent_script.hpp"

namespace remote::explorer_script {

namespace base = platform::base;
using explorer_failure::ExplorerFailure;

std::string checkout_dir(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree) {
  return worktree ? agent_script::worktree_dir(project, *worktree) : agent_script::project_dir(project);
}

std::vector<std::string> read_prefix(std::string_view dir) {
  return {
      "cd " + std::string(dir) + " 2>/dev/null || exit 3",
      R"~([ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ] || exit 4)~",
  };
}

std::string script(const std::vector<std::string>& statements) {
  std::string out;
  for (const auto& s : statements) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

base::Result<std::string, ExplorerFailure> judge(ssh::CallOutput output) {
  // A missing exit status counts as a failure too, so output is handed on only with a reported 0.
  if (output.exit && *output.exit == 0) return std::move(output.out);
  return base::unexpected(ExplorerFailure::from_exit(output.exit, output.err));
}

boost::asio::awaitable<base::Result<std::string, ExplorerFailure>> run(ssh::RemoteCalls calls, std::string script) {
  auto output = co_await calls.relayed(std::move(script), std::string());
  if (!output) co_return base::unexpected(ExplorerFailure::connection(std::move(output).error()));
  co_return judge(std::move(*output));
}

}  // namespace remote::explorer_script
