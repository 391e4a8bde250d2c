#pragma once
// Checkout scripts: the shell expression of a checkout folder, the prefix that enters the checkout and proves it a
// git top level, the joining of statements into one command line, and the one run of a script through the
// workstation's call relay. The core never resolves or tests a workstation path itself; the script does.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.hpp"
#include "src/agent/ids.hpp"
#include "src/connection/call_output.hpp"
#include "src/connection/remote_calls.hpp"
#include "src/explorer/explorer_failure.hpp"

namespace remote::explorer_script {

// The folder of a worktree when one is named, else the project's; every outside part single-quoted, so the
// expression is used as it is and never quoted again.
std::string checkout_dir(const ids::ProjectPath& project, const std::optional<ids::WorktreeId>& worktree);

// The first two statements of a read script: enter DIR (exit 3) and prove that git names it, links resolved, as
// its working tree's top level (exit 4: a subfolder, no checkout, no git).
std::vector<std::string> read_prefix(std::string_view dir);

// The statements as one command line: joined by "; ", nothing after the last.
std::string script(const std::vector<std::string>& statements);

// Standard output of a script that exited 0; otherwise the failure of its exit status or of the relay.
boost::asio::awaitable<platform::base::Result<std::string, explorer_failure::ExplorerFailure>> run(
    ssh::RemoteCalls calls, std::string script);

// The same judgement of an answer that has come.
platform::base::Result<std::string, explorer_failure::ExplorerFailure> judge(ssh::CallOutput output);

}  // namespace remote::explorer_script
