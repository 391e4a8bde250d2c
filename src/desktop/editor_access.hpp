#pragma once
// The editor access report: who manages the editors' SSH configuration (the core's copy of the companion command,
// another one, or nobody), the sign-in state after a set-up run, the key's fingerprint, the configuration's path and
// the editors found. Every call reads the files and PATH afresh; nothing is kept between calls.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"
#include "src/desktop/editors.hpp"

namespace editor_access {

struct EditorAccess {
  std::string managed_by;  // "app", "cli" or "none"
  std::optional<bool> signed_in;
  std::optional<std::string> key_fingerprint;
  std::optional<std::string> config;
  std::vector<::editors::EditorInfo> editors;
  std::optional<std::string> error;
  platform::json::Record to_json() const;
};

EditorAccess editor_access_now(std::optional<bool> signed_in, std::optional<std::string> error);
// The set-up when the core's copy manages the configuration (or nobody does); none when another command does.
boost::asio::awaitable<editors::Result<std::optional<bool>>> sync_editors(std::optional<std::string> organization);
// The `editor_access` command's work: never fails, a failed set-up goes into `error`.
boost::asio::awaitable<EditorAccess> editor_access(bool sync, std::optional<std::string> organization);
// The `editor_setup` command's work.
boost::asio::awaitable<editors::Result<EditorAccess>> editor_setup(std::optional<std::string> organization);

}  // namespace editor_access
