/*
 * Builds shell text in which "$HOME" expands on the workstation while the quoted parts beside it
 * stay literal; adjacent pieces join into one word.
 */
#include "src/agent/agent_script.hpp"

#include "src/agent/quote.hpp"

namespace remote::agent_script {

std::string project_dir(const ids::ProjectPath& project) {
  if (project.view() == "~") return "\"$HOME\"";
  return "\"$HOME\"/" + quote::sh_quote(project.view());
}

std::string worktree_dir(const ids::ProjectPath& project, const ids::WorktreeId& worktree) {
  return "\"$HOME\"/.quarn/worktrees/" + quote::sh_quote(project.view()) + "/" + quote::sh_quote(worktree.view());
}

// Braces group without a subshell, so exit 1 ends the whole script, including whatever the caller
// appends. $(wc -c) is unquoted so that padding spaces around the count are dropped.
std::string store_whole(std::string_view path, std::size_t size) {
  const std::string partial = std::string(path) + ".partial";
  return "{ cat > " + partial + " || { rm -f " + partial + "; exit 1; }; } && { [ $(wc -c < " + partial + ") -eq " +
         std::to_string(size) + " ] || { rm -f " + partial + "; echo '" + std::string(kPartialFile) +
         "' >&2; exit 1; }; } && mv -f " + partial + " " + std::string(path);
}

}  // namespace remote::agent_script
