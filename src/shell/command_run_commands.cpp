/*
 * Starts and stops command runs held in the application's shared state. A start reads its optional
 * place first, so bad arguments are refused before the remote layer is involved, while a stop
 * needs only the run's id.
 */
#include "src/shell/command_run_commands.hpp"

#include <utility>

#include "src/shell/agent_commands.hpp"
#include "src/terminals/command_runs.hpp"
#include "src/terminals/terminal_place.hpp"

namespace lib {

boost::asio::awaitable<Answer> command_run(Call call, remote::ids::WorkstationId workstation, std::string id,
                                           std::string command, std::optional<json::Value> place) {
  std::optional<remote::terminal_place::TerminalPlace> where;
  if (place) {
    // The row hands `place` over as raw JSON, so it is checked here, and the refusal names both
    // the key and the command.
    auto read = json::read<remote::terminal_place::TerminalPlace>(json::Node::from(*place));
    if (!read)
      co_return base::unexpected(json::Value(invalid_args("place", call.request.command, read.error().message)));
    where = std::move(*read);
  }
  AppState& state = call.state();
  auto started = co_await command_runs::run(agent_context(call.app, state), state.command_runs, std::move(workstation),
                                            std::move(id), std::move(command), std::move(where));
  if (!started) co_return base::unexpected(json::Value(std::move(started).error()));
  co_return json::Value();
}

boost::asio::awaitable<Answer> command_stop(Call call, std::string id) {
  // Waits for the stop to finish, then answers null, as no result is read.
  co_await command_runs::stop(call.state().command_runs, std::move(id), command_runs::kStopGrace);
  co_return json::Value();
}

}  // namespace lib
