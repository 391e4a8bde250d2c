#pragma once
// The thin handlers of the terminal commands.

#include <cstdint>
#include <optional>
#include <string>

#include "src/agent/ids.hpp"
#include "src/connection/reconnect.hpp"
#include "src/shell/dispatch.hpp"
#include "src/terminals/attach.hpp"

namespace lib {

// Stops the terminal `name`, or with `group` every terminal of the group it is the root of; null or the failure text.
boost::asio::awaitable<Answer> terminal_kill(Call call, remote::ids::WorkstationId workstation,
                                             remote::ids::TmuxName name, std::optional<bool> group);

// Registers the terminal for the calling window and attaches it; null, or the attach's failure text (the entry then
// removed).
boost::asio::awaitable<Answer> terminal_open(Call call, std::string workstation, std::string id,
                                             remote::ids::TmuxName name, std::optional<remote::ids::TmuxName> root,
                                             std::uint32_t cols, std::uint32_t rows,
                                             std::optional<remote::terminal_place::TerminalPlace> place,
                                             std::optional<remote::terminal_launch::TerminalLaunch> launch,
                                             std::optional<bool> reopen);

// Input, size, flow and closing of an open terminal, for its owning window only; null or the failure text.
boost::asio::awaitable<Answer> terminal_write(Call call, std::string id, std::string data);
boost::asio::awaitable<Answer> terminal_resize(Call call, std::string id, std::uint32_t cols, std::uint32_t rows);
boost::asio::awaitable<Answer> terminal_flow(Call call, std::string id, bool paused);
boost::asio::awaitable<Answer> terminal_close(Call call, std::string id);
// The coding agents installed on the workstation, as an array of their words.
boost::asio::awaitable<Answer> terminal_agents(Call call, remote::ids::WorkstationId workstation);

// What attaching terminals works on, with the state kept alive while a terminal's task runs.
terminals::AppHandle terminal_app(const fw::App& app, std::shared_ptr<AppState> state);

// What the reconnect supervisor asks of the terminals: those lost on a workstation, and attaching one again.
void fill_terminal_hooks(connection::supervisor::Hooks& hooks, terminals::AppHandle terminals);

}  // namespace lib
