#pragma once
// Workstation folder expressions for POSIX shell scripts: every outside part is single-quoted.

#include <string>

#include "src/agent/ids.hpp"

namespace remote::agent_script {

// "$HOME" for the project "~", otherwise "$HOME"/ followed by the quoted project path.
std::string project_dir(const ids::ProjectPath& project);
// "$HOME"/.quarn/worktrees/<quoted project>/<quoted worktree>; "~" is quoted like any other project.
std::string worktree_dir(const ids::ProjectPath& project, const ids::WorktreeId& worktree);

}  // namespace remote::agent_script
