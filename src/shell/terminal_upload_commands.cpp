#include "src/shell/terminal_upload_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "src/shell/agent_commands.hpp"
#include "src/terminals/terminal_uploads.hpp"

namespace lib {

boost::asio::awaitable<Answer> terminal_upload(Call call) {
  std::optional<std::string> body;
  if (auto* bytes = std::get_if<std::string>(&call.request.payload)) body = std::move(*bytes);
  // The checks that need no state come first, so a refusal never waits for the registry.
  auto checked = terminal_uploads::check(std::move(body), call.request.headers);
  if (!checked) co_return base::unexpected(json::Value(std::move(checked).error()));
  auto stored = co_await terminal_uploads::store(agent_context(call.app, call.state()), call.state().terminals,
                                                 std::move(*checked));
  if (!stored) co_return base::unexpected(json::Value(std::move(stored).error()));
  co_return json::Value(std::move(*stored));
}

}  // namespace lib
