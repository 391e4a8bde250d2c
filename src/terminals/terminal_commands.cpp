/*
 * Runs a terminal's window commands against the registry and looks for coding agents on a
 * workstation. Writing, flow control and closing first ask the registry about the window's
 * ownership and pass a refusal back unchanged; resizing hands id and window to the registry in one
 * call instead. Success of a write or flow command says only that the input was handed over, since
 * the send gives nothing back to return.
 */
#include "src/terminals/terminal_commands.hpp"

#include "platform/base/text.hpp"

namespace terminals::commands {

boost::asio::awaitable<Done> write(Terminals& terminals, std::string id, std::string window, std::string data) {
  // The id is copied because the send below still needs it; the window isn't used again and is
  // moved.
  if (auto owner = co_await terminals.check_owner(id, std::move(window)); !owner) co_return owner;
  // Has to run before the next statement, which moves the text out of data.
  const bool paste = is_paste_keystroke(data);
  // Named first: g++ 12 mishandles braced temporaries in a co_await's arguments.
  ssh::TermInput input{ssh::TermInput::Data{std::move(data)}};
  co_await terminals.send(std::move(id), std::move(input), paste);
  co_return Done();
}

boost::asio::awaitable<Done> resize(Terminals& terminals, std::string id, std::string window, std::uint32_t cols,
                                    std::uint32_t rows) {
  co_return co_await terminals.resize(std::move(id), std::move(window), cols, rows);
}

boost::asio::awaitable<Done> flow(Terminals& terminals, std::string id, std::string window, bool paused) {
  if (auto owner = co_await terminals.check_owner(id, std::move(window)); !owner) co_return owner;
  ssh::TermInput input{ssh::TermInput::Flow{paused}};
  co_await terminals.send(std::move(id), std::move(input), false);
  co_return Done();
}

boost::asio::awaitable<Done> close(Terminals& terminals, std::string id, std::string window) {
  if (auto owner = co_await terminals.check_owner(id, std::move(window)); !owner) co_return owner;
  co_await terminals.close(std::move(id));
  co_return Done();
}

boost::asio::awaitable<platform::base::Result<std::vector<remote::ids::Agent>, std::string>> agents(
    remote::commands::Context at, remote::ids::WorkstationId workstation) {
  auto calls = co_await remote::commands::background_connection(at, workstation, nullptr);
  if (!calls) co_return platform::base::unexpected(std::move(calls).error());
  auto output = co_await calls->relayed(std::string(kAgentProbe), std::string());
  if (!output) co_return platform::base::unexpected(std::move(output).error());
  // An uninstalled agent doesn't lead here: an `if` whose test fails without an else exits 0, so
  // the loop still ends with 0.
  if (output->exit != 0u) co_return platform::base::unexpected(std::string(kAgentsUnchecked));
  co_return remote::ids::installed_agents(platform::base::utf8_lossy(output->out));
}

}  // namespace terminals::commands
