#include "src/shell/terminal_commands.hpp"

#include "src/shell/agent_commands.hpp"
#include "src/terminals/terminal_kill.hpp"

namespace lib {

boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group) {
  auto stopped = co_await remote::terminal_kill::terminal_kill(
      agent_context(call.app, call.state()), std::move(workstation), std::move(name), group.value_or(false));
  if (!stopped) co_return base::unexpected(json::Value(std::move(stopped).error()));
  co_return json::Value();
}

}  // namespace lib
