#pragma once
// Opening a workstation folder in an editor on this computer: the companion command signed in, the workstation
// started when it is stopped and waited for, its SSH host alias asked of the service, and the editor's link handed
// to the system's URL handler (the JetBrains tools, which have no link, are only started). Without an editor only
// the alias is fetched. Nothing is kept between calls.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.hpp"
#include "platform/json/json.hpp"
#include "src/desktop/editors.hpp"

namespace account {
class AccountState;
}

namespace open_in_editor {

inline constexpr std::string_view kUnknownWorkstation = "Unknown workstation.";
inline constexpr std::string_view kNoSshName = "QuarnOS didn't return an ssh name.";
inline constexpr std::string_view kFailed = "The workstation failed. Check it in the dashboard.";
inline constexpr std::string_view kBeingDeleted = "The workstation is being deleted.";
inline constexpr std::string_view kNotReadyInTime = "The workstation didn't become ready in 10 minutes.";

struct OpenedEditor {
  std::string alias;
  bool opened_workstation = false;
  platform::json::Record to_json() const;
};

// How the wait polls: the pause before each read and how many reads at most.
struct Polling {
  std::chrono::milliseconds delay{std::chrono::seconds(3)};
  int reads = 200;
};

// The workstation READY, starting it when its first state reads STOPPED.
boost::asio::awaitable<platform::base::Result<void, std::string>> ensure_ready(account::AccountState& account,
                                                                               std::string id, Polling polling = {});

// The command's work; `organization` is the member's selected organization, copied before the call.
boost::asio::awaitable<platform::base::Result<OpenedEditor, std::string>> open_in_editor(
    account::AccountState& account, std::optional<std::string> organization, std::string id,
    std::optional<editors::Editor> editor, std::optional<std::string> folder, Polling polling = {});

}  // namespace open_in_editor
