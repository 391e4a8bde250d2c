#pragma once
// Workstation folder expressions and script parts for POSIX shell scripts: every outside part is single-quoted.

#include <cstddef>
#include <string>
#include <string_view>

#include "src/agent/ids.hpp"

namespace remote::agent_script {

// "$HOME" for the project "~", otherwise "$HOME"/ followed by the quoted project path.
std::string project_dir(const ids::ProjectPath& project);
// "$HOME"/.quarn/worktrees/<quoted project>/<quoted worktree>; "~" is quoted like any other project.
std::string worktree_dir(const ids::ProjectPath& project, const ids::WorktreeId& worktree);

inline constexpr std::string_view kPartialFile = "Only part of the file arrived.";

// Writes standard input to `path` (a shell word, quoted already) so that the name never holds part of a file: the
// bytes go to `path` + ".partial", which is moved to `path` only once exactly `size` bytes have arrived. Otherwise
// it is removed, and the script exits with 1 (after writing kPartialFile to standard error when the count is off).
std::string store_whole(std::string_view path, std::size_t size);

}  // namespace remote::agent_script
