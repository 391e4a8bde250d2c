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

}  // namespace remote::agent_script
