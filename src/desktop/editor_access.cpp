/*
 * Builds the editor access report and, when asked, runs the companion command's set-up first.
 * editor_access goes through sync_editors, which runs the set-up or leaves the configuration
 * alone, while editor_setup goes through the full sign-in. Both finish in editor_access_now,
 * called after that work so that the report shows the files as the set-up left them. The sign-in
 * state and the error text are handed in by the callers, since the files don't tell them.
 */
#include "src/desktop/editor_access.hpp"

#include <system_error>
#include <utility>

#include "src/desktop/editor_sign_in.hpp"

namespace editor_access {

namespace base = platform::base;
namespace json = platform::json;
using editors::Result;

json::Record EditorAccess::to_json() const {
  json::Record r = json::Record::object();
  r["managed_by"] = managed_by;
  r["signed_in"] = json::or_null(signed_in);
  r["key_fingerprint"] = json::or_null(key_fingerprint);
  r["config"] = json::or_null(config);
  r["editors"] = json::list_of(editors, &editors::EditorInfo::to_json);
  r["error"] = json::or_null(error);
  return r;
}

EditorAccess editor_access_now(std::optional<bool> signed_in, std::optional<std::string> error) {
  EditorAccess a;
  auto config = editors::config_path();
  auto configured = editors::configured_cli_now();
  auto own = editors::cli_path();
  a.managed_by = "none";
  if (configured) {
    std::error_code ec;
    // The app's own path counts even when no file is there, since run_cli installs it before
    // running it. Another path has to exist, so a configuration left behind by a removed command
    // reads as "none".
    if (own && editors::same_path(*configured, *own))
      a.managed_by = "app";
    else if (editors::fs::exists(*configured, ec))
      a.managed_by = "cli";
  }
  a.signed_in = signed_in;
  a.key_fingerprint = editors::key_fingerprint();
  if (config) a.config = config->string();
  a.editors = editors::detect();
  a.error = std::move(error);
  return a;
}

boost::asio::awaitable<Result<std::optional<bool>>> sync_editors(std::optional<std::string> organization) {
  auto own = editors::cli_path();
  if (!own) co_return base::unexpected(std::move(own).error());
  // An empty value means that no set-up ran and the sign-in state is unknown, which is not the
  // same as false.
  if (!editors::should_resync(editors::configured_cli_now(), *own)) co_return std::optional<bool>();
  auto answer = co_await editors::setup(std::move(organization));
  if (!answer) co_return base::unexpected(std::move(answer).error());
  co_return std::optional<bool>(answer->signed_in);
}

boost::asio::awaitable<EditorAccess> editor_access(bool sync, std::optional<std::string> organization) {
  if (!sync) co_return editor_access_now(std::nullopt, std::nullopt);
  auto synced = co_await sync_editors(std::move(organization));
  if (!synced) co_return editor_access_now(std::nullopt, std::move(synced).error());
  co_return editor_access_now(*synced, std::nullopt);
}

boost::asio::awaitable<Result<EditorAccess>> editor_setup(std::optional<std::string> organization) {
  auto done = co_await editor_sign_in::set_up(std::move(organization));
  if (!done) co_return base::unexpected(std::move(done).error());
  co_return editor_access_now(true, std::nullopt);
}

}  // namespace editor_access
