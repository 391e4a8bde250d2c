/*
 * Turns a request to stop a terminal into one script run on the workstation, and its outcome into
 * success or an error text. The steps go from dial to relay to exit status, and the first one that
 * fails ends the call.
 */
#include "src/terminals/terminal_kill.hpp"

#include "platform/base/text.hpp"
#include "src/connection/ensure.hpp"
#include "src/terminals/terminal_runtime.hpp"

namespace remote::terminal_kill {

std::optional<std::string> failure(const ssh::CallOutput& output) {
  if (output.exit == 0u) return std::nullopt;
  return std::string(kFailurePrefix) + platform::base::utf8_lossy(output.err);
}

boost::asio::awaitable<platform::base::Result<void, std::string>> terminal_kill(commands::Context at,
                                                                                ids::WorkstationId workstation,
                                                                                ids::TmuxName name, bool group) {
  auto calls = co_await connection::dial::ensure_connection(at.emit, at.account, at.connections, workstation);
  if (!calls) co_return platform::base::unexpected(std::move(calls).error().message);
  auto output = co_await calls->relayed(terminal_runtime::stop_script(name, group), std::string());
  if (!output) co_return platform::base::unexpected(std::move(output).error());
  // The relay can succeed while the script fails, so the exit status is looked at separately.
  if (auto text = failure(*output)) co_return platform::base::unexpected(std::move(*text));
  co_return platform::base::Result<void, std::string>();
}

}  // namespace remote::terminal_kill
