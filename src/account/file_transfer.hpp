#pragma once
// Whether a workstation's workspace lets files from this computer be uploaded to it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace account {
class AccountState;
}

namespace file_transfer {

inline constexpr std::string_view kNoWorkspace = "Couldn't find the workstation's workspace.";
inline constexpr std::string_view kUnreadableWorkspaces = "Couldn't read your workspaces.";
inline constexpr std::string_view kBlocked = "File transfer is turned off for this workspace.";
inline constexpr std::string_view kUnreadableSetting = "Couldn't read the workspace's file transfer setting.";
inline constexpr std::string_view kWorkspaceGone = "This workspace is no longer available.";

// Nothing when the transfer is allowed; otherwise the sentence the uploading command fails with.
boost::asio::awaitable<std::optional<std::string>> check(account::AccountState& app, std::string workstation_id);
// The decision for one workspace from the body of the "/v1/me" answer.
std::optional<std::string> check_workspace(const platform::json::Value& me, std::string_view workspace_id);

}  // namespace file_transfer
