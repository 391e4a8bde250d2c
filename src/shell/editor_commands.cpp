/*
 * Three coroutines carry an interface call to the editor modules and turn the outcome into JSON.
 * When one needs the selected organization, it copies it out of the shared app state before
 * awaiting the work. Setup and opening can fail, and their error then becomes the refusal.
 */
#include "src/shell/editor_commands.hpp"

#include <utility>

#include "src/desktop/editor_access.hpp"
#include "src/desktop_api/open_in_editor.hpp"

namespace lib {

namespace {

// A copy of the selected organization; the lock is held only while it is copied.
boost::asio::awaitable<std::optional<std::string>> organization_of(AppState& app) {
  auto selected = co_await app.account.organization.lock();
  co_return *selected;
}

}  // namespace

boost::asio::awaitable<Answer> editor_access(Call call, bool sync) {
  std::optional<std::string> organization;
  // Without `sync` the organization lock is never awaited and the report receives an empty
  // optional.
  if (sync) organization = co_await organization_of(call.state());
  auto access = co_await editor_access::editor_access(sync, std::move(organization));
  co_return json::Value(access.to_json());
}

boost::asio::awaitable<Answer> editor_setup(Call call) {
  std::optional<std::string> organization = co_await organization_of(call.state());
  auto access = co_await editor_access::editor_setup(std::move(organization));
  // A refusal leaves here, so the dereference below runs only on a value.
  if (!access) co_return base::unexpected(json::Value(std::move(access).error()));
  co_return json::Value(access->to_json());
}

boost::asio::awaitable<Answer> open_in_editor(Call call, std::string workstation, std::optional<editors::Editor> editor,
                                              std::optional<std::string> path) {
  AppState& app = call.state();
  std::optional<std::string> organization;
  // With no editor named, the organization stays empty and its lock is left alone.
  if (editor) organization = co_await organization_of(app);
  auto opened = co_await open_in_editor::open_in_editor(app.account, std::move(organization), std::move(workstation),
                                                        editor, std::move(path));
  if (!opened) co_return base::unexpected(json::Value(std::move(opened).error()));
  co_return json::Value(opened->to_json());
}

}  // namespace lib
