#pragma once
// What every script that changes a checkout starts with: the prefix that also keeps the checkout's physical top
// folder, and the path piece that resolves an entry's folder (links followed, the entry itself left as it is) and
// keeps it inside the checkout and out of its .git folder.

#include <string>
#include <string_view>
#include <vector>

#include "src/agent/ids.hpp"

namespace remote::explorer_mutation_script {

// The read prefix (enter DIR, exit 3; a git top level, exit 4), then `root` set to the physical top folder.
std::vector<std::string> in_checkout(std::string_view dir);

// `parent` resolved with `realpath -m` (exit 6 outside the checkout or in its .git folder), then `var` (target or
// source) set to that folder and the path's last component, unresolved.
std::vector<std::string> entry_in_checkout(std::string_view var, const ids::CheckoutFilePath& path);

// Exit 16 when a component of the path is longer than the checkout's file system takes for a name, before anything
// is made: the failure would otherwise come from whichever step tried first (a no-clobber create reads it as an
// existing entry, a move as its own error).
std::vector<std::string> name_fits(const ids::CheckoutFilePath& path);

}  // namespace remote::explorer_mutation_script
