/*
 * Decides whether files may be uploaded to a workstation by asking the service twice: first for
 * the workstation, whose body names its workspace, then for "/v1/me", whose workspace list holds
 * the setting. An empty optional lets the upload go on and a sentence stops it, so a failed call
 * or an unreadable body refuses the upload.
 */
#include "src/account/file_transfer.hpp"

#include "src/account/api/api.hpp"
#include "src/account/account_state.hpp"
#include "src/agent/ids.hpp"

namespace file_transfer {

namespace json = platform::json;

namespace {

// The failure sentence of a call, or of an answer other than 200; nothing for a 200 answer.
std::optional<std::string> refusal(const platform::base::Result<api::ApiResponse, api::ApiFailure>& answer) {
  if (!answer) return answer.error().text();
  if (answer->status != 200) return api::api_error(*answer);
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> check(account::AccountState& app, std::string workstation_id) {
  // The identifier becomes a path segment: one that isn't a workstation identifier could name another route.
  auto id = remote::ids::WorkstationId::parse(std::move(workstation_id));
  if (!id) co_return std::move(id).error().message;
  // Taken before the first request, so that the comparison after the second one covers both
  // answers.
  const auto snapshot = co_await app.selection();
  std::string path = "/v1/workstations/" + id->text();
  std::string get = "GET";
  auto workstation = co_await api::call_with(app, get, std::move(path), std::nullopt);
  if (auto failed = refusal(workstation)) co_return failed;
  const json::Value& body = workstation->body;
  if (!body.is_object()) co_return std::string(kNoWorkspace);
  auto workspace = body.find("workspace_id");
  if (workspace == body.end() || !workspace->is_string()) co_return std::string(kNoWorkspace);
  const std::string workspace_id = workspace->get<std::string>();

  std::string me_path = "/v1/me";
  auto me = co_await api::call_with(app, get, std::move(me_path), std::nullopt);
  if (auto failed = refusal(me)) co_return failed;
  // If the generation moved while the calls were suspended, the workspace and the list may belong
  // to different organizations, so the setting isn't judged at all.
  if (app.organization_generation.load() != snapshot.generation) co_return std::string(api::kOrganizationChangedText);
  co_return check_workspace(me->body, workspace_id);
}

std::optional<std::string> check_workspace(const json::Value& me, std::string_view workspace_id) {
  if (!me.is_object()) return std::string(kUnreadableWorkspaces);
  auto workspaces = me.find("workspaces");
  if (workspaces == me.end() || !workspaces->is_array()) return std::string(kUnreadableWorkspaces);
  for (const auto& w : *workspaces) {
    if (!w.is_object()) continue;
    auto id = w.find("id");
    // An entry without a string id is skipped rather than failing the whole list; the first entry
    // that matches decides.
    if (id == w.end() || !id->is_string() || id->get_ref<const std::string&>() != workspace_id) continue;
    auto setting = w.find("effective_file_transfer");
    // A missing or null setting counts as allowed. Anything else unknown, such as "paused" or a
    // number, reaches kUnreadableSetting and refuses.
    if (setting == w.end() || setting->is_null()) return std::nullopt;
    if (setting->is_string() && setting->get_ref<const std::string&>() == "allowed") return std::nullopt;
    if (setting->is_string() && setting->get_ref<const std::string&>() == "blocked") return std::string(kBlocked);
    return std::string(kUnreadableSetting);
  }
  return std::string(kWorkspaceGone);
}

}  // namespace file_transfer
